/*
 * Gives an instance's screen library its pictures. Each call first takes the host's screen capture
 * through screen(), which throws "no display" when there is no host or it offers none. capturePng
 * turns a zero width or height into the whole screen and encodes the pixels with PngEncoder.
 * captureToFile writes those bytes to a uniquely named temporary file beside the target and
 * renames it over the target, so a reader finds the old file or the whole new one.
 */
#include "Libs/screen/LibScreen.h"

#include "Libs/LibHost.h"
#include "Libs/screen/PngEncoder.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <atomic>

namespace Quenlor {

LibScreen::LibScreen(LibHost* host) : LibObject(host), _screenLogger(Poco::Logger::get("LibScreen")) {}

std::shared_ptr<Platform::ScreenCapture> LibScreen::screen() const {
    auto capture = _host ? _host->screenCapture() : nullptr;
    if (!capture) throw Poco::Exception("no display");
    return capture;
}

Platform::ScreenSize LibScreen::size() { return screen()->size(); }

std::string LibScreen::capturePng(int x, int y, int width, int height) {
    auto capture = screen();
    // A zero in either dimension resets x and y too, so capture(5, 5, 0, 10) still takes the whole
    // screen from 0,0.
    if (width == 0 || height == 0) {
        const Platform::ScreenSize whole = capture->size();
        x = 0;
        y = 0;
        width = whole.width;
        height = whole.height;
    }
    return PngEncoder::encode(capture->capture(x, y, width, height));
}

std::string LibScreen::captureToFile(const std::string& path, int x, int y, int width, int height) {
    const std::string png = capturePng(x, y, width, height);
    const std::string target = Poco::Path(path).absolute().toString();
    // The process id and a counter shared by every call keep concurrent captures of one target
    // apart: process 412's third capture writes "shot.png.part412-2".
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        target + ".part" + std::to_string(Poco::Process::id()) + "-" + std::to_string(counter.fetch_add(1));
    try {
        {
            Poco::FileOutputStream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(png.data(), static_cast<std::streamsize>(png.size()));
            out.close();
            if (!out.good()) throw Poco::WriteFileException(temporary);
        }
        Poco::File(temporary).renameTo(target);
    } catch (const Poco::Exception& e) {
        try {
            Poco::File(temporary).remove();
        } catch (const Poco::Exception&) {
            // It was never made.
        }
        throw Poco::WriteFileException("cannot write the picture to " + target, e.displayText());
    }
    _screenLogger.debug("screen captured to " + target);
    return target;
}

} // namespace Quenlor
