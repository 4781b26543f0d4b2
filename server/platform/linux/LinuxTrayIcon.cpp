// The tray icon for the running desktop: a StatusNotifierItem when the session bus has a panel that
// shows one, otherwise none (the program runs on and says why once).

#include "platform/TrayIcon.h"
#include "platform/linux/HeadlessTrayIcon.h"

#ifdef QUENLOR_HAVE_SDBUS
#include "platform/linux/SniTrayIcon.h"
#endif

namespace Quenlor::Platform {

std::unique_ptr<TrayIcon> TrayIcon::create() {
#ifdef QUENLOR_HAVE_SDBUS
    std::string reason;
    if (auto icon = SniTrayIcon::open(reason)) return icon;
    return std::make_unique<HeadlessTrayIcon>(reason);
#else
    return std::make_unique<HeadlessTrayIcon>("this build has no session bus support (libsystemd)");
#endif
}

} // namespace Quenlor::Platform
