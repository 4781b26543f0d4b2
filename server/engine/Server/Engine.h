#pragma once
// Engine: the process-wide owner of the paths, the settings, the log channels and the Server.

#include "Config/EngineConfig2.h"
#include "Server/BufferChannel.h"
#include "Server/EnginePaths.h"

#include <Poco/Logger.h>
#include <Poco/SplitterChannel.h>

#include <memory>

namespace Quenlor {

class Server;
class QueuedChannel;

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The one engine of the process (the last constructed), or null.
    static Engine* instance();

    // Run-time defaults and settings, logging, the Server, then the start log lines.
    void initialize(const EnginePaths& paths);
    // Destroys the Server (which must be stopped) and detaches the log channels.
    void shutdown();

    const EnginePaths& paths() const { return _paths; }
    EngineConfig2& config() { return _config; }
    // Throws Poco::NullPointerException before initialize.
    BufferChannel& bufferChannel();
    Poco::SplitterChannel& splitterChannel();
    // Waits until every message logged so far has reached the file and the buffer.
    void flushLog();
    std::shared_ptr<Server> server() const { return _server; }

    // The first non-zero hardware address of any interface, as "aa-bb-cc-dd-ee-ff"; empty if none.
    static std::string firstHardwareAddress();
    static std::string formatHardwareAddress(const std::vector<unsigned char>& bytes);

private:
    void setupLogging();
    void createCustomRemotesFolder();

    Poco::Logger& _logger;
    EnginePaths _paths;
    std::shared_ptr<Server> _server;
    Poco::AutoPtr<Poco::SplitterChannel> _splitter;
    Poco::AutoPtr<QueuedChannel> _async;
    BufferChannel::Ptr _buffer;
    EngineConfig2 _config;
};

} // namespace Quenlor
