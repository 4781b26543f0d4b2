#include "Interface/TCPInterface.h"

#include "Config/EngineConfig2.h"
#include "Server/Manager.h"
#include "Server/Server.h"

namespace Quenlor {

TCPInterface::TCPInterface(Server& owner, PacketKeys& keys) : TCPInterfaceBase(owner, keys, "TCPInterface") {}

TCPInterface::~TCPInterface() { stop(); }

bool TCPInterface::start() {
    if (!_owner.config().getBool("interfaces.tcp.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    return listen(static_cast<unsigned short>(_owner.config().getInt("interfaces.tcp.port", 9512)));
}

ConnectionId TCPInterface::createConnection(const Poco::Net::StreamSocket& socket) {
    _logger.trace("tcp interface accepted");
    return _owner.manager().addConnection(*this, socket.peerAddress().toString());
}

void TCPInterface::connectionClosed(const ConnectionId& id) { _owner.manager().removeConnection(id); }

void TCPInterface::packetReceived(const ConnectionId& id, Envelope& envelope) {
    std::optional<Envelope> answer = _owner.manager().receiveFromConnection(id, envelope);
    if (answer) send(id, *answer);
}

} // namespace Quenlor
