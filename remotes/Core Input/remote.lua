-- Core.Input: the clients' own keyboard and touch-pad panels send here. Moves come as relative pixels,
-- scrolling as whole steps in the direction the fingers moved, text as it was typed.

local function number(value, default)
	return tonumber(value) or default
end

--@help Type text as it is, any characters
--@param text what to type
actions.text = function (text)
	if text and text ~= "" then libs.keyboard.text(text) end
end

--@help Press one key by name
--@param name a key name such as enter or backspace
actions.key = function (name)
	if name and name ~= "" then libs.keyboard.press(name) end
end

--@help Move the pointer by the finger's movement
--@param dx horizontal movement in pixels
--@param dy vertical movement in pixels
actions.move = function (dx, dy)
	dx, dy = number(dx, 0), number(dy, 0)
	if dx ~= 0 or dy ~= 0 then libs.mouse.moveraw(dx, dy) end
end

--@help Click the left button
actions.click = function ()
	libs.mouse.click("left")
end

--@help Click the right button
actions.rightclick = function ()
	libs.mouse.click("right")
end

--@help Scroll by whole steps
--@param x horizontal steps, in the direction the fingers moved
--@param y vertical steps, in the direction the fingers moved
actions.scroll = function (x, y)
	x, y = number(x, 0), number(y, 0)
	if y ~= 0 then libs.mouse.vscroll(y) end
	if x ~= 0 then libs.mouse.hscroll(-x) end
end
