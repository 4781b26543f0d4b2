/*
 * Provides the shared logic of every transport: a text name for each state, a per-thread flag that
 * DeferredWrites scopes set and restore, and a state and message pair guarded by one mutex.
 */
#include "Interface/Interface.h"

namespace Quenlor {

std::string interfaceStateName(InterfaceState state) {
    switch (state) {
    case InterfaceState::Disabled: return "Disabled";
    case InterfaceState::NotSupported: return "NotSupported";
    case InterfaceState::NotAvailable: return "NotAvailable";
    case InterfaceState::UnableToStart: return "UnableToStart";
    case InterfaceState::Started: return "Started";
    case InterfaceState::Stopped: return "Stopped";
    case InterfaceState::StoppedWorking: return "StoppedWorking";
    }
    // Reached only for values outside the listed enumerators, such as an integer cast to
    // InterfaceState.
    return std::string();
}

namespace {
// Being thread_local, a scope on one thread never defers another thread's writes; a nested scope
// restores the outer value when it ends.
thread_local bool writesDeferred = false;
}

DeferredWrites::DeferredWrites(bool defer) : _previous(writesDeferred) { writesDeferred = defer; }

DeferredWrites::~DeferredWrites() { writesDeferred = _previous; }

bool DeferredWrites::active() { return writesDeferred; }

Interface::Interface(TransportHost& host) : _host(host) {}

Interface::~Interface() = default;

InterfaceState Interface::state() const {
    Poco::FastMutex::ScopedLock lock(_stateMutex);
    return _state;
}

std::string Interface::message() const {
    Poco::FastMutex::ScopedLock lock(_stateMutex);
    return _message;
}

// State and message change together under the lock, but separate state() and message() calls lock
// separately and may see different updates.
void Interface::setState(InterfaceState state, const std::string& message) {
    Poco::FastMutex::ScopedLock lock(_stateMutex);
    _state = state;
    _message = message;
}

} // namespace Quenlor
