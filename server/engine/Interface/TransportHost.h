#pragma once
// TransportHost: what a transport needs from the server that owns it: the settings and the clock it
// reads, and the sink through which it hands new peers and their packets up (the Manager).

#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"

#include <optional>
#include <string>

namespace Quenlor {

class Clock;
class EngineConfig2;
class Interface;

class TransportHost {
public:
    virtual ~TransportHost();

    virtual const EngineConfig2& config() const = 0;
    virtual const Clock& clock() const = 0;

    // A new peer of transport at address; returns its connection id.
    virtual ConnectionId addConnection(Interface& transport, const std::string& address) = 0;
    // The peer is gone (closed, failed or stopped).
    virtual void removeConnection(const ConnectionId& id) = 0;
    // One packet of a peer; the answer to send back, if any.
    virtual std::optional<Envelope> receiveFromConnection(const ConnectionId& id, const Envelope& envelope) = 0;
    // Sends an answer over the transport that serves the connection (a side channel has none of its own).
    virtual void sendFromInterface(const ConnectionId& id, const Envelope& envelope) = 0;

    // The WAN address found by the last network inspection (empty when unknown).
    virtual std::string wanAddress() const = 0;
};

} // namespace Quenlor
