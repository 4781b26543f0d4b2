/*
 * Maps client sessions to script instances and queues all script work on one event loop, keyed by
 * instance id. The shared state is four maps guarded by the recursive `_mutex`. `_instances` holds
 * the records, `_sessions` maps each session's remotes to instance ids, `_shared` names the one
 * instance of each non-private remote, and `_ended` holds recently closed sessions. Requests look
 * up or create the instance and enqueue a handler, and script output comes back through `update`
 * and `send`, which fan packets out to one session or to every session holding a shared instance.
 * Stopping queues blur and destroy handlers, waits for the instance with the mutex released, and
 * only then erases its record.
 */
#include "Server/Agent.h"

#include "Core/Clock.h"
#include "Core/RemoteIds.h"
#include "Interface/Interface.h"
#include "Libs/Callback.h"
#include "Protocol/Codes.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/EventLoop.h"
#include "Scripting/Factory.h"
#include "Server/Manager.h"
#include "Server/Server.h"
#include "platform/Processes.h"

#include <Poco/UUIDGenerator.h>

namespace Quenlor {

namespace {

// How long an ended session is remembered, so requests still queued for it are dropped.
constexpr Poco::Timestamp::TimeDiff ENDED_MEMORY = 10LL * 60 * 1000000;

// The target for work not tied to a session (callbacks, stopping): a default-constructed
// `AgentTarget`, built once on first use and handed out by reference.
const AgentTarget& defaultTarget() {
    static const AgentTarget target;
    return target;
}

} // namespace

// The loop is created here but not started; `start` and `stopAll` start it.
Agent::Agent(Server& server) : _server(server), _logger(Poco::Logger::get("Agent")), _loop(std::make_unique<EventLoop>()) {}

Agent::~Agent() {
    // Only a loop that still runs leads to `stop`, so destroying an agent whose loop was never
    // started or already shut down does no further teardown.
    if (_loop->running()) stop();
}

void Agent::start() {
    _logger.trace("starting");
    // The lock stays held across the loads below; `load` locks again, which works because the
    // mutex is recursive.
    Poco::Mutex::ScopedLock lock(_mutex);
    _loop->start();
    for (const auto& remote : _server.registry().all()) {
        if (remote->meta.enabled && !remote->meta.manualStart) {
            _logger.information("starting automatic: " + remote->id);
            // Automatic remotes load under the null session. A non-private one is recorded in
            // `_shared`, so sessions that later load the same remote join that instance instead of
            // creating one.
            load(AgentTarget{Poco::UUID(), remote->id, std::string()});
        }
    }
}

bool Agent::sessionEnded(const Poco::UUID& session) {
    // A null session is never treated as ended, and `stopSession` never records one, so loads and
    // actions under the null session always pass this check.
    return !session.isNull() && _ended.count(session) != 0;
}

void Agent::load(const AgentTarget& target) {
    _logger.information("loading: %s", target.remote);
    Poco::Mutex::ScopedLock lock(_mutex);
    // A load still queued when its client went away would start an instance nobody can reach.
    if (sessionEnded(target.session)) return;
    // A request is ignored, with only a log line, when the remote is unknown, disabled, or has no
    // factory or instance. A repeat load of a remote the session already holds does nothing.
    RemotePtr remote = _server.registry().get(target.remote);
    if (!remote) {
        _logger.error("could not find remote: " + target.remote);
        return;
    }
    if (!remote->meta.enabled) {
        _logger.error("remote is disabled: " + target.remote);
        return;
    }
    // `operator[]` adds an empty entry for a new session before the checks below, so the session
    // exists in `_sessions` even when the load then fails.
    auto& remotes = _sessions[target.session];
    if (remotes.count(target.remote)) return;
    auto shared = _shared.find(target.remote);
    // A shared instance already runs: the session only points at its id, and no second create
    // handler is queued.
    if (shared != _shared.end()) {
        remotes[target.remote] = shared->second;
        return;
    }
    if (!remote->factory) {
        _logger.error("could not find remote: " + target.remote);
        return;
    }
    // The fresh id keys the record in `_instances`, the handler queue in the loop and the process
    // group that `stopInstanceLocked` interrupts.
    const Poco::UUID instanceId = Poco::UUIDGenerator::defaultGenerator().createOne();
    std::shared_ptr<Instance> instance = remote->factory->createInstance(_server, instanceId, target.remote);
    if (!instance) {
        _logger.error("could not find remote: " + target.remote);
        return;
    }
    _instances[instanceId] = InstanceRecord{instanceId, instance};
    if (_logger.trace()) _logger.trace("starting session: " + instanceId.toString());
    // Only the first load of a non-private remote gets here; later sessions join it through the
    // lookup above.
    if (!remote->meta.privateInstances) _shared[target.remote] = instanceId;
    // The instance is made on the caller's thread, but its script starts on the loop; `load`
    // returns before the create handler runs.
    _loop->enqueue(instanceId, std::make_shared<AgentCreateHandler>(instance, target));
    remotes[target.remote] = instanceId;
}

// Two lookups: session to instance id, then id to record. The result is null when the session is
// unknown, the remote is not loaded for it, or the id has no record. The pointer is only good
// while the caller holds the mutex and `_instances` is unchanged.
const Agent::InstanceRecord* Agent::sessionInstance(const Poco::UUID& session, const std::string& remoteId) const {
    auto s = _sessions.find(session);
    if (s == _sessions.end()) return nullptr;
    auto entry = s->second.find(remoteId);
    if (entry == s->second.end()) return nullptr;
    auto instance = _instances.find(entry->second);
    return instance == _instances.end() ? nullptr : &instance->second;
}

// Unload only queues a blur handler. The session keeps its entry and the instance keeps running
// until `stopSession` or `stopRemote`.
void Agent::unload(const AgentTarget& target) {
    if (_logger.trace()) _logger.trace("unloading: %s", target.remote);
    Poco::Mutex::ScopedLock lock(_mutex);
    if (const InstanceRecord* record = sessionInstance(target.session, target.remote))
        _loop->enqueue(record->id, std::make_shared<AgentBlurHandler>(record->instance, target));
}

// Queues a focus handler on the session's instance; nothing happens when the remote is not loaded
// for that session.
void Agent::state(const AgentTarget& target) {
    if (_logger.trace()) _logger.trace("received update: %s", target.remote);
    Poco::Mutex::ScopedLock lock(_mutex);
    if (const InstanceRecord* record = sessionInstance(target.session, target.remote))
        _loop->enqueue(record->id, std::make_shared<AgentFocusHandler>(record->instance, target));
}

void Agent::action(const AgentTarget& target, const Action& action) {
    const std::string& actionTarget = action.target.get();
    // An absent, empty or "." action target means the request's own remote. For example, a request
    // for remote a with target b runs on b in the same session, and one with target "." runs on a.
    const std::string remoteId = (action.target.has() && !actionTarget.empty() && actionTarget != ".") ? actionTarget : target.remote;
    // The resolved target keeps the session but drops the user.
    const AgentTarget target2{target.session, remoteId, std::string()};
    const std::string& name = action.name.get();
    if (remoteId != CORE_INPUT_REMOTE && _logger.trace()) _logger.trace("action: %s.%s", remoteId, name);

    // Actions for the client itself ("@switch", "@toast", ...) go back to it; nothing runs here.
    if ((!remoteId.empty() && remoteId[0] == '@') || (!name.empty() && name[0] == '@')) {
        // The action is wrapped twice: as the `onAction` of a one-control layout and as the
        // packet's run field. It goes back as a Run packet whose id is the '@' name, and this path
        // takes no lock here.
        Control control;
        control.type.set(8);
        control.onAction.set(action);
        Layout layout;
        layout.controls.set({control});
        Packet packet;
        packet.action.set(toByte(ActionCode::Run));
        packet.response.set(toByte(ActionCode::Run));
        packet.id.set(remoteId);
        packet.layout.set(std::move(layout));
        packet.run.set(action);
        send(target2, packet);
        return;
    }
    Poco::Mutex::ScopedLock lock(_mutex);
    // An action for an ended session is dropped before it can load anything.
    if (sessionEnded(target.session)) return;

    // Looked up under the resolved remote, which may differ from `target.remote`.
    const InstanceRecord* record = sessionInstance(target2.session, remoteId);
    if (!record) {
        // The same road a client takes: load, then show.
        _server.currentAgent().load(target2);
        // Loading alone does not show the remote; the state call completes the same two steps a
        // client sends.
        _server.currentAgent().state(target2);
        // Looked up again because the load may have created or joined an instance. It stays null
        // when the load refused the remote.
        record = sessionInstance(target2.session, remoteId);
    }
    if (!record) {
        _logger.error("could not run action: " + remoteId + "." + name);
        return;
    }
    // The run handler gets `target2`, so the script sees the resolved remote rather than the one
    // the request named.
    _loop->enqueue(record->id, std::make_shared<AgentRunHandler>(record->instance, target2, action));
}

// Script output becomes a State packet carrying the remote's id and layout; `send` picks the
// sessions that receive it.
void Agent::update(const AgentTarget& target, const Layout& layout) {
    if (_logger.trace()) _logger.trace("sending update: %s", target.remote);
    Packet packet;
    packet.action.set(toByte(ActionCode::State));
    packet.response.set(toByte(ActionCode::State));
    packet.id.set(target.remote);
    packet.layout.set(layout);
    send(target, packet);
}

// A remote found in `_shared` fans out to every session whose map holds it, the null session of an
// automatic start included; any other remote reaches only `target.session`. For example, if
// sessions A and B both loaded shared remote r, an update caused by A reaches A and B.
void Agent::send(const AgentTarget& target, const Packet& packet) {
    // The receivers are read under the mutex; the packets leave without it, so requests for other
    // remotes are not held up by a socket write.
    std::vector<Poco::UUID> sessions;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        if (_shared.find(target.remote) == _shared.end()) {
            sessions.push_back(target.session);
        } else {
            // Every client of a shared remote sees its updates.
            for (const auto& [session, remotes] : _sessions)
                if (remotes.count(target.remote)) sessions.push_back(session);
        }
    }
    // While more script work waits, the packets are left to the transports' writer threads and
    // the loop goes on; when nothing waits they are written at once.
    DeferredWrites deferred(_loop->busy());
    IAgentServer& out = _server.agentOutput();
    for (const auto& session : sessions) out.send(session, packet);
}

// Callbacks carry only an instance id, so they run under the default target. A callback whose
// instance record is gone is dropped silently, and a null callback throws.
void Agent::fire(const std::shared_ptr<Callback>& callback, const std::shared_ptr<CallbackArgs>& args) {
    if (!callback) throw Poco::NullPointerException("callback");
    _logger.trace("firing callback");
    Poco::Mutex::ScopedLock lock(_mutex);
    auto instance = _instances.find(callback->instanceId());
    if (instance == _instances.end()) return;
    // The callback runs on the loop under its instance's id, not on the library thread that
    // called.
    _loop->enqueue(instance->first, std::make_shared<AgentFireHandler>(instance->second.instance, defaultTarget(), callback, args));
}

// Release goes through the loop like `fire`, so the callback is dropped on its instance's queue.
// Nothing is queued when the instance record no longer exists.
void Agent::cancel(const std::shared_ptr<Callback>& callback) {
    if (!callback) throw Poco::NullPointerException("callback");
    _logger.trace("canceling callback");
    Poco::Mutex::ScopedLock lock(_mutex);
    auto instance = _instances.find(callback->instanceId());
    if (instance == _instances.end()) return;
    _loop->enqueue(instance->first, std::make_shared<AgentCancelHandler>(instance->second.instance, defaultTarget(), callback));
}

// The caller holds the mutex. The record is not erased here; callers erase it after
// `waitInstance`, or clear all records after shutdown. An unknown id is ignored.
void Agent::stopInstanceLocked(const Poco::UUID& instanceId) {
    auto instance = _instances.find(instanceId);
    if (instance == _instances.end()) return;
    if (_logger.trace()) _logger.trace("stopping instance: " + instanceId.toString());
    // A handler waiting for a program or sleeping would hold everyone who waits for the instance.
    _server.processes().interrupt(instanceId.toString());
    // Blur, then destroy, then `stopInstance`: the script is told it leaves view and is torn down
    // before its queue is stopped.
    _loop->enqueue(instanceId, std::make_shared<AgentBlurHandler>(instance->second.instance, defaultTarget()));
    _loop->enqueue(instanceId, std::make_shared<AgentDestroyHandler>(instance->second.instance, defaultTarget()));
    _loop->stopInstance(instanceId);
}

// Stops every instance under the lock, then shuts the whole loop down with the lock released, so
// other calls into the agent, such as `send`, can take the mutex meanwhile.
void Agent::stopInstances(const char* first) {
    _logger.trace(first);
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _logger.trace("stopping all instances");
        for (const auto& [id, record] : _instances) stopInstanceLocked(id);
    }
    _loop->shutdown();
    Poco::Mutex::ScopedLock lock(_mutex);
    // The maps are cleared only after the loop is shut down. `_ended` is kept, so sessions already
    // ended stay refused.
    _instances.clear();
    _sessions.clear();
    _shared.clear();
}

// Leaves the loop shut down; `start` must run again before new loads get handlers executed.
void Agent::stop() { stopInstances("stopping"); }

// Same teardown as `stop`, but the loop is restarted so the agent keeps serving new loads
// afterwards.
void Agent::stopAll() {
    stopInstances("stopping all remotes");
    _logger.trace("starting event loop");
    _loop->start();
}

// Entries of `_ended` are pruned only here. `ENDED_MEMORY` is 10 × 60 × 1,000,000 µs, so a session
// ended at t is refused until a `stopSession` call after t + 10 min removes it.
void Agent::stopSession(const AgentTarget& target) {
    if (_logger.trace()) _logger.trace("stopping session: " + target.session.toString());
    std::vector<Poco::UUID> stopped;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _logger.trace("stopping all instances for session");
        const Poco::Timestamp now = _server.clock().now();
        for (auto it = _ended.begin(); it != _ended.end();) {
            if (now - it->second > ENDED_MEMORY)
                it = _ended.erase(it);
            else
                ++it;
        }
        // Recorded before the lookup below, so a session that never loaded anything is still
        // refused later.
        if (!target.session.isNull()) _ended[target.session] = now;
        auto session = _sessions.find(target.session);
        if (session == _sessions.end()) return;
        // A copy, because the entry is erased next and the loop below reads from it.
        const std::map<std::string, Poco::UUID> remotes = session->second;
        _sessions.erase(session);
        // A private instance is always stopped. A shared one is kept while another session still
        // maps the remote to the same id; otherwise it leaves `_shared` and is stopped.
        for (const auto& [remoteId, instanceId] : remotes) {
            auto shared = _shared.find(remoteId);
            if (shared != _shared.end() && shared->second == instanceId) {
                // A shared instance lives until its last session ends.
                bool stillUsed = false;
                for (const auto& [other, otherRemotes] : _sessions) {
                    auto e = otherRemotes.find(remoteId);
                    stillUsed |= e != otherRemotes.end() && e->second == instanceId;
                }
                if (stillUsed) continue;
                _shared.erase(shared);
            }
            stopInstanceLocked(instanceId);
            stopped.push_back(instanceId);
        }
    }
    // The wait runs without the mutex; records stay in `_instances` until it returns, so `fire`
    // and `cancel` can still queue on the stopping ids.
    for (const auto& id : stopped) _loop->waitInstance(id);
    Poco::Mutex::ScopedLock lock(_mutex);
    for (const auto& id : stopped) _instances.erase(id);
}

// The remote is removed from every session. The `stopped` list makes sure an instance reached
// through several sessions, or again through `_shared`, is stopped and waited for only once.
void Agent::stopRemote(const std::string& remoteId) {
    if (_logger.trace()) _logger.trace("stopping remote: %s", remoteId);
    std::vector<Poco::UUID> stopped;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _logger.trace("stopping all instances of remote");
        for (auto& [session, remotes] : _sessions) {
            auto entry = remotes.find(remoteId);
            if (entry == remotes.end()) continue;
            if (std::find(stopped.begin(), stopped.end(), entry->second) == stopped.end()) {
                stopInstanceLocked(entry->second);
                stopped.push_back(entry->second);
            }
            remotes.erase(entry);
        }
        auto shared = _shared.find(remoteId);
        if (shared != _shared.end()) {
            if (_logger.trace()) _logger.trace("stopping shared instance: " + shared->second.toString());
            if (std::find(stopped.begin(), stopped.end(), shared->second) == stopped.end()) {
                stopInstanceLocked(shared->second);
                stopped.push_back(shared->second);
            }
            _shared.erase(shared);
        }
    }
    for (const auto& id : stopped) _loop->waitInstance(id);
    Poco::Mutex::ScopedLock lock(_mutex);
    for (const auto& id : stopped) _instances.erase(id);
}

// One Private entry is listed per session-remote pair, even when the pair points at a shared
// instance, plus one Shared entry per `_shared` remote. A shared instance held by two sessions is
// therefore listed three times.
void Agent::describeInstances(Json::Value& report) {
    Poco::Mutex::ScopedLock lock(_mutex);
    Json::Value list(Json::arrayValue);
    for (const auto& [session, remotes] : _sessions) {
        for (const auto& [remoteId, instanceId] : remotes) {
            Json::Value i(Json::objectValue);
            i["id"] = instanceId.toString();
            i["remote"] = remoteId;
            i["type"] = "Private";
            list.append(i);
        }
    }
    for (const auto& [remoteId, instanceId] : _shared) {
        Json::Value i(Json::objectValue);
        i["id"] = instanceId.toString();
        i["remote"] = remoteId;
        i["type"] = "Shared";
        list.append(i);
    }
    report["instances"] = list;
}

// The count includes instances that are being stopped but not yet erased.
std::size_t Agent::instanceCount() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _instances.size();
}

} // namespace Quenlor
