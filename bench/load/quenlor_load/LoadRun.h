#pragma once
// The load runs: many clients doing round trips against the server (combined-hash requests) or
// against the echo floor, and idle authenticated connections held open.

#include <cstdint>
#include <functional>
#include <string>

namespace Quenlor::Load {

struct LoadOptions {
    unsigned short port = 0;     // the server's TCP port
    int clients = 1;
    double seconds = 5;          // measuring time (with requests: the time limit)
    bool secondsGiven = false;
    int64_t requests = 0;        // per client; 0: as many as fit in seconds
    int warmup = 20;             // round trips per client before measuring
    std::string mode = "hash";   // hash, action, http, echo or idle
    unsigned short httpPort = 0; // http: the server's HTTP port
    std::string remote = "Bench.Action";   // action: the remote whose action "set" sets a label
    std::string password;
    std::string user;
    uint8_t marker = 0;          // marker of the measured requests
    bool echoServer = false;
    bool compare = false;
    int serverPid = 0;
    double keepAliveSeconds = 60;   // idle: how often each client says it is alive (0: never)
};

struct RunFigures {
    std::string label;
    int clients = 0;
    int connected = 0;           // clients that got through connecting (and authenticating)
    uint64_t roundTrips = 0;
    uint64_t errors = 0;
    std::string firstError;
    double seconds = 0;
    double p50Us = 0;
    double p99Us = 0;
    double maxUs = 0;
    double perSecond = 0;
};

// Combined-hash requests, one outstanding per client, each client hand-shaken and authenticated.
RunFigures runHash(const LoadOptions& options, unsigned short port);
// Actions ("set" with a counter) on a loaded remote, each timed until the update it pushes arrives.
RunFigures runAction(const LoadOptions& options, unsigned short port);
// Frames of the measured request's size sent to an echo server and waited for back.
RunFigures runEcho(const LoadOptions& options, unsigned short port);
// The size of the measured request's body as the clients send it (the mode's request).
std::size_t requestBodySize(const LoadOptions& options);
std::size_t hashRequestBodySize(uint8_t marker);

// Holds authenticated idle connections and prints the server's memory and CPU figures.
// Returns the exit code.
int runIdle(const LoadOptions& options);

// Runs one client per thread through setup and its round trips (the modes share it).
using RoundTrip = std::function<void()>;
using ClientSetup = std::function<RoundTrip(int index)>;
RunFigures runClients(const std::string& label, const LoadOptions& options, const ClientSetup& setup);

void printFigures(const RunFigures& figures);
void printRatios(const RunFigures& measured, const RunFigures& floor);

} // namespace Quenlor::Load
