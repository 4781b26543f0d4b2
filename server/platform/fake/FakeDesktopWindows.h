#pragma once
// A desktop of scripted windows for the tests: a tree below the desktop (handle 1), each window with its
// title, class, process and place. Activations and close requests are recorded; an activation makes the
// window active unless it is marked as one that never comes to the front.

#include "platform/DesktopWindows.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Quenlor::Platform {

class FakeDesktopWindows : public DesktopWindows {
public:
    static constexpr WindowHandle DESKTOP = 1;

    struct Window {
        WindowHandle handle = 0;
        WindowHandle parent = DESKTOP;
        std::string title;
        std::string className;
        int pid = 0;
        WindowRect rect;
        bool main = true;          // listed among the windows a user switches between
        bool stubborn = false;     // activate() never makes it active
    };

    // Windows added later lie on top of their earlier siblings.
    void add(const Window& window);
    void setActive(WindowHandle window);

    // "activate <handle>", "close <handle>", in order.
    std::vector<std::string> calls() const;
    std::size_t activations(WindowHandle window) const;

    WindowHandle active() override;
    WindowHandle desktop() override { return DESKTOP; }
    std::vector<WindowHandle> mainWindows() override;
    std::vector<WindowHandle> children(WindowHandle parent) override;
    bool exists(WindowHandle window) override;
    int processId(WindowHandle window) override;
    std::string title(WindowHandle window) override;
    std::string className(WindowHandle window) override;
    bool rectangle(WindowHandle window, WindowRect& rect) override;
    void activate(WindowHandle window) override;
    void close(WindowHandle window) override;

private:
    const Window* find(WindowHandle window) const;

    mutable std::mutex _mutex;
    std::vector<Window> _windows;   // in the order added
    WindowHandle _active = 0;
    std::vector<std::string> _calls;
};

} // namespace Quenlor::Platform
