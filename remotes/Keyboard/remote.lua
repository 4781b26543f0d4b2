-- Keyboard: every key as a button. A modifier (Shift, Ctrl, Alt, Win) latches when tapped: it is held
-- for the next key, which is then pressed as a combination, and lets go after it. Tapping a latched
-- modifier again lets go of it without a key.

local MODIFIERS = { shift = "Shift", ctrl = "Ctrl", alt = "Alt", win = "Win" }
local ORDER = { "ctrl", "alt", "shift", "win" }
local latched = {}

local function show(name)
	local label = MODIFIERS[name]
	layout[name].text = latched[name] and ("[" .. label .. "]") or label
end

--@help Tap a modifier: it holds for the next key; tap it again to let go
--@param name shift, ctrl, alt or win
actions.latch = function (name)
	if not MODIFIERS[name] then return end
	latched[name] = not latched[name] or nil
	show(name)
end

--@help Press one key, together with the latched modifiers
--@param name a key name (a, 1, f5, left, oem_comma, ...)
actions.press = function (name)
	local held = {}
	for _, modifier in ipairs(ORDER) do
		if latched[modifier] then table.insert(held, modifier) end
	end
	if #held == 0 then
		libs.keyboard.press(name)
		return
	end
	table.insert(held, name)
	libs.keyboard.stroke(unpack(held))
	for _, modifier in ipairs(ORDER) do
		if latched[modifier] then
			latched[modifier] = nil
			show(modifier)
		end
	end
end
