/*
 * Keeps a scripted list of test windows in the order they were added, behind one mutex, and
 * answers the desktop queries from it. Activate and close requests are logged as text. Tests fill
 * it with add() and setActive(), run the code under test, then read calls() or activations().
 * Every public member takes the mutex, and the private lookup expects it to be held already.
 * Closing only records the request, so a closed window still exists and still answers queries.
 */
#include "platform/fake/FakeDesktopWindows.h"

#include <algorithm>

namespace Quenlor::Platform {

void FakeDesktopWindows::add(const Window& window) {
    std::lock_guard<std::mutex> lock(_mutex);
    _windows.push_back(window);
}

void FakeDesktopWindows::setActive(WindowHandle window) {
    std::lock_guard<std::mutex> lock(_mutex);
    _active = window;
}

std::vector<std::string> FakeDesktopWindows::calls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

// This goes through calls(), which takes the mutex itself, so it must not run while the lock is
// held. It counts exact log lines: with "activate 5" logged twice it returns 2.
std::size_t FakeDesktopWindows::activations(WindowHandle window) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), "activate " + std::to_string(window)));
}

// Callers must hold _mutex. With duplicate handles the first window added wins. The pointer points
// into _windows and is valid only until the next add().
const FakeDesktopWindows::Window* FakeDesktopWindows::find(WindowHandle window) const {
    for (const Window& entry : _windows)
        if (entry.handle == window) return &entry;
    return nullptr;
}

WindowHandle FakeDesktopWindows::active() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _active;
}

std::vector<WindowHandle> FakeDesktopWindows::mainWindows() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<WindowHandle> result;
    // Only windows marked main whose parent is the desktop are listed, in the order they were
    // added. Main windows under another parent are left out.
    for (const Window& window : _windows)
        if (window.main && window.parent == DESKTOP) result.push_back(window.handle);
    return result;
}

std::vector<WindowHandle> FakeDesktopWindows::children(WindowHandle parent) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Handle 0 is read as the desktop, so children(0) lists the top-level windows.
    if (parent == 0) parent = DESKTOP;
    std::vector<WindowHandle> result;
    // The walk runs backwards so the window added last, the topmost, comes first. With 4 and then
    // 7 added under the desktop, the result is 7, 4.
    for (auto it = _windows.rbegin(); it != _windows.rend(); ++it)
        if (it->parent == parent) result.push_back(it->handle);
    return result;
}

bool FakeDesktopWindows::exists(WindowHandle window) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The desktop counts as existing even though it is never in _windows.
    return window == DESKTOP || find(window);
}

int FakeDesktopWindows::processId(WindowHandle window) {
    std::lock_guard<std::mutex> lock(_mutex);
    const Window* entry = find(window);
    return entry ? entry->pid : 0;
}

std::string FakeDesktopWindows::title(WindowHandle window) {
    std::lock_guard<std::mutex> lock(_mutex);
    const Window* entry = find(window);
    return entry ? entry->title : std::string();
}

std::string FakeDesktopWindows::className(WindowHandle window) {
    std::lock_guard<std::mutex> lock(_mutex);
    const Window* entry = find(window);
    return entry ? entry->className : std::string();
}

bool FakeDesktopWindows::rectangle(WindowHandle window, WindowRect& rect) {
    std::lock_guard<std::mutex> lock(_mutex);
    const Window* entry = find(window);
    if (!entry) return false;
    rect = entry->rect;
    return true;
}

void FakeDesktopWindows::activate(WindowHandle window) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The request is logged before the lookup, so unknown handles are recorded too. They leave the
    // active window unchanged.
    _calls.push_back("activate " + std::to_string(window));
    const Window* entry = find(window);
    if (entry && !entry->stubborn) _active = window;
}

void FakeDesktopWindows::close(WindowHandle window) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back("close " + std::to_string(window));
}

} // namespace Quenlor::Platform
