// The tray icon for the running desktop.

#include "platform/TrayIcon.h"
#include "platform/linux/HeadlessTrayIcon.h"

namespace Quenlor::Platform {

std::unique_ptr<TrayIcon> TrayIcon::create() {
    return std::make_unique<HeadlessTrayIcon>("this build shows no panel icon (StatusNotifierItem not built in)");
}

} // namespace Quenlor::Platform
