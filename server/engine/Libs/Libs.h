#pragma once
// Per-instance state of the native libraries, built with the LibContext and destroyed with it.

#include <Poco/Logger.h>

namespace Quenlor {

class Server;
class LibContext;

// Every library object starts with the server and the logger "Lib".
class LibObject {
public:
    explicit LibObject(Server* server);
    virtual ~LibObject();

protected:
    Server* _server;
    Poco::Logger& _logger;
};

// Library members (keyboard, mouse, timer, log, task manager, ...) are added here by their libraries.
class Libs {
public:
    explicit Libs(LibContext& context);
    ~Libs();
    Libs(const Libs&) = delete;
    Libs& operator=(const Libs&) = delete;

    LibContext& context() { return _context; }

private:
    LibContext& _context;
    Poco::Logger& _logger;
};

} // namespace Quenlor
