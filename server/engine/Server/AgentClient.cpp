/*
 * Runs on the tray side of the agent link. When the service reports Running, `start` connects over
 * loopback TCP to the port that `AgentServer` also reads (advanced.agent-port, default 9595). Each
 * connection is a reactor thread, a frame writer and a `TCPClient` held under `_mutex`. Packets
 * arriving on it are turned by `dispatch` into calls on the server's `Agent`, and `send` carries
 * that agent's packets back with their session stamped in. When the link drops, `onStopped` flags
 * it and a watch thread, guarded by `_watchMutex`, polls the service and reattaches; `stop` ends
 * the watch before tearing the link down.
 */
#include "Server/AgentClient.h"

#include "Config/EngineConfig2.h"
#include "Interface/FrameWriter.h"
#include "Interface/Interface.h"
#include "Interface/TCPClient.h"
#include "Protocol/PacketCodec.h"
#include "Server/Agent.h"
#include "Server/Server.h"
#include "platform/ServiceControl.h"

#include <Poco/Delegate.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>

namespace Quenlor {

namespace {

// The link exists only on the loopback address, matching where `AgentServer` listens.
constexpr const char* LINK_ADDRESS = "127.0.0.1";

// Where the service's request goes: no Session, the default target; Session alone, that session;
// Session and ID, the session's remote with the user carried in Password.
AgentTarget linkTarget(const Packet& packet) {
    AgentTarget target;
    if (!packet.session.has()) return target;
    // A Session that does not parse throws; `onReceived` catches it and drops the request.
    if (!target.session.tryParse(packet.session.get())) throw Poco::DataFormatException("link packet with an invalid session");
    if (!packet.id.has()) return target;
    target.remote = packet.id.get();
    // The user comes in Password, where `AgentServer::targetPacket` puts it.
    if (packet.password.has()) target.user = packet.password.get();
    return target;
}

} // namespace

AgentClient::AgentClient(Server& server) : _server(server), _logger(Poco::Logger::get("AgentClient")) {}

AgentClient::~AgentClient() { stop(); }

// Only takes effect before the first status check; otherwise `serviceRunning` creates the system's
// control lazily.
void AgentClient::setServiceControl(std::unique_ptr<Platform::ServiceControl> control) { _control = std::move(control); }

// A status call that throws counts as not registered, and any status other than Running refuses
// the link.
bool AgentClient::serviceRunning() {
    if (!_control) _control = Platform::ServiceControl::create();
    Platform::ServiceControl::Status status;
    try {
        status = _control->status(SERVICE_NAME);
    } catch (const Poco::Exception& e) {
        _logger.information("service not registered");
        _logger.debug(e.displayText());
        return false;
    }
    if (status == Platform::ServiceControl::Status::NotInstalled) {
        _logger.information("service not registered");
        return false;
    }
    if (status != Platform::ServiceControl::Status::Running) {
        _logger.information("service not running");
        return false;
    }
    return true;
}

void AgentClient::start() {
    // Up to `ATTEMPTS` (5) tries with `ATTEMPT_PAUSE_MS` (500 ms) between them, about 2.5 s of
    // sleep at most. If all fail, `_connected` stays false and no watch thread starts, so nothing
    // retries later.
    if (_connected || !serviceRunning()) return;
    for (int left = ATTEMPTS; left > 0; --left) {
        std::string error;
        if (attach(error)) {
            _connected = true;
            _logger.information("connected");
            startWatch();
            return;
        }
        // `left` counts down, so the first failure logs 5 and the last logs 1.
        _logger.information("connection attempt %d failed: %s", left, error);
        Poco::Thread::sleep(ATTEMPT_PAUSE_MS);
    }
}

bool AgentClient::attach(std::string& error) {
    const auto port = static_cast<unsigned short>(_server.config().getInt("advanced.agent-port", 9595));
    try {
        Poco::Net::StreamSocket socket;
        // Connecting gives up after 5 seconds.
        socket.connect(Poco::Net::SocketAddress(LINK_ADDRESS, port), Poco::Timespan(5, 0));
        // Sleeps in poll between packets (see AgentServer::makeReactor).
        auto reactor = std::make_shared<Poco::Net::SocketReactor>();
        auto thread = std::make_shared<Poco::Thread>("AgentClient");
        auto writer = std::make_shared<FrameWriter>(_logger, _server.clock());
        // A null id and `NoKeys`, whose key and password are empty strings; `send` encodes with
        // the same two.
        auto client = std::make_shared<TCPClient>(*reactor, _keys, socket, Poco::UUID(), writer);
        client->received += Poco::delegate(this, &AgentClient::onReceived);
        client->stopped += Poco::delegate(this, &AgentClient::onStopped);
        {
            // The objects are stored before they start, so the `detach` in the catch below can
            // tear down whatever had already started.
            Poco::FastMutex::ScopedLock lock(_mutex);
            _reactor = reactor;
            _thread = thread;
            _writer = writer;
            _client = client;
        }
        writer->start();
        client->start();
        thread->start(*reactor);
        return true;
    } catch (const Poco::Exception& e) {
        error = e.displayText();
        detach();
        return false;
    }
}

// Swapping the members out under the lock makes `send` see no client at once. Teardown then runs
// outside the lock: stop and wake the reactor so its thread leaves poll, join that thread, stop
// the writer, unhook the events, and close the socket, ignoring errors. With no link, all pointers
// are null and nothing happens.
void AgentClient::detach() {
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    std::shared_ptr<Poco::Thread> thread;
    std::shared_ptr<FrameWriter> writer;
    std::shared_ptr<TCPClient> client;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        reactor.swap(_reactor);
        thread.swap(_thread);
        writer.swap(_writer);
        client.swap(_client);
    }
    if (reactor) {
        reactor->stop();
        reactor->wakeUp();
    }
    // The reactor's shutdown notification closes the link on its thread before it ends.
    if (thread && thread->isRunning()) thread->join();
    if (writer) writer->stop();
    if (client) {
        client->received -= Poco::delegate(this, &AgentClient::onReceived);
        client->stopped -= Poco::delegate(this, &AgentClient::onStopped);
        try {
            client->socket().close();
        } catch (const Poco::Exception&) {
        }
    }
}

// The flags are reset on every link, but the thread is created once and kept across relinks until
// `stop`.
void AgentClient::startWatch() {
    {
        std::lock_guard<std::mutex> lock(_watchMutex);
        _stopping = false;
        _linkLost = false;
    }
    if (!_watch.joinable()) _watch = std::thread([this] { watch(); });
}

// Sleeps until stop or a lost link. After a loss it detaches, then every `_retry` interval checks
// the service and tries `attach`, logging the wait once per loss. The mutex is released around
// `detach` and `attach` because `onStopped` takes it, and holding it across the join in `detach`
// could wait on a thread that needs it.
void AgentClient::watch() {
    std::unique_lock<std::mutex> lock(_watchMutex);
    for (;;) {
        _watchCv.wait(lock, [this] { return _stopping || _linkLost; });
        if (_stopping) return;
        // The service went away (stopped or restarted): the tray keeps serving it once it is back.
        lock.unlock();
        detach();
        bool said = false;
        lock.lock();
        while (!_stopping) {
            // The predicate makes a stop end the pause early instead of after the full interval.
            _watchCv.wait_for(lock, _retry, [this] { return _stopping; });
            if (_stopping) return;
            lock.unlock();
            std::string error;
            bool running = false;
            try {
                if (!_control) _control = Platform::ServiceControl::create();
                running = _control->status(SERVICE_NAME) == Platform::ServiceControl::Status::Running;
            } catch (const Poco::Exception&) {
            }
            // `attach` is tried only when the status is Running; a status call that throws counts
            // as not running.
            const bool linked = running && attach(error);
            if (!linked && !said) {
                _logger.information("waiting for the service");
                said = true;
            }
            if (linked) _logger.information("connected");
            lock.lock();
            if (linked) {
                // Clearing the flag sends the outer wait back to sleep until the next `onStopped`;
                // `_connected` stays true throughout.
                _linkLost = false;
                break;
            }
        }
    }
}

void AgentClient::setRetryInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(_watchMutex);
    _retry = interval;
}

// The watch thread is joined before `detach`, so it cannot attach again after the link is torn
// down.
void AgentClient::stop() {
    {
        std::lock_guard<std::mutex> lock(_watchMutex);
        _stopping = true;
    }
    _watchCv.notify_all();
    if (_watch.joinable()) _watch.join();
    detach();
    _connected = false;
}

// The client is taken by `shared_ptr` under the lock, so a concurrent `detach` cannot free it
// mid-write. With no link, the packet is dropped silently.
void AgentClient::send(const ConnectionId& session, const Packet& packet) {
    std::shared_ptr<TCPClient> client;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        client = _client;
    }
    if (!client) return;
    Packet copy = packet;
    // `AgentServer::packetReceived` parses this session string to route the packet through its
    // Manager.
    copy.session.set(session.toString());
    std::string frame = encodeFramedPacket(_keys, Poco::UUID(), Envelope{copy, false});
    try {
        if (DeferredWrites::active())
            client->post(std::move(frame));
        else
            client->write(std::move(frame));
    } catch (const Poco::Exception& e) {
        _logger.error("send failed: " + e.displayText());
    }
}

void AgentClient::onReceived(const void*, TCPClientReceivedEventArgs& args) {
    try {
        // Any `Poco::Exception` from `dispatch` — a bad session, an unknown code, or one thrown by
        // the agent — is logged and dropped, and the link stays.
        dispatch(args.envelope.packet);
    } catch (const Poco::Exception& e) {
        // A request the tray cannot read is dropped; the link stays.
        _logger.error("link request dropped: " + e.displayText());
    }
}

// The codes are the ones `AgentServer.cpp` names `LINK_LOAD` (3), `LINK_UNLOAD` (4), `LINK_STATE`
// (5), `LINK_ACTION` (7), `LINK_UPDATE` (11) and `LINK_STOP` (12).
void AgentClient::dispatch(const Packet& packet) {
    Agent& agent = _server.agent();
    const AgentTarget target = linkTarget(packet);
    switch (packet.action.get()) {
    case 3: agent.load(target); break;
    case 4: agent.unload(target); break;
    case 5: agent.state(target); break;
    case 7: agent.action(target, packet.run.get()); break;
    case 11: agent.update(target, packet.layout.get()); break;
    // For stop, the fields present pick the scope, as `AgentServer` fills them: a session means
    // that session, only an id means that remote, and neither means all.
    case 12:
        if (packet.session.has())
            agent.stopSession(target);
        else if (packet.id.has())
            agent.stopRemote(packet.id.get());
        else
            agent.stopAll();
        break;
    default: throw Poco::DataFormatException("unknown link operation " + std::to_string(packet.action.get()));
    }
}

// Runs when the `TCPClient` reports the link stopped.
void AgentClient::onStopped(const void*, TCPClientStoppedEventArgs&) {
    // The service went away. The link stays flagged (the service owns the ports) while the watch
    // thread waits for the service to come back and links again.
    {
        std::lock_guard<std::mutex> lock(_watchMutex);
        if (_stopping) return;   // the tray's own stop ends the link
        _linkLost = true;
    }
    _logger.information("stopped");
    _watchCv.notify_all();
}

} // namespace Quenlor
