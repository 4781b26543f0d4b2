// quenlor_key_recorder DISPLAY
// Covers the screen of an X display with a focused window and prints, one line each, what arrives:
//   key press|release <keysym hex> <character hex, or - when the key types none>
//   button press|release <button>
// READY once the window has the focus and its keymap is loaded. Ends when its standard input ends.
// The keymap is read again after every mapping notify, as any client does.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sys/select.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The character a keysym types: Latin-1 keysyms are their code points, 0x01000000 + c is c.
long characterOf(KeySym symbol) {
    if (symbol == XK_Return) return '\n';
    if (symbol == XK_Tab) return '\t';
    if ((symbol >= 0x20 && symbol <= 0x7E) || (symbol >= 0xA0 && symbol <= 0xFF)) return static_cast<long>(symbol);
    if ((symbol & 0xFF000000) == 0x01000000) return static_cast<long>(symbol & 0x00FFFFFF);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DISPLAY\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (!display) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                                        static_cast<unsigned>(DisplayWidth(display, screen)),
                                        static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                        &attributes);
    XMapRaised(display, window);
    for (bool mapped = false; !mapped;) {
        XEvent event;
        XNextEvent(display, &event);
        mapped = event.type == MapNotify;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XKeysymToKeycode(display, XK_a);   // loads the keymap before the first key
    XSync(display, False);
    std::printf("READY\n");
    std::fflush(stdout);

    const int xfd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress || event.type == KeyRelease) {
                char text[16];
                KeySym symbol = NoSymbol;
                XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
                const long c = characterOf(symbol);
                if (c < 0)
                    std::printf("key %s %lx -\n", event.type == KeyPress ? "press" : "release", symbol);
                else
                    std::printf("key %s %lx %lx\n", event.type == KeyPress ? "press" : "release", symbol, c);
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                std::printf("button %s %u\n", event.type == ButtonPress ? "press" : "release", event.xbutton.button);
            }
        }
        std::fflush(stdout);
        fd_set read;
        FD_ZERO(&read);
        FD_SET(0, &read);
        FD_SET(xfd, &read);
        if (select(xfd + 1, &read, nullptr, nullptr, nullptr) < 0) break;
        if (FD_ISSET(0, &read)) {
            char buffer[64];
            if (::read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
