// The desktop's windows on an X display, through the hints every current window manager keeps on the
// root window and on its clients (EWMH: _NET_CLIENT_LIST, _NET_ACTIVE_WINDOW, _NET_WM_PID, ...), and
// the older ICCCM ones where those are missing (WM_NAME, WM_STATE, WM_DELETE_WINDOW).

#include "platform/DesktopWindows.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Quenlor::Platform {

namespace {

// Handles that name no window (or went away meanwhile) are a normal case here: their errors are
// dropped instead of ending the program, as Xlib's own handler would.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Each object opens its own connection and closes it on destruction. Copying is deleted so that
// XCloseDisplay runs exactly once. An empty name passes null, so Xlib falls back to the DISPLAY
// environment variable.
class DisplayConnection {
public:
    explicit DisplayConnection(const std::string& name) : _display(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
        if (!_display) throw Poco::Exception("no display");
        static std::once_flag handler;
        // XSetErrorHandler affects the whole process, so the first connection installs it and
        // later ones skip it.
        std::call_once(handler, [] { XSetErrorHandler(&ignoreError); });
    }
    ~DisplayConnection() { XCloseDisplay(_display); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    Display* get() const { return _display; }
    Window root() const { return DefaultRootWindow(_display); }
    Atom atom(const char* name) const { return XInternAtom(_display, name, False); }

    // The 32-bit items of a property (windows, atoms, cardinals); empty when it is missing.
    std::vector<unsigned long> items(Window window, const char* name, Atom type) const {
        std::vector<unsigned long> values;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so up to 1<<20 items are read. Xlib hands back
        // format-32 data as an array of C longs, hence the unsigned long view. A property of
        // another type or format yields an empty vector.
        if (XGetWindowProperty(_display, window, atom(name), 0, 1L << 20, False, type, &actualType, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (actualType == type && format == 32) {
                const auto* longs = reinterpret_cast<const unsigned long*>(data);
                values.assign(longs, longs + count);
            }
            XFree(data);
        }
        return values;
    }

    unsigned long item(Window window, const char* name, Atom type) const {
        const auto values = items(window, name, type);
        // 0 doubles as "none" for both windows and process ids.
        return values.empty() ? 0 : values.front();
    }

    bool hasProperty(Window window, const char* name) const {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Length 0 fetches no data and only asks whether the property exists. An actual type of
        // None means it is absent.
        const bool found = XGetWindowProperty(_display, window, atom(name), 0, 0, False, AnyPropertyType, &actualType,
                                              &format, &count, &after, &data) == Success &&
                           actualType != None;
        if (data) XFree(data);
        return found;
    }

    std::string utf8Property(Window window, const char* name) const {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(_display, window, atom(name), 0, 1L << 16, False, atom("UTF8_STRING"), &actualType,
                               &format, &count, &after, &data) == Success &&
            data) {
            // For format 8, count is a byte count, so the text is copied with its exact length.
            if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return text;
    }

    bool exists(Window window) const {
        if (!window) return false;
        XWindowAttributes attributes;
        // For a stale handle this returns 0, and the BadWindow error goes to ignoreError.
        return XGetWindowAttributes(_display, window, &attributes) != 0;
    }

    std::vector<Window> children(Window parent) const {
        Window rootReturn = 0, parentReturn = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(_display, parent, &rootReturn, &parentReturn, &list, &count) && list) {
            // The server lists them bottom first.
            result.assign(list, list + count);
            // Reversed so the topmost window comes first, which makes clientOf and children()
            // search from the top.
            std::reverse(result.begin(), result.end());
        }
        if (list) XFree(list);
        return result;
    }

    // The application window inside a window manager's frame: the first window at or below that the
    // window manager gave a WM_STATE, or 0.
    Window clientOf(Window window, int depth = 0) const {
        // The search is depth-first in top-first order. Windows down to depth 5 are checked for
        // WM_STATE, but nothing below depth 5 is entered.
        if (hasProperty(window, "WM_STATE")) return window;
        if (depth > 4) return 0;
        for (Window child : children(window))
            if (Window client = clientOf(child, depth + 1)) return client;
        return 0;
    }

    bool managerRunning() const {
        const Window check = item(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        // The check window must still exist, because a window manager that has exited can leave
        // the root property behind, pointing at a window that is gone.
        return check && exists(check);
    }

    bool managerSupports(const char* name) const {
        if (!managerRunning()) return false;
        const Atom wanted = atom(name);
        for (unsigned long supported : items(root(), "_NET_SUPPORTED", XA_ATOM))
            if (supported == wanted) return true;
        return false;
    }

    // This is a client message about the window, sent to the root with both substructure masks,
    // which is how EWMH requests reach the window manager.
    void sendToRoot(Window window, const char* message, long l0, long l1, long l2) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        event.xclient.data.l[0] = l0;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        XSendEvent(_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

private:
    Display* _display;
};

// Windows a user does not switch to: they have a window type of this kind.
const char* const SIDE_WINDOW_TYPES[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND",
};

class X11DesktopWindows : public DesktopWindows {
public:
    explicit X11DesktopWindows(std::string display) : _display(std::move(display)) {}

    WindowHandle active() override {
        DisplayConnection x(_display);
        const auto active = x.items(x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // When a window manager runs but publishes no active window, the result is 0 rather than
        // the focus.
        if (!active.empty()) return active.front();
        if (x.managerRunning()) return 0;
        // Without a window manager the focus is what is active.
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x.get(), &focus, &revert);
        // PointerRoot is 1 and None is 0, so both map to 0 and only a real window is returned.
        return focus > PointerRoot ? focus : 0;
    }

    // A connection is opened only to read the root window.
    WindowHandle desktop() override { return DisplayConnection(_display).root(); }

    std::vector<WindowHandle> mainWindows() override {
        DisplayConnection x(_display);
        std::vector<unsigned long> clients = x.items(x.root(), "_NET_CLIENT_LIST", XA_WINDOW);
        // Without a client list or a window manager, the root's viewable children are used
        // instead. Override-redirect windows such as menus and tooltips are left out.
        if (clients.empty() && !x.managerRunning()) {
            for (Window child : x.children(x.root())) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(x.get(), child, &attributes) && !attributes.override_redirect &&
                    attributes.map_state == IsViewable)
                    clients.push_back(child);
            }
        }
        std::vector<WindowHandle> result;
        for (unsigned long window : clients)
            if (isMainWindow(x, window)) result.push_back(window);
        return result;
    }

    std::vector<WindowHandle> children(WindowHandle parent) override {
        DisplayConnection x(_display);
        std::vector<WindowHandle> result;
        // A parent of 0 is treated as the desktop.
        if (parent == 0 || parent == x.root()) {
            // Below the desktop: the applications' windows, not the frames a window manager put around them.
            for (Window child : x.children(x.root())) {
                const Window client = x.clientOf(child);
                // A top-level window with no WM_STATE below it, such as an unmanaged one, is
                // listed as itself.
                result.push_back(client ? client : child);
            }
            return result;
        }
        for (Window child : x.children(static_cast<Window>(parent))) result.push_back(child);
        return result;
    }

    bool exists(WindowHandle window) override { return DisplayConnection(_display).exists(static_cast<Window>(window)); }

    int processId(WindowHandle window) override {
        if (!window) return 0;
        DisplayConnection x(_display);
        // 0 when the window has no _NET_WM_PID.
        return static_cast<int>(x.item(static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL));
    }

    std::vector<WindowInfo> describe(const std::vector<WindowHandle>& windows) override {
        // One connection serves the whole batch, instead of one per window as the single-window
        // calls use.
        DisplayConnection x(_display);
        std::vector<WindowInfo> result;
        result.reserve(windows.size());
        for (WindowHandle window : windows)
            result.push_back({window, titleOf(x, window), classOf(x, window),
                              window ? static_cast<int>(x.item(static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL)) : 0});
        return result;
    }

    std::string title(WindowHandle window) override {
        if (!window) return {};
        DisplayConnection x(_display);
        return titleOf(x, window);
    }

    std::string className(WindowHandle window) override {
        if (!window) return {};
        DisplayConnection x(_display);
        return classOf(x, window);
    }

    static std::string titleOf(const DisplayConnection& x, WindowHandle window) {
        if (!window) return {};
        // _NET_WM_NAME comes first. If it is empty, WM_NAME is converted to UTF-8.
        std::string text = x.utf8Property(static_cast<Window>(window), "_NET_WM_NAME");
        if (!text.empty()) return text;
        XTextProperty property{};
        if (!XGetWMName(x.get(), static_cast<Window>(window), &property) || !property.value) return {};
        char** list = nullptr;
        int count = 0;
        // A positive return counts characters that could not be converted, so ">= Success" also
        // accepts partial conversions. A negative return falls back to the raw bytes.
        if (Xutf8TextPropertyToTextList(x.get(), &property, &list, &count) >= Success && list && count > 0) {
            text = list[0];
        } else {
            text.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        }
        if (list) XFreeStringList(list);
        XFree(property.value);
        return text;
    }

    static std::string classOf(const DisplayConnection& x, WindowHandle window) {
        if (!window) return {};
        XClassHint hint{};
        if (!XGetClassHint(x.get(), static_cast<Window>(window), &hint)) return {};
        std::string name = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        // Class names are capped at 255 bytes.
        if (name.size() > 255) name.resize(255);
        return name;
    }

    bool rectangle(WindowHandle window, WindowRect& rect) override {
        DisplayConnection x(_display);
        // A handle of 0 measures the root, whose origin stays at 0,0. Other windows get the root
        // coordinates of their own origin, plus their inner width and height.
        const Window target = window ? static_cast<Window>(window) : x.root();
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x.get(), target, &attributes)) return false;
        int left = 0, top = 0;
        Window child = 0;
        if (target != x.root() && !XTranslateCoordinates(x.get(), target, x.root(), 0, 0, &left, &top, &child)) return false;
        rect = {left, top, attributes.width, attributes.height};
        return true;
    }

    void activate(WindowHandle handle) override {
        DisplayConnection x(_display);
        const auto window = static_cast<Window>(handle);
        if (!x.exists(window)) return;
        const bool managed = x.managerRunning();
        if (managed) {
            // Source 2: the request comes from a tool acting for the user (a pager), which window managers
            // honour even where they keep applications from stealing the focus.
            x.sendToRoot(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, static_cast<long>(x.item(x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW)));
            XRaiseWindow(x.get(), window);
        } else {
            // Without a window manager, nothing else maps the window, so it is mapped and raised
            // directly.
            XMapRaised(x.get(), window);
        }
        // The sync lets the map or request be processed before the map state is read.
        // XSetInputFocus is only called on a viewable window, since the server rejects focus on
        // one that is not.
        XSync(x.get(), False);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x.get(), window, &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(x.get(), window, RevertToParent, CurrentTime);
        XSync(x.get(), False);
    }

    void close(WindowHandle handle) override {
        DisplayConnection x(_display);
        const auto window = static_cast<Window>(handle);
        if (!x.exists(window)) return;
        if (x.managerSupports("_NET_CLOSE_WINDOW")) {
            // l1 = 2 marks the request as coming from a tool acting for the user, as in activate.
            x.sendToRoot(window, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0);
        } else {
            Atom* protocols = nullptr;
            int count = 0;
            const Atom deleteWindow = x.atom("WM_DELETE_WINDOW");
            bool polite = false;
            if (XGetWMProtocols(x.get(), window, &protocols, &count)) {
                polite = std::find(protocols, protocols + count, deleteWindow) != protocols + count;
                XFree(protocols);
            }
            // A window that does not list WM_DELETE_WINDOW is left open rather than forced shut.
            if (!polite) return;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = x.atom("WM_PROTOCOLS");
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            // The event goes to the window itself with no event mask, so it reaches the client
            // that created the window.
            XSendEvent(x.get(), window, False, NoEventMask, &event);
        }
        // The sync lets the request be processed before the connection closes.
        XSync(x.get(), False);
    }

private:
    // A window is rejected when it is transient for an owner, has any type from SIDE_WINDOW_TYPES,
    // or has the skip-taskbar state. A window with no type or state properties counts as a main
    // window.
    bool isMainWindow(const DisplayConnection& x, Window window) const {
        Window owner = 0;
        if (XGetTransientForHint(x.get(), window, &owner) && owner) return false;
        for (unsigned long type : x.items(window, "_NET_WM_WINDOW_TYPE", XA_ATOM))
            for (const char* side : SIDE_WINDOW_TYPES)
                if (type == x.atom(side)) return false;
        const Atom skip = x.atom("_NET_WM_STATE_SKIP_TASKBAR");
        for (unsigned long state : x.items(window, "_NET_WM_STATE", XA_ATOM))
            if (state == skip) return false;
        return true;
    }

    std::string _display;
};

} // namespace

// Nothing connects here. Each method opens its own connection, so an unreachable display shows up
// as a "no display" exception on first use.
std::unique_ptr<DesktopWindows> DesktopWindows::create(const std::string& display) {
    return std::make_unique<X11DesktopWindows>(display);
}

} // namespace Quenlor::Platform
