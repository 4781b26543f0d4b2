-- Basic Input: the touch area moves the pointer by the finger's movement (relative, like a laptop's
-- touch pad); a tap clicks, a double tap double-clicks, holding the finger still right-clicks, and
-- dragging two fingers scrolls. The buttons press and release the mouse buttons (hold one and move to
-- drag); the text field types what is sent from it.

-- Pixels of two-finger movement per wheel notch.
local SCROLL_STEP = 20
local scrollX, scrollY = 0, 0

local function number(value, default)
	return tonumber(value) or default
end

--@help Move the pointer by the finger's movement; with two fingers scroll instead
--@param dx horizontal movement in pixels
--@param dy vertical movement in pixels
--@param fingers how many fingers touch the area (one when not sent)
actions.delta = function (dx, dy, fingers)
	dx, dy = number(dx, 0), number(dy, 0)
	if number(fingers, 1) < 2 then
		libs.mouse.moveraw(dx, dy)
		return
	end
	-- the content follows the fingers: dragging down scrolls up
	scrollX, scrollY = scrollX + dx, scrollY + dy
	local vertical = math.floor(math.abs(scrollY) / SCROLL_STEP)
	if vertical > 0 then
		local sign = scrollY > 0 and 1 or -1
		libs.mouse.vscroll(sign * vertical)
		scrollY = scrollY - sign * vertical * SCROLL_STEP
	end
	local horizontal = math.floor(math.abs(scrollX) / SCROLL_STEP)
	if horizontal > 0 then
		local sign = scrollX > 0 and 1 or -1
		libs.mouse.hscroll(-sign * horizontal)
		scrollX = scrollX - sign * horizontal * SCROLL_STEP
	end
end

--@help Scroll by whole steps, as clients that count two-finger travel themselves send it
--@param x horizontal steps, in the direction the fingers moved
--@param y vertical steps, in the direction the fingers moved
actions.scroll = function (x, y)
	x, y = number(x, 0), number(y, 0)
	if y ~= 0 then libs.mouse.vscroll(y) end
	if x ~= 0 then libs.mouse.hscroll(-x) end
end

--@help The fingers left the area: a scroll in progress starts afresh next time
actions.release = function ()
	scrollX, scrollY = 0, 0
end

--@help Click the left button
actions.tap = function ()
	libs.mouse.click("left")
end

--@help Double-click the left button
actions.doubletap = function ()
	libs.mouse.double("left")
end

--@help Click the right button (a long press)
actions.hold = function ()
	libs.mouse.click("right")
end

--@help Press a mouse button and keep it down
--@param button left, right or middle
actions.down = function (button)
	libs.mouse.down(button or "left")
end

--@help Release a mouse button
--@param button left, right or middle
actions.up = function (button)
	libs.mouse.up(button or "left")
end

--@help Type text as it is, any characters
--@param text what to type
actions.type = function (text)
	if text and text ~= "" then libs.keyboard.text(text) end
end

--@help Press one key by name
--@param name a key name such as enter or backspace
actions.key = function (name)
	libs.keyboard.press(name)
end
