/*
 * Runs agent requests on a single thread. post queues a notification, RouterWorker takes the
 * notifications in order and calls the matching method of whichever agent the Server currently
 * names, and stop queues a stop marker behind any pending requests and waits for the thread to
 * end.
 */
#include "Server/Router.h"

#include "Core/QueueWait.h"
#include "Server/RouterNotifications.h"
#include "Server/Server.h"

namespace Quenlor {

RouterWorker::RouterWorker(Server& server, Poco::NotificationQueue& queue)
    : _server(server), _queue(queue), _logger(Poco::Logger::get("RouterWorker")) {}

void RouterWorker::run() {
    for (;;) {
        Poco::AutoPtr<Poco::Notification> n(nextNotification(_queue));
        // A null notification or the stop marker ends the loop; a request type not handled below
        // is dequeued and ignored.
        if (!n || dynamic_cast<RouterStopNotification*>(n.get())) break;
        // Exceptions are logged and dropped, so one failing request does not end the worker; other
        // thrown values are swallowed without a log.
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
    if (_thread.isRunning()) return;
    // A router that ended by itself is joined before its thread starts again.
    if (_started) _thread.join();
    _thread.start(_worker);
    _started = true;
}

void Router::post(Poco::Notification* notification) { _queue.enqueueNotification(notification); }

void Router::stop() {
    if (!_started) return;
    // Requests that are already queued run before this marker; the wait logs a trace every 500 ms
    // until the worker ends.
    _queue.enqueueNotification(new RouterStopNotification);
    while (!_thread.tryJoin(500)) _logger.trace("waiting...");
    _started = false;
}

} // namespace Quenlor
