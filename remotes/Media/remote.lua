-- Media Keys: each action presses one media key of the desktop's keyboard.

--@help Play or pause
actions.playpause = function () libs.keyboard.press("mediaplaypause") end

--@help Next track
actions.next = function () libs.keyboard.press("medianext") end

--@help Previous track
actions.previous = function () libs.keyboard.press("mediaprevious") end

--@help Stop playing
actions.stop = function () libs.keyboard.press("mediastop") end

--@help Volume up one step
actions.volumeup = function () libs.keyboard.press("volumeup") end

--@help Volume down one step
actions.volumedown = function () libs.keyboard.press("volumedown") end

--@help Mute or unmute
actions.mute = function () libs.keyboard.press("volumemute") end
