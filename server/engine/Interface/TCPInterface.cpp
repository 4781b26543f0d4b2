/*
 * Connects the generic TCP listener to the host: start reads the enable flag and port from config,
 * each accepted socket becomes a host connection, and each received packet goes to the host.
 */
#include "Interface/TCPInterface.h"

#include "Config/EngineConfig2.h"
#include "Interface/TransportHost.h"

namespace Quenlor {

TCPInterface::TCPInterface(TransportHost& host, PacketKeys& keys) : TCPInterfaceBase(host, keys, "TCPInterface") {}

TCPInterface::~TCPInterface() { stop(); }

bool TCPInterface::start() {
    if (!_host.config().getBool("interfaces.tcp.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    return listen(static_cast<unsigned short>(_host.config().getInt("interfaces.tcp.port")));
}

ConnectionId TCPInterface::createConnection(const Poco::Net::StreamSocket& socket) {
    _logger.trace("tcp interface accepted");
    // A null id from the host makes the base close the socket without creating a client.
    return _host.addConnection(*this, socket.peerAddress().toString());
}

void TCPInterface::connectionClosed(const ConnectionId& id) { _host.removeConnection(id); }

void TCPInterface::packetReceived(const ConnectionId& id, Envelope& envelope) {
    std::optional<Envelope> answer = _host.receiveFromConnection(id, envelope);
    // The host's optional answer goes back to the same peer through the base send.
    if (answer) send(id, *answer);
}

} // namespace Quenlor
