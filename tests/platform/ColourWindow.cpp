// quenlor_colour_window DISPLAY X Y WIDTH HEIGHT RRGGBB
// Shows a borderless window filled with one colour at a place on an X display, prints READY once it is
// on the screen, and keeps it there until its standard input ends. The screen tests capture it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DISPLAY X Y WIDTH HEIGHT RRGGBB\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    const int screen = DefaultScreen(display);
    const unsigned long rgb = std::strtoul(argv[6], nullptr, 16);
    XColor colour;
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &colour)) {
        std::fprintf(stderr, "cannot allocate the colour\n");
        return 1;
    }
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = colour.pixel;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), std::atoi(argv[2]), std::atoi(argv[3]),
                                        static_cast<unsigned>(std::atoi(argv[4])), static_cast<unsigned>(std::atoi(argv[5])),
                                        0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, window);
    bool mapped = false, exposed = false;
    while (!mapped || !exposed) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) mapped = true;
        if (event.type == Expose) exposed = true;
    }
    XClearWindow(display, window);
    XSync(display, False);
    std::printf("READY\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
