// quenlor_test_window DISPLAY TITLE CLASS X Y WIDTH HEIGHT
// An ordinary application window for the window tests: a window manager manages it (it has a title, a
// class, its process id and the polite close protocol). Its inside is dark grey with a picture of
// three coloured bars (8x16 each, 0xff8000, 0x00c0ff, 0x80ff40) at 20,20. It prints READY once it is on
// the screen, CLOSED when it is asked to close (and then ends), and ends when its standard input ends.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

unsigned long pixel(Display* display, unsigned long rgb) {
    XColor colour;
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
    return colour.pixel;
}

void draw(Display* display, Window window, GC gc) {
    const unsigned long bars[] = {0xff8000, 0x00c0ff, 0x80ff40};
    for (int i = 0; i < 3; ++i) {
        XSetForeground(display, gc, pixel(display, bars[i]));
        XFillRectangle(display, window, gc, 20 + 8 * i, 20, 8, 16);
    }
    XFlush(display);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s DISPLAY TITLE CLASS X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    attributes.background_pixel = pixel(display, 0x202020);
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), std::atoi(argv[4]), std::atoi(argv[5]),
                                        static_cast<unsigned>(std::atoi(argv[6])), static_cast<unsigned>(std::atoi(argv[7])), 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, argv[2]);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(argv[2]), static_cast<int>(std::strlen(argv[2])));
    XClassHint hint;
    hint.res_name = argv[3];
    hint.res_class = argv[3];
    XSetClassHint(display, window, &hint);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Where the window asked to be: window managers place new windows as they like otherwise.
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = std::atoi(argv[4]);
    size.y = std::atoi(argv[5]);
    size.width = std::atoi(argv[6]);
    size.height = std::atoi(argv[7]);
    XSetWMNormalHints(display, window, &size);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XMapWindow(display, window);

    bool ready = false;
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.count == 0) {
                draw(display, window, gc);
                if (!ready) {
                    XSync(display, False);
                    std::printf("READY %lu\n", window);
                    std::fflush(stdout);
                    ready = true;
                }
            }
            if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                std::printf("CLOSED\n");
                std::fflush(stdout);
                XFreeGC(display, gc);
                XCloseDisplay(display);
                return 0;
            }
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
        poll(fds, 2, -1);
        if (fds[1].revents) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
