// quenlor_load: round trips and idle connections against a running server on loopback, with an
// in-process echo server as the floor to compare with.

#include "EchoServer.h"
#include "HttpLoad.h"
#include "LoadRun.h"
#include "ProcessUsage.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace Quenlor::Load;

namespace {

const char* usage =
    "usage: quenlor_load [options]\n"
    "  --mode hash|action|echo|idle   hash: combined-hash requests to the server (default)\n"
    "                          action: actions on a loaded remote, each until its update arrives\n"
    "                          http: browser clients: actions through /client/request, updates through\n"
    "                          the waiting /client/event poll (--http-port; --compare: TCP action clients first)\n"
    "  --http-port P           http mode: the server's HTTP port on 127.0.0.1\n"
    "  --remote ID             action mode: the remote (default Bench.Action; its action \"set\" sets a label)\n"
    "                          echo: frames of the same size to an echo server\n"
    "                          idle: authenticated connections held open\n"
    "  --port P                the server's TCP port on 127.0.0.1\n"
    "  --clients N             concurrent clients (1 to 5000, default 1)\n"
    "  --seconds S             measuring (or holding) time (default 5, at most 3600)\n"
    "  --requests R            round trips per client instead of a time (at most 100000000)\n"
    "  --warmup W              round trips per client before measuring (default 20)\n"
    "  --password X            the password the server wants\n"
    "  --user U                the user name, when the server wants users\n"
    "  --marker 0|1|2          body marker of the measured requests (default 0, plain)\n"
    "  --echo-server           echo mode: start the echo server in this process\n"
    "  --compare               hash mode: measure the echo floor with the same clients first, print ratios\n"
    "  --server-pid PID        idle mode: the server process whose memory and CPU are read\n"
    "  --keepalive S           idle mode: seconds between client keep-alives (default 60, 0 none)\n";

// Thrown only for command-line problems, so main can tell them apart from other Poco exceptions:
// these exit with 2 and the usage text, the others exit with 1.
struct UsageError : Poco::InvalidArgumentException {
    using Poco::InvalidArgumentException::InvalidArgumentException;
};

// Accepts a 64-bit whole number inside [low, high], both ends included; anything unparsable or out
// of range becomes a UsageError naming the option, e.g. --clients 0 fails against 1 to 5000.
int64_t integer(const std::string& option, const std::string& text, int64_t low, int64_t high)
{
    Poco::Int64 value = 0;
    if (!Poco::NumberParser::tryParse64(text, value) || value < low || value > high)
        throw UsageError(option + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not \"" + text + "\"");
    return value;
}

double number(const std::string& option, const std::string& text, double low, double high)
{
    double value = 0;
    // Written as !(value >= low) rather than value < low, so that a NaN, which fails every
    // comparison, is rejected too.
    if (!Poco::NumberParser::tryParseFloat(text, value) || !(value >= low) || !(value <= high))
        throw UsageError(option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
                         text + "\"");
    return value;
}

// Walks argv once with options in any order, a repeated option overwriting the earlier one; rules
// that tie options together are checked only after the loop, since the options they depend on may
// come later.
LoadOptions parse(int argc, char** argv)
{
    LoadOptions o;
    bool portGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument as this option's value by advancing i, so the loop does not read
        // it again as an option; an option at the end of argv with no value is a usage error.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--port") {
            o.port = static_cast<unsigned short>(integer(option, value(), 1, 65535));
            portGiven = true;
        } else if (option == "--clients") {
            o.clients = static_cast<int>(integer(option, value(), 1, 5000));
        } else if (option == "--seconds") {
            o.seconds = number(option, value(), 0.1, 3600);
            // Records that --seconds was given explicitly, which the default value alone cannot
            // show.
            o.secondsGiven = true;
        } else if (option == "--requests") {
            o.requests = integer(option, value(), 1, 100000000);
        } else if (option == "--warmup") {
            o.warmup = static_cast<int>(integer(option, value(), 0, 1000000));
        } else if (option == "--mode") {
            o.mode = value();
            if (o.mode != "hash" && o.mode != "action" && o.mode != "http" && o.mode != "echo" && o.mode != "idle")
                throw UsageError("--mode is hash, action, http, echo or idle, not \"" + o.mode + "\"");
        } else if (option == "--http-port") {
            o.httpPort = static_cast<unsigned short>(integer(option, value(), 1, 65535));
        } else if (option == "--remote") {
            o.remote = value();
        } else if (option == "--password") {
            o.password = value();
        } else if (option == "--user") {
            o.user = value();
        } else if (option == "--marker") {
            o.marker = static_cast<uint8_t>(integer(option, value(), 0, 2));
        } else if (option == "--echo-server") {
            o.echoServer = true;
        } else if (option == "--compare") {
            o.compare = true;
        } else if (option == "--server-pid") {
            o.serverPid = static_cast<int>(integer(option, value(), 1, 1 << 30));
        } else if (option == "--keepalive") {
            o.keepAliveSeconds = number(option, value(), 0, 3600);
        } else if (option == "--help" || option == "-h") {
            std::fputs(usage, stdout);
            // Exits with 0 at once, skipping the checks after the loop, so --help works without
            // --port.
            std::exit(0);
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    // --port may be left out only when nothing uses the server's TCP port: echo mode with its own
    // echo server, or http mode without --compare, which talks only to --http-port.
    if (!portGiven && !(o.mode == "echo" && o.echoServer) && !(o.mode == "http" && !o.compare))
        throw UsageError("--port is needed (the server's TCP port)");
    if (o.compare && o.mode != "hash" && o.mode != "action" && o.mode != "http")
        throw UsageError("--compare goes with --mode hash, action or http");
    if (o.mode == "http" && o.httpPort == 0)
        throw UsageError("--mode http needs --http-port");
    // --compare starts an echo server of its own, so --echo-server is allowed only in echo mode.
    if (o.echoServer && o.mode != "echo")
        throw UsageError("--echo-server goes with --mode echo (--compare starts its own)");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    LoadOptions options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& e) {
        // Usage errors exit with 2, printing the message followed by the usage text; failures
        // during a run exit with 1.
        std::fprintf(stderr, "quenlor_load: %s\n%s", e.message().c_str(), usage);
        return 2;
    }
    // Each client holds a socket, so the soft open-file limit is raised first; the warning leaves
    // 64 files beyond the client count, e.g. 1000 clients warn when fewer than 1064 files are
    // allowed.
    const uint64_t files = raiseOpenFileLimit();
    if (files < static_cast<uint64_t>(options.clients) + 64)
        std::fprintf(stderr, "quenlor_load: only %llu open files allowed; some of the %d clients may fail\n",
                     static_cast<unsigned long long>(files), options.clients);

    try {
        // Idle mode holds connections rather than timing round trips, so it skips the header and
        // the figures below and returns runIdle's own exit code.
        if (options.mode == "idle")
            return runIdle(options);

        char span[64];
        // The header names the per-client request count when one was given, else the time.
        if (options.requests > 0)
            std::snprintf(span, sizeof span, "%lld round trips per client", static_cast<long long>(options.requests));
        else
            std::snprintf(span, sizeof span, "%.1f s", options.seconds);
        std::printf("quenlor_load: mode %s  clients %d  %s  warm-up %d per client  request body %zu bytes (marker %d)\n",
                    options.mode.c_str(), options.clients, span, options.warmup, requestBodySize(options),
                    options.marker);
        // Flushed so the header appears before the runs start, even when stdout goes to a pipe.
        std::fflush(stdout);
        bool failed = false;
        if (options.mode == "echo") {
            std::unique_ptr<EchoServer> echo;
            // Without --echo-server the target is an outside echo server at --port; the unique_ptr
            // keeps an in-process one alive for the whole run.
            if (options.echoServer)
                echo = std::make_unique<EchoServer>();
            const RunFigures floor = runEcho(options, echo ? echo->port() : options.port);
            printFigures(floor);
            // A run fails when any round trip had an error or none completed.
            failed = floor.errors > 0 || floor.roundTrips == 0;
        } else if (options.mode == "http") {
            // The floor: TCP clients running the same actions against the same server.
            RunFigures floor;
            if (options.compare) {
                // The comparison run copies every option but runs as TCP action clients against
                // --port, so only the transport differs from the http run.
                LoadOptions tcp = options;
                tcp.mode = "action";
                floor = runAction(tcp, options.port);
                printFigures(floor);
                failed = floor.errors > 0;
            }
            const RunFigures http = runHttpAction(options, options.httpPort);
            printFigures(http);
            if (options.compare)
                printRatios(http, floor);
            failed = failed || http.errors > 0 || http.roundTrips == 0;
        } else {
            RunFigures floor;
            if (options.compare) {
                // This echo server is destroyed at the end of the block, before the measured run
                // starts.
                EchoServer echo;
                floor = runEcho(options, echo.port());
                printFigures(floor);
                failed = floor.errors > 0;
            }
            // Hash and action modes differ only in which run is measured; the echo floor and the
            // ratio printing are the same for both.
            const RunFigures hash = options.mode == "action" ? runAction(options, options.port) : runHash(options, options.port);
            printFigures(hash);
            if (options.compare)
                printRatios(hash, floor);
            failed = failed || hash.errors > 0 || hash.roundTrips == 0;
        }
        // Exits with 1 when any run failed, else 0; a Poco exception thrown by any run also ends
        // in 1.
        return failed ? 1 : 0;
    } catch (const Poco::Exception& e) {
        std::fprintf(stderr, "quenlor_load: %s\n", e.displayText().c_str());
        return 1;
    }
}
