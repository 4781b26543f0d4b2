/*
 * Gives the tray icon and autostart interfaces their out-of-line virtual destructors.
 */
#include "platform/AutoStart.h"
#include "platform/TrayIcon.h"

namespace Quenlor::Platform {

TrayIcon::~TrayIcon() = default;

AutoStart::~AutoStart() = default;

} // namespace Quenlor::Platform
