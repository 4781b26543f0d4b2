/*
 * Runs the load modes and works out their figures. runClients starts one thread per client; each
 * thread runs its mode's setup, reports to Shared whether it got through, and waits for the go
 * signal. The main thread gives the go once every client has settled, or after setupLimitSeconds,
 * and sets one deadline for all of them. Each thread then does its warm-up and timed round trips,
 * and the main thread merges and sorts the samples into percentiles. runAction, runHash and
 * runEcho each supply a setup and a round trip, while runIdle holds connections without round
 * trips and reads the server process's memory and CPU.
 */
#include "LoadRun.h"

#include "ProcessUsage.h"
#include "support/TestClient.h"

#include "Protocol/Codes.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quenlor::Load {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds every wait for an answer: authentication, load, each round trip and each echo. Several
// error texts below spell it out as "5 s".
constexpr int requestTimeoutMs = 5000;
// Bounds runClients' wait for clients to settle and runIdle's connecting loop; runIdle's message
// quotes the figure as 120 s.
constexpr double setupLimitSeconds = 120;

// The index goes into the source text, so each client's request names its own client.
Packet hashRequest(int index)
{
    Packet p;
    p.action.set(toByte(ActionCode::CombinedHash));
    p.source.set("quenlor_load " + std::to_string(index));
    return p;
}

// A Run packet for the remote with the action "set" and a single KeyValue, of which only the value
// is set.
Packet actionRequest(int index, const std::string& remote, const std::string& value)
{
    Packet p;
    p.action.set(toByte(ActionCode::Run));
    p.source.set("quenlor_load " + std::to_string(index));
    p.id.set(remote);
    Action& a = p.run.mutate();
    a.name.set("set");
    KeyValue kv;
    kv.value.set(value);
    a.extras.mutate().values.mutate().push_back(kv);
    return p;
}

// The body the measured mode sends (the echo floor sends frames of the same size).
std::string measuredBody(const LoadOptions& options, int index)
{
    // Mode "action" encodes the nine-digit placeholder, the same width as the real counter, so the
    // size matches. Every other mode uses the hash request.
    const Packet p = options.mode == "action" ? actionRequest(index, options.remote, "000000000") : hashRequest(index);
    return Quenlor::Test::encodeClientBody(p, options.marker, "key", ConnectionId());
}

// Expects samples sorted ascending, in nanoseconds, and returns microseconds.
double percentile(const std::vector<int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
    // The rank is clamped to 1..size. Example: three samples at 0.5 give 1.5 + 0.999999, truncated
    // to 2, so the middle sample sorted[1]. A fraction of 0 gives rank 0, which is raised to 1.
    rank = std::min(std::max<std::size_t>(rank, 1), sorted.size());
    return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

// A single mutex guards every field. settled and connected grow during setup; start, deadline and
// go are written once by runClients before any client measures; samples and lastEnd are merged as
// each thread ends.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int settled = 0;   // clients done connecting, with or without success
    bool go = false;
    Clock::time_point start;
    Clock::time_point deadline;
    std::vector<int64_t> samples;   // round trips in nanoseconds
    uint64_t errors = 0;
    std::string firstError;
    int connected = 0;
    Clock::time_point lastEnd;
};

// Counts every error but keeps only the first one's text, for the report.
void recordError(Shared& shared, const std::string& text)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.errors++ == 0)
        shared.firstError = text;
}

void clientThread(Shared& shared, const LoadOptions& options, const ClientSetup& setup, int index)
{
    // Stays empty when setup threw. The thread still settles, but it then returns without
    // measuring.
    RoundTrip roundTrip;
    try {
        roundTrip = setup(index);
    } catch (const Poco::Exception& e) {
        recordError(shared, e.displayText());
    } catch (const std::exception& e) {
        recordError(shared, e.what());
    }
    {
        // A failed client counts as settled too, so runClients' wait ends even when clients fail.
        // Waiting for go here means the deadline has been set before any thread reads it.
        std::unique_lock<std::mutex> lock(shared.mutex);
        ++shared.settled;
        if (roundTrip)
            ++shared.connected;
        shared.changed.notify_all();
        shared.changed.wait(lock, [&] { return shared.go; });
    }
    if (!roundTrip)
        return;

    std::vector<int64_t> samples;
    // With no request count, reserves 65536 samples to start.
    samples.reserve(options.requests > 0 ? static_cast<std::size_t>(options.requests) : 1 << 16);
    try {
        // The warm-up is not timed, but it still stops at the deadline.
        for (int i = 0; i < options.warmup && Clock::now() < shared.deadline; ++i)
            roundTrip();
        // A request count of 0 means the loop runs until the deadline.
        for (int64_t done = 0; options.requests == 0 || done < options.requests; ++done) {
            const auto t0 = Clock::now();
            // The deadline is checked before each round trip, so one started just before it may
            // end after it; lastEnd records the real end.
            if (t0 >= shared.deadline)
                break;
            roundTrip();
            samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
        }
    } catch (const Poco::Exception& e) {
        recordError(shared, e.displayText());
    } catch (const std::exception& e) {
        recordError(shared, e.what());
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.samples.insert(shared.samples.end(), samples.begin(), samples.end());
    // The latest end of any client closes the window used for seconds and perSecond.
    shared.lastEnd = std::max(shared.lastEnd, Clock::now());
}

} // namespace

// Blocks until every client thread has ended, then reports figures for this run under the given
// label.
RunFigures runClients(const std::string& label, const LoadOptions& options, const ClientSetup& setup)
{
    Shared shared;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(options.clients));
    for (int i = 0; i < options.clients; ++i)
        threads.emplace_back(clientThread, std::ref(shared), std::cref(options), std::cref(setup), i);
    {
        // If the limit passes with clients still in setup, the run starts without them. A late
        // client sees go already set and measures until the shared deadline.
        std::unique_lock<std::mutex> lock(shared.mutex);
        // Connection set-up has its own timeouts; this only bounds a run that cannot start.
        shared.changed.wait_for(lock, std::chrono::duration<double>(setupLimitSeconds),
                                [&] { return shared.settled == options.clients; });
        // Warm-up runs inside the measuring window's limit, so a run never outlasts seconds + set-up.
        shared.start = Clock::now();
        // When requests are given without seconds, the run is capped at 600 s; otherwise
        // options.seconds is the limit.
        const double limit = options.requests > 0 && !options.secondsGiven ? 600.0 : options.seconds;
        shared.deadline = shared.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
        // Starting lastEnd at start makes seconds 0 when no client runs, which also makes
        // perSecond 0.
        shared.lastEnd = shared.start;
        shared.go = true;
        shared.changed.notify_all();
    }
    for (auto& t : threads)
        t.join();

    RunFigures f;
    f.label = label;
    f.clients = options.clients;
    f.connected = shared.connected;
    f.errors = shared.errors;
    f.firstError = shared.firstError;
    // Sorting is needed by percentile and by maxUs, which reads the last sample.
    std::sort(shared.samples.begin(), shared.samples.end());
    f.roundTrips = shared.samples.size();
    // The window runs from the go signal, so it includes warm-up. Example: 10000 timed round trips
    // with the last client ending 2.5 s after start give 4000 round trips/s.
    f.seconds = std::chrono::duration<double>(shared.lastEnd - shared.start).count();
    f.p50Us = percentile(shared.samples, 0.50);
    f.p99Us = percentile(shared.samples, 0.99);
    f.maxUs = shared.samples.empty() ? 0 : static_cast<double>(shared.samples.back()) / 1000.0;
    f.perSecond = f.seconds > 0 ? static_cast<double>(f.roundTrips) / f.seconds : 0;
    return f;
}

namespace {

// Hand-shakes and authenticates; throws when the server refuses or does not answer.
void authenticateClient(Quenlor::Test::TestClient& client, const LoadOptions& options, int index)
{
    client.handshake("quenlor_load " + std::to_string(index));
    // A missing answer within requestTimeoutMs becomes a timeout; a Failed security code becomes a
    // refusal.
    auto answer = client.authenticate(options.password, options.user, true, 0, requestTimeoutMs);
    if (!answer)
        throw Poco::TimeoutException("no authentication answer");
    if (answer->security.get() == toByte(SecurityCode::Failed))
        throw Poco::NoPermissionException("authentication refused (check --password / --user)");
}

} // namespace

// Uses options.marker, so it gives the size as the measured clients send it.
std::size_t requestBodySize(const LoadOptions& options) { return measuredBody(options, 0).size(); }

RunFigures runAction(const LoadOptions& options, unsigned short port)
{
    const ClientSetup setup = [&options, port](int index) -> RoundTrip {
        auto client = std::make_shared<Quenlor::Test::TestClient>(port);
        authenticateClient(*client, options, index);
        Packet load;
        load.action.set(toByte(ActionCode::Load));
        load.source.set("quenlor_load " + std::to_string(index));
        load.id.set(options.remote);
        // The load must be answered before any action is timed; no answer means setup fails for
        // this client.
        if (!client->request(load, options.marker, requestTimeoutMs))
            throw Poco::NotFoundException("no load answer for " + options.remote + " (is it installed?)");
        auto counter = std::make_shared<uint64_t>(0);
        const uint8_t marker = options.marker;
        const std::string remote = options.remote;
        // Plain requests are encoded once and only their counter is rewritten, and plain updates
        // are checked for the counter's text without decoding the whole layout: this client then
        // costs about what the echo floor's client costs, so the figures are the server's.
        const std::string placeholder = "000000000";
        // Encoded with marker 0, because the rewritten body is sent only when the marker is 0;
        // other markers re-encode every request.
        auto body = std::make_shared<std::string>(
            Quenlor::Test::encodeClientBody(actionRequest(index, remote, placeholder), 0, "key", ConnectionId()));
        const std::string valueEntry = std::string("\x05Value\0", 7) + placeholder;
        const std::size_t valueAt = body->find(valueEntry);
        if (valueAt == std::string::npos)
            throw Poco::BugcheckException("the action request does not carry its value");
        // The counter starts 7 bytes past the start of the found entry, just after the entry's
        // 7-byte prefix, where the placeholder begins.
        const std::size_t counterAt = valueAt + 7;
        return [client, counter, marker, remote, index, body, counterAt] {
            // A fixed-width counter keeps every request the same size; the update must carry it back.
            char value[16];
            // The modulo keeps nine digits: the billionth request wraps to 000000000, which still
            // fills the placeholder's nine bytes exactly.
            std::snprintf(value, sizeof value, "%09llu", static_cast<unsigned long long>(++*counter % 1000000000ULL));
            // With a marker, the packet is built and encoded again for each request, so the timing
            // then includes encoding.
            if (marker == 0) {
                body->replace(counterAt, 9, value, 9);
                client->sendFrame(*body);
            } else {
                client->sendPacket(actionRequest(index, remote, value), marker);
            }
            // The counter text is framed by the entry prefix and a trailing zero byte, so only a
            // label whose whole text is this value matches.
            const std::string textEntry = std::string("\x05Text\0", 6) + value + std::string(1, '\0');
            for (;;) {
                auto frame = client->receiveFrame(requestTimeoutMs);
                if (!frame)
                    throw Poco::TimeoutException(client->peerClosed() ? "the server closed the connection"
                                                                      : "no update within 5 s (action lost)");
                // Frames whose first byte is 0 are searched as raw bytes; all others are decoded
                // with the client's key.
                if (!frame->empty() && (*frame)[0] == 0) {
                    if (frame->find(textEntry) != std::string::npos)
                        return;
                    continue;   // a keep-alive or another plain packet
                }
                const Packet p = Quenlor::Test::decodeServerBody(*frame, client->key()).packet;
                // Only State packets with a layout count as updates; everything else is skipped
                // while waiting.
                if (p.action.get() != toByte(ActionCode::State) || !p.layout.has())
                    continue;
                const auto& controls = p.layout.get().controls.get();
                // The first control's text must be the current counter; any other value means an
                // update arrived out of order, and an empty control list is reported with empty
                // text.
                if (controls.empty() || controls[0].text.get() != value)
                    throw Poco::DataFormatException("an update out of order: " + (controls.empty() ? std::string() : controls[0].text.get()));
                return;
            }
        };
    };
    return runClients("action", options, setup);
}

// Always uses the hash request, whatever the mode.
std::size_t hashRequestBodySize(uint8_t marker)
{
    return Quenlor::Test::encodeClientBody(hashRequest(0), marker, "key", ConnectionId()).size();
}

RunFigures runHash(const LoadOptions& options, unsigned short port)
{
    const ClientSetup setup = [&options, port](int index) -> RoundTrip {
        auto client = std::make_shared<Quenlor::Test::TestClient>(port);
        authenticateClient(*client, options, index);
        const Packet request = hashRequest(index);
        const uint8_t marker = options.marker;
        return [client, request, marker] {
            auto answer = client->request(request, marker, requestTimeoutMs);
            if (!answer)
                throw Poco::TimeoutException(client->peerClosed() ? "the server closed the connection"
                                                                  : "no combined-hash answer within 5 s");
            // An answer without Hash counts as an error, just like a timeout.
            if (!answer->hash.has())
                throw Poco::DataFormatException("combined-hash answer without Hash");
        };
    };
    return runClients("hash", options, setup);
}

RunFigures runEcho(const LoadOptions& options, unsigned short port)
{
    const ClientSetup setup = [&options, port](int index) -> RoundTrip {
        auto client = std::make_shared<Quenlor::Test::TestClient>(port);
        // Same size as the measured request; the echo server does not read it.
        const std::string body = measuredBody(options, index);
        return [client, body] {
            client->sendFrame(body);
            auto back = client->receiveFrame(requestTimeoutMs);
            if (!back)
                throw Poco::TimeoutException("no echo within 5 s");
            if (*back != body)
                throw Poco::DataFormatException("the echo differs from the frame sent");
        };
    };
    return runClients("echo", options, setup);
}

void printFigures(const RunFigures& f)
{
    std::printf("%-5s clients %d (connected %d)  round trips %llu in %.2f s  p50 %.1f us  p99 %.1f us  max %.1f us  "
                "%.0f round trips/s  errors %llu\n",
                f.label.c_str(), f.clients, f.connected, static_cast<unsigned long long>(f.roundTrips), f.seconds, f.p50Us,
                f.p99Us, f.maxUs, f.perSecond, static_cast<unsigned long long>(f.errors));
    if (f.errors)
        std::printf("      first error: %s\n", f.firstError.c_str());
    std::fflush(stdout);
}

void printRatios(const RunFigures& measured, const RunFigures& floor)
{
    // A floor figure of zero gives a ratio of 0 rather than a division by zero.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("ratio %s / %s: p50 %.2fx  p99 %.2fx  max %.2fx  round trips/s %.2fx\n", measured.label.c_str(),
                floor.label.c_str(), ratio(measured.p50Us, floor.p50Us), ratio(measured.p99Us, floor.p99Us),
                ratio(measured.maxUs, floor.maxUs), ratio(measured.perSecond, floor.perSecond));
    std::fflush(stdout);
}

// Returns 1 when any connection failed, when the server closed any during the idle period, or when
// the pid's figures cannot be read.
int runIdle(const LoadOptions& options)
{
    const int pid = options.serverPid;
    // A pid of 0 skips every memory and CPU reading.
    auto rssBefore = pid ? residentKilobytes(pid) : std::nullopt;
    if (pid && !rssBefore) {
        std::fprintf(stderr, "quenlor_load: cannot read /proc/%d/status (is --server-pid right?)\n", pid);
        return 1;
    }

    std::vector<std::unique_ptr<Quenlor::Test::TestClient>> clients;
    clients.reserve(static_cast<std::size_t>(options.clients));
    uint64_t failures = 0;
    std::string firstError;
    const auto connectStart = Clock::now();
    for (int i = 0; i < options.clients; ++i) {
        // Checked before each connection; once over the limit, every client not yet tried is
        // counted as a failure.
        if (std::chrono::duration<double>(Clock::now() - connectStart).count() > setupLimitSeconds) {
            firstError = firstError.empty() ? "connecting took longer than 120 s" : firstError;
            failures += static_cast<uint64_t>(options.clients - i);
            break;
        }
        try {
            auto client = std::make_unique<Quenlor::Test::TestClient>(options.port);
            authenticateClient(*client, options, i);
            clients.push_back(std::move(client));
        } catch (const Poco::Exception& e) {
            if (failures++ == 0)
                firstError = e.displayText();
        }
    }
    const double connectSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
    std::printf("idle  connections %zu of %d authenticated in %.2f s  failures %llu\n", clients.size(), options.clients,
                connectSeconds, static_cast<unsigned long long>(failures));
    if (failures)
        std::printf("      first error: %s\n", firstError.c_str());
    std::fflush(stdout);

    // Let the server finish what the connecting caused before the idle period starts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Read after the pause, so the connected figure includes work the connecting caused.
    auto rssConnected = pid ? residentKilobytes(pid) : std::nullopt;
    auto cpuStart = pid ? cpuSeconds(pid) : std::nullopt;
    const auto idleStart = Clock::now();
    const auto idleEnd = idleStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    auto nextKeepAlive = idleStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.keepAliveSeconds));
    uint64_t closedByServer = 0;
    while (Clock::now() < idleEnd) {
        // Sleeps in steps of at most 500 ms, so both the end and the keep-alive time are checked
        // often.
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(500), idleEnd - Clock::now()));
        if (options.keepAliveSeconds > 0 && Clock::now() >= nextKeepAlive) {
            Packet keepAlive;
            keepAlive.keepAlive.set(true);
            for (auto& client : clients) {
                try {
                    // Pending frames are drained without waiting. Errors are ignored here, because
                    // a closed peer is counted after the idle period.
                    client->sendPacket(keepAlive);
                    while (client->receive(0)) {
                    }
                } catch (const Poco::Exception&) {
                }
            }
            // Advances by whole periods from the idle start, not from now, so keep-alives do not
            // drift.
            nextKeepAlive += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.keepAliveSeconds));
        }
    }
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    auto cpuEnd = pid ? cpuSeconds(pid) : std::nullopt;
    auto rssHeld = pid ? residentKilobytes(pid) : std::nullopt;
    for (auto& client : clients) {
        try {
            // Errors are ignored; what counts is whether peerClosed reports the server closed the
            // connection.
            client->waitClosed(0);
        } catch (const Poco::Exception&) {
        }
        if (client->peerClosed())
            ++closedByServer;
    }
    std::printf("idle  held %zu connections for %.1f s  closed by the server meanwhile %llu\n", clients.size(), idleSeconds,
                static_cast<unsigned long long>(closedByServer));
    if (!pid) {
        std::printf("      no --server-pid: no memory or CPU figures\n");
        return failures || closedByServer ? 1 : 0;
    }
    if (!rssConnected || !rssHeld || !cpuStart || !cpuEnd) {
        std::fprintf(stderr, "quenlor_load: the server process %d went away\n", pid);
        return 1;
    }
    // Every optional was checked above when a pid is given, so value_or never supplies its 0 here.
    const long long before = rssBefore.value_or(0), connected = rssConnected.value_or(0), held = rssHeld.value_or(0);
    const double cpu = cpuEnd.value_or(0) - cpuStart.value_or(0);
    // With no clients, the divisor is 1, which avoids a division by zero.
    const double n = clients.empty() ? 1.0 : static_cast<double>(clients.size());
    std::printf("server rss  before %lld kB  connected %lld kB  after holding %lld kB\n", before, connected, held);
    // Example: 10000 kB before and 30000 kB connected with 1000 clients gives 20.00 kB per
    // connection.
    std::printf("server rss per connection  %.2f kB connected  %.2f kB after holding\n",
                static_cast<double>(connected - before) / n, static_cast<double>(held - before) / n);
    // Example: 0.150 s of CPU over 60.0 s of idle gives 0.250 % of one core.
    std::printf("server cpu while idle  %.3f s in %.1f s = %.3f %% of one core\n", cpu, idleSeconds,
                idleSeconds > 0 ? cpu / idleSeconds * 100.0 : 0.0);
    std::fflush(stdout);
    return failures || closedByServer ? 1 : 0;
}

} // namespace Quenlor::Load
