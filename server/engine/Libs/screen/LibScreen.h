#pragma once
// The screen state of one instance: where its pictures of the screen come from, and the logger "LibScreen".

#include "Libs/Libs.h"
#include "platform/ScreenCapture.h"

#include <memory>
#include <string>

namespace Quenlor {

class LibScreen : public LibObject {
public:
    explicit LibScreen(LibHost* host);

    // Poco::Exception "no display" without a screen.
    Platform::ScreenSize size();
    // The rectangle (the whole screen when width or height is 0) as a PNG file's bytes.
    std::string capturePng(int x, int y, int width, int height);
    // The same written to path (replaced at once, never left half written); returns the absolute path.
    std::string captureToFile(const std::string& path, int x, int y, int width, int height);

private:
    std::shared_ptr<Platform::ScreenCapture> screen() const;

    Poco::Logger& _screenLogger;
};

} // namespace Quenlor
