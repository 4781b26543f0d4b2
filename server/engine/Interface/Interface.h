#pragma once
// Interface: the base of every client transport, with its state and the reason for it.

#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"

#include <Poco/Mutex.h>

#include <string>

namespace Quenlor {

class TransportHost;

enum class InterfaceState {
    Disabled = 0,
    NotSupported = 1,
    NotAvailable = 2,
    UnableToStart = 3,
    Started = 4,
    Stopped = 5,
    StoppedWorking = 6,
};

// "Disabled", "NotSupported", ...; the empty text for other values.
std::string interfaceStateName(InterfaceState state);

// A packet sent from this thread is normally written at once, as far as the peer's socket takes it.
// Within a DeferredWrites scope it is queued for the transport's writer thread instead, and the
// thread goes on with its own work.
class DeferredWrites {
public:
    explicit DeferredWrites(bool defer = true);
    ~DeferredWrites();
    DeferredWrites(const DeferredWrites&) = delete;
    DeferredWrites& operator=(const DeferredWrites&) = delete;
    static bool active();

private:
    bool _previous;
};

class Interface {
public:
    explicit Interface(TransportHost& host);
    virtual ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // True when the transport is running afterwards.
    virtual bool start() = 0;
    // Closes one peer; unknown ids are ignored.
    virtual void disconnect(const ConnectionId& id) = 0;
    virtual void stop() = 0;
    // Delivers one packet to one peer; unknown ids are ignored.
    virtual void send(const ConnectionId& id, const Envelope& envelope) = 0;

    InterfaceState state() const;
    std::string message() const;
    void setState(InterfaceState state, const std::string& message = std::string());

protected:
    TransportHost& _host;

private:
    mutable Poco::FastMutex _stateMutex;
    InterfaceState _state = InterfaceState::NotSupported;
    std::string _message;
};

} // namespace Quenlor
