#pragma once
// Router: sessions queue agent requests; one worker thread hands them to the current agent in order.

#include <Poco/Logger.h>

namespace Quenlor {

class Server;

class Router {
public:
    explicit Router(Server& server);
    ~Router();
    void start();
    // Runs what is still queued, then ends the worker.
    void stop();

private:
    Server& _server;
    Poco::Logger& _logger;
};

} // namespace Quenlor
