#pragma once
// Per-instance state of the native libraries, built with the LibContext and destroyed with it.

#include <Poco/Logger.h>

#include <memory>

namespace Quenlor {

class LibHost;
class LibContext;
class LibTimer;
class LibLog;
class LibExtension;
class LibSocket;
class LibScreen;
class LibHttp;
class LibTasks;
class LibInput;

// Every library object starts with the host (null in the loader's inspection state) and the logger "Lib".
class LibObject {
public:
    explicit LibObject(LibHost* host);
    virtual ~LibObject();

protected:
    LibHost* _host;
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
    // The input libraries' shared note of held keys and buttons.
    LibInput& input() { return *_input; }
    LibTimer& timer() { return *_timer; }
    LibLog& log() { return *_log; }
    LibExtension& extension() { return *_extension; }
    LibSocket& socket() { return *_socket; }
    LibScreen& screen() { return *_screen; }
    LibHttp& http() { return *_http; }
    // The task manager: threads for work off the event loop, started as work arrives.
    LibTasks& tasks() { return *_tasks; }

private:
    LibContext& _context;
    Poco::Logger& _logger;
    std::unique_ptr<LibInput> _input;
    std::unique_ptr<LibTimer> _timer;
    std::unique_ptr<LibLog> _log;
    std::unique_ptr<LibHttp> _http;
    std::unique_ptr<LibExtension> _extension;
    std::unique_ptr<LibSocket> _socket;   // its sockets are closed, and its thread stopped, with the instance
    std::unique_ptr<LibScreen> _screen;
    std::unique_ptr<LibTasks> _tasks;   // after what its work uses: stopped first
};

} // namespace Quenlor
