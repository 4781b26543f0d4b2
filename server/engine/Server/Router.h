#pragma once
// Router: sessions queue agent requests; one RouterWorker thread hands them to the current agent in
// queue order, so transport threads never run scripts.

#include <Poco/Logger.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>

namespace Quenlor {

class Server;

class RouterWorker : public Poco::Runnable {
public:
    RouterWorker(Server& server, Poco::NotificationQueue& queue);
    void run() override;

private:
    Server& _server;
    Poco::NotificationQueue& _queue;
    Poco::Logger& _logger;
};

class Router {
public:
    explicit Router(Server& server);
    ~Router();
    void start();
    // Runs what is still queued, then ends the worker.
    void stop();
    // Queues a request (takes ownership).
    void post(Poco::Notification* notification);
    bool running() const { return _thread.isRunning(); }

private:
    Server& _server;
    Poco::Logger& _logger;
    Poco::NotificationQueue _queue;
    RouterWorker _worker;
    Poco::Thread _thread;
    std::atomic<bool> _started{false};
};

} // namespace Quenlor
