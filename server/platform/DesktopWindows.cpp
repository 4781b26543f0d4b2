/*
 * Gives the default describe(), which asks each window's title, class and process through the
 * subclass's own methods.
 */
#include "platform/DesktopWindows.h"

namespace Quenlor::Platform {

DesktopWindows::~DesktopWindows() = default;

// The result keeps the input's order and count, one entry per handle.
std::vector<WindowInfo> DesktopWindows::describe(const std::vector<WindowHandle>& windows) {
    std::vector<WindowInfo> result;
    result.reserve(windows.size());
    for (WindowHandle window : windows) result.push_back({window, title(window), className(window), processId(window)});
    return result;
}

} // namespace Quenlor::Platform
