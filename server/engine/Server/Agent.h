#pragma once
// Agent: runs remotes for client sessions. Decides which Instance serves a session (one private
// instance per session, or one shared by all sessions of a "single" remote), turns requests into
// handlers on its event loop, routes the packets scripts produce to the right sessions, fires
// library callbacks on their instance, starts automatic remotes and stops instances per session,
// per remote or all at once.

#include "Core/AgentInterfaces.h"
#include "Libs/Callback.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <Poco/UUID.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>

namespace Quenlor {

class Server;
class Instance;
class EventLoop;

class Agent : public IAgentClient, public CallbackRunner {
public:
    explicit Agent(Server& server);
    ~Agent() override;

    // Starts the event loop and the remotes marked for automatic start.
    void start();
    // Stops every instance and the event loop (server shutdown).
    void stop();

    void load(const AgentTarget& target) override;
    void unload(const AgentTarget& target) override;
    void action(const AgentTarget& target, const Action& action) override;
    void state(const AgentTarget& target) override;
    void update(const AgentTarget& target, const Layout& layout) override;
    void stopSession(const AgentTarget& target) override;
    void stopRemote(const std::string& remoteId) override;
    void stopAll() override;

    // From library threads: run the callback on its instance's thread, or release it there.
    void fire(const std::shared_ptr<Callback>& callback, const std::shared_ptr<CallbackArgs>& args) override;
    void cancel(const std::shared_ptr<Callback>& callback) override;

    // The member "instances" of the status report.
    void describeInstances(Json::Value& report);

    EventLoop& eventLoop() { return *_loop; }
    // The number of running instances (for tests and the status).
    std::size_t instanceCount();

private:
    struct InstanceRecord {
        Poco::UUID id;
        std::shared_ptr<Instance> instance;
    };

    // The instance serving a session's remote, or null; under the mutex.
    const InstanceRecord* sessionInstance(const Poco::UUID& session, const std::string& remoteId) const;
    void send(const AgentTarget& target, const Packet& packet);
    void stopInstances(const char* first);
    void stopInstanceLocked(const Poco::UUID& instanceId);
    bool sessionEnded(const Poco::UUID& session);

    Server& _server;
    Poco::Logger& _logger;
    Poco::Mutex _mutex;   // recursive: operations call load and state while holding it
    std::map<Poco::UUID, InstanceRecord> _instances;
    std::map<Poco::UUID, std::map<std::string, Poco::UUID>> _sessions;
    std::map<std::string, Poco::UUID> _shared;
    // Sessions whose connection ended, remembered a while so late requests for them are dropped.
    std::map<Poco::UUID, Poco::Timestamp> _ended;
    std::unique_ptr<EventLoop> _loop;
};

} // namespace Quenlor
