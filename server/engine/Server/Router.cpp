#include "Server/Router.h"

#include "Server/RouterNotifications.h"
#include "Server/Server.h"

#include <chrono>

namespace Quenlor {

Poco::Notification* nextNotification(Poco::NotificationQueue& queue) {
    // Under a stream of requests the next one is usually a moment away: a few yields find it
    // without the sleep and wake-up a blocking wait costs on both sides. A yield that gave the
    // processor away shows the machine is busy; yielding on would only add thread switches, so
    // the wait blocks then.
    for (int i = 0; i < YIELDS_BEFORE_WAIT; ++i) {
        if (Poco::Notification* n = queue.dequeueNotification()) return n;
        const auto before = std::chrono::steady_clock::now();
        Poco::Thread::yield();
        if (std::chrono::steady_clock::now() - before > BUSY_YIELD) break;
    }
    return queue.waitDequeueNotification();
}

RouterWorker::RouterWorker(Server& server, Poco::NotificationQueue& queue)
    : _server(server), _queue(queue), _logger(Poco::Logger::get("RouterWorker")) {}

void RouterWorker::run() {
    for (;;) {
        Poco::AutoPtr<Poco::Notification> n(nextNotification(_queue));
        if (!n || dynamic_cast<RouterStopNotification*>(n.get())) break;
        try {
            // The agent is chosen anew for every request: a tray process may link or unlink meanwhile.
            IAgentClient& agent = _server.currentAgent();
            if (auto* action = dynamic_cast<AgentActionNotification*>(n.get()))
                agent.action(action->target(), action->action());
            else if (auto* load = dynamic_cast<AgentLoadNotification*>(n.get()))
                agent.load(load->target());
            else if (auto* state = dynamic_cast<AgentStateNotification*>(n.get()))
                agent.state(state->target());
            else if (auto* unload = dynamic_cast<AgentUnloadNotification*>(n.get()))
                agent.unload(unload->target());
        } catch (const Poco::Exception& e) {
            _logger.error(e.displayText());
        } catch (const std::exception& e) {
            _logger.error(e.what());
        } catch (...) {
        }
    }
}

Router::Router(Server& server)
    : _server(server), _logger(Poco::Logger::get("Router")), _worker(server, _queue), _thread("Router") {}

Router::~Router() { stop(); }

void Router::start() {
    if (!_thread.isRunning()) _thread.start(_worker);
}

void Router::post(Poco::Notification* notification) { _queue.enqueueNotification(notification); }

void Router::stop() {
    if (!_thread.isRunning()) return;
    _queue.enqueueNotification(new RouterStopNotification);
    while (!_thread.tryJoin(500)) _logger.trace("waiting...");
}

} // namespace Quenlor
