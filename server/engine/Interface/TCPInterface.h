/*
 * Specializes TCPInterfaceBase by reading its settings from the host's configuration and routing
 * accepted sockets, closed connections and received packets through the TransportHost.
 */
#pragma once
// TCPInterface: the client-facing TCP transport on interfaces.tcp.port.

#include "Interface/TCPInterfaceBase.h"

namespace Quenlor {

class TCPInterface : public TCPInterfaceBase {
public:
    TCPInterface(TransportHost& host, PacketKeys& keys);
    ~TCPInterface() override;
    bool start() override;

protected:
    ConnectionId createConnection(const Poco::Net::StreamSocket& socket) override;
    void connectionClosed(const ConnectionId& id) override;
    void packetReceived(const ConnectionId& id, Envelope& envelope) override;
};

} // namespace Quenlor
