#include "Interface/BluetoothInterface2.h"

#include "Config/EngineConfig2.h"
#include "Interface/TransportHost.h"

namespace Quenlor {

BluetoothInterface2::BluetoothInterface2(TransportHost& host) : Interface(host) {}

BluetoothInterface2::~BluetoothInterface2() = default;

bool BluetoothInterface2::start() {
    if (!_host.config().getBool("interfaces.bt.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    // Said plainly at run time (and shown in the status report) until the transport is built.
    setState(InterfaceState::NotSupported, "the bluetooth interface is not part of this build yet");
    return false;
}

void BluetoothInterface2::stop() {}

} // namespace Quenlor
