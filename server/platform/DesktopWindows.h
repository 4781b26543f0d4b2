#pragma once
// DesktopWindows: the desktop's windows as the win library sees them: the active one, the ones a user
// switches between, their titles, classes, processes and places, and the requests to activate and close.
// Linux: the X display and the hints of its window manager (EWMH); Windows later.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Platform {

using WindowHandle = std::uint64_t;   // 0: no window

struct WindowRect {
    int x = 0;   // screen coordinates of the top left corner
    int y = 0;
    int width = 0;
    int height = 0;
};

struct WindowInfo {
    WindowHandle handle = 0;
    std::string title;
    std::string className;
    int pid = 0;
};

class DesktopWindows {
public:
    virtual ~DesktopWindows();

    // Each throws Poco::Exception "no display" when there is no desktop to reach. A handle that is no
    // window gives 0, "" or false and changes nothing.
    virtual WindowHandle active() = 0;
    virtual WindowHandle desktop() = 0;
    // The windows a user switches between (no docks, tool windows, menus or dialogs owned by another
    // window), in the window manager's order.
    virtual std::vector<WindowHandle> mainWindows() = 0;
    // The windows below parent, top first; below the desktop the top-level application windows.
    virtual std::vector<WindowHandle> children(WindowHandle parent) = 0;
    virtual bool exists(WindowHandle window) = 0;
    virtual int processId(WindowHandle window) = 0;   // 0 when unknown
    virtual std::string title(WindowHandle window) = 0;
    virtual std::string className(WindowHandle window) = 0;
    // Title, class and process of each window, in one go.
    virtual std::vector<WindowInfo> describe(const std::vector<WindowHandle>& windows);
    // The window's place on the screen; false for no window.
    virtual bool rectangle(WindowHandle window, WindowRect& rect) = 0;

    // Asks for the window to become the active one: raised, shown and focused.
    virtual void activate(WindowHandle window) = 0;
    // Asks the window politely to close (its application may ask the user first).
    virtual void close(WindowHandle window) = 0;

    // The desktop of the running system; on Linux the X display named (empty: $DISPLAY), connected to
    // for each call, so a display that comes later (or goes) is found.
    static std::unique_ptr<DesktopWindows> create(const std::string& display = std::string());
};

} // namespace Quenlor::Platform
