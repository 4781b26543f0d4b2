// The screen of an X display, read with XGetImage from the root window.

#include "platform/ScreenCapture.h"

#include <Poco/Exception.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Quenlor::Platform {

namespace {

// One connection for one call; closed on every way out.
class DisplayConnection {
public:
    explicit DisplayConnection(const std::string& name) : _display(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
        if (!_display) throw Poco::Exception("no display");
    }
    ~DisplayConnection() { XCloseDisplay(_display); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    Display* get() const { return _display; }
    ScreenSize size() const {
        const int screen = DefaultScreen(_display);
        return {DisplayWidth(_display, screen), DisplayHeight(_display, screen)};
    }

private:
    Display* _display;
};

// The position of a mask's lowest bit and its width, to scale a channel to 8 bits.
void maskShape(unsigned long mask, int& shift, int& bits) {
    shift = 0;
    bits = 0;
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
}

std::uint8_t channel(unsigned long pixel, int shift, int bits) {
    if (bits == 0) return 0;
    const unsigned long value = (pixel >> shift) & ((1UL << bits) - 1);
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>(value * 255 / ((1UL << bits) - 1));
}

class X11ScreenCapture : public ScreenCapture {
public:
    explicit X11ScreenCapture(std::string display) : _display(std::move(display)) {}

    ScreenSize size() override { return DisplayConnection(_display).size(); }

    ScreenImage capture(int x, int y, int width, int height) override {
        DisplayConnection connection(_display);
        // XGetImage outside the root window is a protocol error, which ends the program: never ask for one.
        checkRegion(connection.size(), x, y, width, height);
        Display* display = connection.get();
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) throw Poco::IOException("cannot read the screen");
        ScreenImage out;
        out.width = width;
        out.height = height;
        out.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        int redShift, redBits, greenShift, greenBits, blueShift, blueBits;
        maskShape(image->red_mask, redShift, redBits);
        maskShape(image->green_mask, greenShift, greenBits);
        maskShape(image->blue_mask, blueShift, blueBits);
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && redShift == 16 &&
                            redBits == 8 && greenShift == 8 && greenBits == 8 && blueShift == 0 && blueBits == 8;
        std::uint8_t* to = out.rgb.data();
        for (int row = 0; row < height; ++row) {
            if (direct) {
                const auto* from = reinterpret_cast<const std::uint8_t*>(image->data + static_cast<long>(row) * image->bytes_per_line);
                for (int column = 0; column < width; ++column, from += 4) {
                    *to++ = from[2];
                    *to++ = from[1];
                    *to++ = from[0];
                }
                continue;
            }
            for (int column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, row);
                *to++ = channel(pixel, redShift, redBits);
                *to++ = channel(pixel, greenShift, greenBits);
                *to++ = channel(pixel, blueShift, blueBits);
            }
        }
        XDestroyImage(image);
        return out;
    }

private:
    std::string _display;
};

} // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::create(const std::string& display) {
    return std::make_unique<X11ScreenCapture>(display);
}

} // namespace Quenlor::Platform
