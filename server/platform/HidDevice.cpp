/*
 * Defines the virtual destructors of the HID device, named lock and keyboard layout interfaces.
 */
#include "platform/HidDevice.h"

namespace Quenlor::Platform {

HidDevice::~HidDevice() = default;
NamedLock::~NamedLock() = default;
KeyboardLayout::~KeyboardLayout() = default;

} // namespace Quenlor::Platform
