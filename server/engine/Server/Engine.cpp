/*
 * Owns the process-wide engine. initialize sets run-time defaults from the computed paths, loads
 * the settings file and builds the log chain, and only then creates the Server. Messages go
 * through a queued channel into a splitter that writes formatted text both to a daily-rotated file
 * and to the in-memory buffer. shutdown destroys the Server before detaching that chain, and the
 * destructor calls it, so logging works until the Server is gone. A static atomic pointer gives
 * access to the last constructed engine.
 */
#include "Server/Engine.h"

#include "Server/QueuedChannel.h"
#include "Server/Server.h"
#include "Server/Version.h"

#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/NumberFormatter.h>
#include <Poco/PatternFormatter.h>
#include <Poco/String.h>

#include <atomic>

namespace Quenlor {

namespace {
// Atomic so instance() can be read from any thread.
std::atomic<Engine*> theEngine{nullptr};
}

Engine::Engine() : _logger(Poco::Logger::get("Engine")) { theEngine = this; }

Engine::~Engine() {
    shutdown();
    Engine* self = this;
    // Clears the pointer only if it still names this engine, so destroying an older engine leaves
    // a newer one registered.
    theEngine.compare_exchange_strong(self, nullptr);
}

Engine* Engine::instance() { return theEngine; }

// Each byte is padded to two hex digits and the text is lower-cased; e.g. bytes 0x0A, 0xBC give
// "0a-bc".
std::string Engine::formatHardwareAddress(const std::vector<unsigned char>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += '-';
        out += Poco::NumberFormatter::formatHex(static_cast<unsigned>(bytes[i]), 2);
    }
    return Poco::toLower(out);
}

std::string Engine::firstHardwareAddress() {
    try {
        // Interfaces are listed without filtering for IP addresses or up state; the first address
        // with any non-zero byte wins, and an enumeration error yields an empty string.
        for (const auto& entry : Poco::Net::NetworkInterface::map(false, false)) {
            const auto& mac = entry.second.macAddress();
            for (unsigned char b : mac) {
                if (b != 0) return formatHardwareAddress(mac);
            }
        }
    } catch (const Poco::Exception&) {
    }
    return std::string();
}

void Engine::initialize(const EnginePaths& paths) {
    _paths = paths;

    // Set as defaults before load reads the settings file.
    _config.setDefault("interfaces.ad.mac", firstHardwareAddress());
    _config.setDefault("log.path", paths.logFile);
    _config.setDefault("manager.path", paths.managerFolder);
    _config.setDefault("loader.custom", paths.customRemotesFolder);
    Json::Value folders(Json::arrayValue);
    for (const auto& f : paths.remoteFolders) folders.append(f);
    _config.setDefault("loader.paths", folders);
    _config.setFilePath(paths.settingsFile);
    _config.load();

    // Logging comes after load so that log.enable, log.path and log.trace are read from the
    // settings file.
    setupLogging();

    // The Server is created only after config and logging exist.
    _server = std::make_shared<Server>(this, _config);

    _logger.information("initialized (%s)", buildDescription());
    _logger.information("app: %s", paths.programFile);
    _logger.information("manager: %s", paths.managerFolder);
    _logger.information("config: %s", paths.settingsFile);
    _logger.information("logs: %s", paths.logFile);
    _logger.information("remotes: %s", Poco::cat(std::string("; "), paths.remoteFolders.begin(), paths.remoteFolders.end()));
    _logger.information("custom: %s", paths.customRemotesFolder);
    createCustomRemotesFolder();
}

void Engine::createCustomRemotesFolder() {
    // The folder for the user's own remotes is there from the first start on, ready to be filled;
    // one in the program folder is the installer's to make.
    if (_paths.dataFolder.empty()) return;
    try {
        Poco::File folder(_paths.customRemotesFolder);
        if (folder.exists()) return;
        folder.createDirectories();
        _logger.information("created the folder for your own remotes: %s", _paths.customRemotesFolder);
    } catch (const Poco::Exception& e) {
        _logger.warning("could not create the folder for your own remotes (%s): %s", _paths.customRemotesFolder,
                        e.displayText());
    }
}

void Engine::setupLogging() {
    _splitter = new Poco::SplitterChannel;
    _buffer = new BufferChannel;
    // With logging disabled the splitter and buffer still exist, so their accessors do not throw,
    // but no channel is attached and the root channel stays as it was.
    if (!_config.getBool("log.enable", true)) return;

    // Each line holds local date and time, the priority abbreviation in parentheses, the source
    // and the text.
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter("%Y-%m-%d %H:%M:%S (%q) %s: %t"));
    formatter->setProperty("times", "local");
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    file->setProperty("path", _config.getString("log.path", _paths.logFile));
    file->setProperty("rotation", "daily");
    // The file rotates daily and only the ten newest archives are kept.
    file->setProperty("purgeCount", "10");
    file->setProperty("times", "local");
    Poco::AutoPtr<Poco::FormattingChannel> toFile(new Poco::FormattingChannel(formatter, file));
    _buffer = new BufferChannel;
    Poco::AutoPtr<Poco::FormattingChannel> toBuffer(new Poco::FormattingChannel(formatter, _buffer));
    _splitter->addChannel(toFile);
    _splitter->addChannel(toBuffer);
    // Formatting and file writes happen on a logging thread of their own, off the transport and
    // event-loop threads that log every request.
    _async = new QueuedChannel(_splitter);
    _async->open();
    // Every logger, also those created before this point, writes through it.
    Poco::Logger::setChannel("", _async);
    // The root level applies to every logger; trace is off unless log.trace is set.
    Poco::Logger::setLevel("", _config.getBool("log.trace") ? Poco::Message::PRIO_TRACE : Poco::Message::PRIO_INFORMATION);
}

void Engine::shutdown() {
    _server.reset();
    // Detaches only when the root still uses this engine's queue, so a chain installed by another
    // engine is left alone.
    if (_async && Poco::Logger::root().getChannel().get() == _async.get()) {
        Poco::Logger::setChannel("", nullptr);
        _async->close();   // writes out what is still queued
        _splitter->close();
    }
    _async.reset();
}

void Engine::flushLog() {
    if (_async) _async->flush();
}

BufferChannel& Engine::bufferChannel() {
    // Both accessors throw before setupLogging has run.
    if (!_buffer) throw Poco::NullPointerException("buffer channel");
    return *_buffer;
}

Poco::SplitterChannel& Engine::splitterChannel() {
    if (!_splitter) throw Poco::NullPointerException("splitter channel");
    return *_splitter;
}

} // namespace Quenlor
