-- Presentation: the keys slide-show programs share. The phone's volume buttons step too.

--@help Next slide
actions.next = function () libs.keyboard.press("right") end

--@help Previous slide
actions.previous = function () libs.keyboard.press("left") end

--@help Start the slide show from the first slide
actions.start = function () libs.keyboard.press("f5") end

--@help End the slide show
actions.finish = function () libs.keyboard.press("escape") end

--@help Blank the screen, or show it again
actions.blank = function () libs.keyboard.press("b") end
