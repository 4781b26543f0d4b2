/*
 * Declares the Bluetooth RFCOMM transport, whose disconnect and send do nothing, as its start
 * never reaches the started state.
 */
#pragma once
// BluetoothInterface2: the Bluetooth RFCOMM transport.

#include "Interface/Interface.h"

namespace Quenlor {

class BluetoothInterface2 : public Interface {
public:
    explicit BluetoothInterface2(TransportHost& host);
    ~BluetoothInterface2() override;
    bool start() override;
    void stop() override;
    void disconnect(const ConnectionId&) override {}
    void send(const ConnectionId&, const Envelope&) override {}
};

} // namespace Quenlor
