/*
 * Runs the server program as a Poco ServerApplication. The version, help and service start/stop
 * options act from their callbacks during option processing and set _stop. After that, initialize
 * resolves the data folder, takes a single-instance lock on interactive runs and initializes the
 * engine. main then loads the remotes, starts the server, blocks until a termination request and
 * stops it. _stop turns initialize and main into no-ops once an option has done the program's
 * work, and _exitCode carries a failed service command's result out through main. On an
 * interactive terminal, a banner with the client URLs and QR codes is printed once the server
 * runs.
 */
#include "MainApplication.h"

#include "Remotes/Loader.h"
#include "Server/Manager.h"
#include "Server/Server.h"
#include "Server/Version.h"
#include "Terminal/ConnectBanner.h"
#include "platform/ServiceControl.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <unistd.h>

namespace Quenlor {

namespace {
// The service unit name that --startService and --stopService query and control.
constexpr const char* SERVICE_NAME = "quenlor";
constexpr const char* CAPTION = "Orvane Remote";
// The LAN addresses a phone can reach: advanced.lan-ip when set, else every private IPv4 address of an
// interface that is up (virtual machine adapters left out).
std::vector<std::string> lanAddresses(const EngineConfig2& config) {
    const std::string configured = config.lanAddress();
    // A configured address replaces interface discovery entirely, even if no interface carries it.
    if (!configured.empty()) return {configured};
    std::vector<std::string> found;
    try {
        for (const auto& iface : Poco::Net::NetworkInterface::list(true, true)) {
            const Poco::Net::IPAddress& ip = iface.address();
            // Only IPv4 addresses that are not loopback go on to the LAN test; an address seen on
            // two interfaces is kept once, in the order first found.
            if (ip.family() != Poco::Net::IPAddress::IPv4 || ip.isLoopback()) continue;
            const std::string text = ip.toString();
            if (Manager::isLanCandidate(iface.displayName(), text) &&
                std::find(found.begin(), found.end(), text) == found.end())
                found.push_back(text);
        }
    } catch (const Poco::Exception& e) {
        // A failed interface listing leaves the list empty, which the banner reports as no LAN
        // address, and start-up goes on.
        Poco::Logger::get("Engine").warning("could not list the network interfaces: " + e.displayText());
    }
    return found;
}

// On a terminal, once the server runs: how a phone connects, with QR codes where the terminal takes UTF-8.
void printConnectBanner(Server& server) {
    // Without a terminal on stdout, for example when output is redirected, nothing is printed.
    if (!isatty(STDOUT_FILENO)) return;
    const EngineConfig2& config = server.config();
    Json::Value report;
    server.status(report);
    ConnectBannerInput input;
    input.lanAddresses = lanAddresses(config);
    input.httpPort = config.getInt("interfaces.http.port");
    // Any HTTP status other than "Started" in the report makes the banner say the browser client
    // is unreachable.
    input.httpStarted = report["interfaces"]["http"]["status"].asString() == "Started";
    input.webClientEnabled = config.webClientEnabled();
    const char* term = std::getenv("TERM");
    // QR codes are drawn only when the locale is UTF-8 and TERM is not "dumb"; any NO_COLOR value
    // switches to the plain style.
    input.utf8 = localeIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")) &&
                 !(term && std::strcmp(term, "dumb") == 0);
    input.style = std::getenv("NO_COLOR") ? QrTextStyle::Plain : QrTextStyle::Colour;
    std::cout << connectBanner(input) << std::flush;
}

} // namespace

MainApplication::MainApplication() {
    // Errors in the command line are reported before logging is set up.
    Poco::Logger::get("ApplicationStartup").setChannel(new Poco::ConsoleChannel(std::cerr));
}

MainApplication::~MainApplication() = default;

void MainApplication::defineOptions(Poco::Util::OptionSet& options) {
    ServerApplication::defineOptions(options);
    // The callbacks run during option processing, before initialize; version, help and both
    // service options set _stop, so the server never starts after them.
    options.addOption(Poco::Util::Option("version", "v", "print version information")
                          .required(false).repeatable(false)
                          .callback(Poco::Util::OptionCallback<MainApplication>(this, &MainApplication::handleVersion)));
    options.addOption(Poco::Util::Option("help", "h", "display help information")
                          .required(false).repeatable(false)
                          .callback(Poco::Util::OptionCallback<MainApplication>(this, &MainApplication::handleHelp)));
    options.addOption(Poco::Util::Option("startService", "startService",
                                         "start the background service (the systemd user unit quenlor)")
                          .required(false).repeatable(false)
                          .callback(Poco::Util::OptionCallback<MainApplication>(this, &MainApplication::handleStartService)));
    options.addOption(Poco::Util::Option("stopService", "stopService", "stop the background service")
                          .required(false).repeatable(false)
                          .callback(Poco::Util::OptionCallback<MainApplication>(this, &MainApplication::handleStopService)));
}

void MainApplication::handleVersion(const std::string&, const std::string&) {
    std::cout << "Orvane Remote Server (" << fullVersion() << ")" << std::endl;
    std::cout << "Copyright (C) Orvane. All rights reserved." << std::endl;
    _stop = true;
    // Ends option processing, so later arguments are not handled: with -v -h only the version is
    // printed.
    stopOptionsProcessing();
}

void MainApplication::handleHelp(const std::string&, const std::string&) {
    Poco::Util::HelpFormatter help(options());
    help.setCommand(commandName());
    help.setUsage("OPTIONS");
    help.setHeader("Quenlor, the Orvane Remote server: phones, tablets and browsers on the local network connect to "
                   "it and control this desktop through its remotes. Without options it runs in the foreground "
                   "until Ctrl+C or SIGTERM; the web manager answers on http://localhost:9510/web (the port is "
                   "interfaces.http.port).");
    help.setFooter("The data folder (settings Server.config, log Server.log, your own remotes in Remotes/Custom/) is "
                   "$QUENLOR_DATA_DIR, else $XDG_DATA_HOME/Orvane Remote, else ~/.local/share/Orvane Remote.");
    help.format(std::cout);
    _stop = true;
    stopOptionsProcessing();
}

void MainApplication::handleStartService(const std::string&, const std::string&) { serviceCommand(true); }

void MainApplication::handleStopService(const std::string&, const std::string&) { serviceCommand(false); }

void MainApplication::message(const std::string& text) {
    // A Windows build shows these in a message box captioned "Orvane Remote".
    std::cout << text << std::endl;
}

void MainApplication::serviceCommand(bool start) {
    // Set before anything can fail, so the server does not start even when the service command
    // throws; a failure reaches main through _exitCode.
    _stop = true;
    stopOptionsProcessing();
    try {
        auto control = Platform::ServiceControl::create();
        auto status = control->status(SERVICE_NAME);
        // A unit that is not installed is reported whatever was asked; starting a running unit or
        // stopping a stopped one only reports its state.
        if (status == Platform::ServiceControl::Status::NotInstalled) {
            message("Service is not installed.");
        } else if (start) {
            if (status == Platform::ServiceControl::Status::Running) {
                message("Service is already running.");
            } else {
                control->start(SERVICE_NAME);
                message("Service is now running.");
            }
        } else {
            if (status == Platform::ServiceControl::Status::Running) {
                control->stop(SERVICE_NAME);
                message("Service is now stopped.");
            } else {
                message("Service is not running.");
            }
        }
    } catch (const Poco::Exception& e) {
        std::cerr << CAPTION << ": " << e.displayText() << std::endl;
        _exitCode = Poco::Util::Application::EXIT_SOFTWARE;
    }
}

void MainApplication::initialize(Poco::Util::Application& self) {
    ServerApplication::initialize(self);
    // After a one-shot option, the data folder, lock and engine are left untouched.
    if (_stop) return;

    const bool interactive = isInteractive();
    const std::string programFile = config().getString("application.path");
    const std::string dataFolder = EnginePaths::resolveDataFolder(programFile, EnginePaths::dataFolderCandidate());
    // Only an interactive run takes the lock on the data folder: a second interactive copy stops
    // here, and a non-interactive run takes no lock.
    if (interactive) {
        _instanceLock = Platform::InstanceLock::acquire(dataFolder);
        if (!_instanceLock) {
            std::cerr << "Another instance of Orvane Remote is already runnning." << std::endl;
            _stop = true;
            return;
        }
    }
    // The resolved folder and the non-interactive flag decide the engine's paths.
    _engine.initialize(EnginePaths::compute(programFile, !interactive, dataFolder));
}

void MainApplication::uninitialize() {
    // Logs only when the server was meant to run, so the one-shot options stay quiet.
    if (!_stop) Poco::Logger::get("Engine").information("uninitializing");
    ServerApplication::uninitialize();
}

int MainApplication::main(const std::vector<std::string>&) {
    // A one-shot option or a held lock ends here; the code is 0 unless a service command failed.
    if (_stop) return _exitCode;
    try {
        auto server = _engine.server();
        ConsoleLoaderOutput output;
        server->loader().loadAll(output);
        output.summary();
        server->start(isInteractive() ? StartMode::Tray : StartMode::Service);
        // Printed after start, so the banner can report whether the HTTP interface came up.
        if (isInteractive()) printConnectBanner(*server);
        // Blocks until a termination signal arrives, then stops the server in order before
        // returning EXIT_OK.
        waitForTerminationRequest();
        server->stop();
        return EXIT_OK;
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().fatal(e.displayText());
    } catch (const std::exception& e) {
        Poco::Logger::root().fatal(e.what());
    } catch (...) {
        Poco::Logger::root().fatal("unknown exception");
    }
    // Any exception from loading, starting or stopping is logged as fatal and ends with
    // EXIT_SOFTWARE.
    return EXIT_SOFTWARE;
}

} // namespace Quenlor
