// The tray icon where the desktop offers no panel: nothing is shown; the program runs on and says
// so once. Notifications go to the log instead.

#include "platform/linux/HeadlessTrayIcon.h"

#include <Poco/Logger.h>

namespace Quenlor::Platform {

HeadlessTrayIcon::HeadlessTrayIcon(const std::string& reason) : _reason(reason) {}

void HeadlessTrayIcon::setVisible(bool visible) {
    if (!visible || _said.exchange(true)) return;
    Poco::Logger::get("TrayIcon").information("running without a tray icon: " + _reason);
}

void HeadlessTrayIcon::showBalloon(const std::string& title, const std::string& text, int kind) {
    Poco::Logger::get("TrayIcon").information("notification (no desktop to show it): " + text);
}

} // namespace Quenlor::Platform
