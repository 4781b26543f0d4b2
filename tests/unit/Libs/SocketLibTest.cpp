// The socket library against servers on loopback, through a real Agent and its event loop: every
// callback runs on the event-loop thread, data arrives whole and in order, failures reach onerror, and
// an instance that stops takes its sockets (and their thread) with it.

#include "LibFixture.h"

#include "Libs/LibAgent.h"
#include "Libs/socket/LibSocket.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "support/RunningServer.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>

#include <gmock/gmock.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

namespace Quenlor::Test {
namespace {

using ::testing::HasSubstr;

// Script the Sockets remote runs; each action is started by act() with the test's values as
// arguments. watch logs every close and error prefixed with the socket's name, so waitFor can
// match on a prefix, and stores the socket in the global sockets table so the script keeps a
// reference to it. megabyte builds 131072 pieces of eight hex digits, 8 × 131072 = 1048576 bytes.
// echo queues its first 1000 bytes as a string before the connect completes and the rest as a
// buffer from onconnect, so the echo only matches if the queued write goes out first.
const char* SOCKET_SCRIPT = R"lua(
local function say(...) libs.log.info(table.concat({...}, " ")) end
sockets = {}

local function watch(s, name)
  s:onclose(function() say(name, "closed", tostring(s:connected())) end)
  s:onerror(function(message) say(name, "error", message) end)
  sockets[#sockets + 1] = s
  return s
end

-- 1 MiB of numbered pieces, so any loss or reordering shows.
local function megabyte()
  local pieces = {}
  for i = 0, 131071 do pieces[#pieces + 1] = string.format("%08x", i) end
  return table.concat(pieces)
end

actions.echo = function(port)
  local sent = megabyte()
  local got, chunks, total = {}, 0, 0
  local s = watch(libs.socket.new("tcp"), "echo")
  s:onconnect(function()
    say("echo connected", tostring(s:connected()))
    s:write(libs.buffer.new(sent:sub(1001)))
  end)
  s:ondata(function(data)
    chunks = chunks + 1
    got[#got + 1] = data
    total = total + #data
    if total >= #sent then
      say(table.concat(got) == sent and "echo same" or "echo different", tostring(chunks > 1))
      s:close()
    end
  end)
  s:connect("127.0.0.1", port, 2000)
  -- Written while still connecting: goes out first, once connected.
  s:write(sent:sub(1, 1000))
end

actions.greet = function(port)
  local s = watch(libs.socket.new(), "greet")
  s:ondata(function(data) say("greet data", data:readline()) end, "buffer")
  s:connect("localhost", port)
end

actions.connectto = function(port, timeout)
  local s = watch(libs.socket.new("tcp"), "attempt")
  s:onconnect(function() say("attempt connected") end)
  s:connect("127.0.0.1", port, timeout)
end

actions.udp = function(port)
  local s = watch(libs.socket.new("udp"), "udp")
  s:onconnect(function() s:write("ping 1") s:write("ping 2") end)
  s:ondata(function(data) say("udp data", data) end)
  s:connect("127.0.0.1", port)
end

actions.many = function(port)
  for i = 1, 3 do
    local s = watch(libs.socket.new(), "many")
    s:onconnect(function() say("many connected") end)
    s:connect("127.0.0.1", port)
  end
end

actions.probe = function() say("probe") end
)lua";

// A TCP server on loopback that serves every connection on a thread of its own.
class LoopbackServer {
public:
    using Serve = std::function<void(Poco::Net::StreamSocket&, const std::atomic<bool>& stopping)>;

    // Binding to port 0 lets the system choose a free loopback port, which port() reads back from
    // the bound address. backlog bounds the queue of connections not yet accepted; the timeout
    // test sets it to 0.
    explicit LoopbackServer(Serve serve, int backlog = 64)
        : _listener(Poco::Net::SocketAddress("127.0.0.1", 0), backlog), _serve(std::move(serve)) {
        // Without a serve function no thread accepts, so connections stay in the listener's queue
        // instead of being answered.
        if (_serve) _acceptor = std::thread([this] { acceptLoop(); });
    }
    // Shutdown runs in a fixed order: flag stopping, wake and join the acceptor, join the peer
    // threads, then close the listener. Joining the acceptor first means no thread is appended to
    // _peers while the loop below walks it.
    ~LoopbackServer() {
        // Set before the wake-up connection so acceptLoop returns on it instead of serving it.
        _stopping = true;
        if (_acceptor.joinable()) {
            // The acceptor waits in accept (a poll would hold a descriptor of its own): a last connection ends it.
            try {
                // The temporary connects and is destroyed at once; its only purpose is to make
                // acceptConnection return in the acceptor thread.
                Poco::Net::StreamSocket last(Poco::Net::SocketAddress("127.0.0.1", port()));
            } catch (const Poco::Exception&) {
            }
            _acceptor.join();
        }
        // Peers running echo leave once their 50 ms receive timeout lets them see the flag.
        for (auto& peer : _peers) peer.join();
        _listener.close();
    }

    unsigned short port() const { return _listener.address().port(); }

    // Echoes everything until the peer closes.
    static void echo(Poco::Net::StreamSocket& socket, const std::atomic<bool>& stopping) {
        char buffer[16384];
        // The receive timeout makes receiveBytes return regularly, so the loop notices stopping
        // even while the peer is silent.
        socket.setReceiveTimeout(Poco::Timespan(0, 50000));
        while (!stopping) {
            int received = 0;
            try {
                received = socket.receiveBytes(buffer, sizeof buffer);
            } catch (const Poco::TimeoutException&) {
                // A timeout only means nothing arrived yet; loop to recheck stopping.
                continue;
            } catch (const Poco::Exception&) {
                return;
            }
            // Zero bytes means the peer closed its side; returning lets the peer thread close the
            // socket.
            if (received <= 0) return;
            // sendBytes may send less than asked, so keep sending from the offset until the whole
            // received block went back.
            for (int sent = 0; sent < received;) sent += socket.sendBytes(buffer + sent, received - sent);
        }
    }

private:
    // Runs on _acceptor and blocks in acceptConnection; once _stopping is set, the next accepted
    // connection, the destructor's wake-up, ends the loop unserved.
    void acceptLoop() {
        for (;;) {
            Poco::Net::StreamSocket accepted = _listener.acceptConnection();
            if (_stopping) return;
            // Kept here until every peer thread ended, so no socket is let go on two threads.
            Poco::Net::StreamSocket* peer = &_sockets.emplace_back(std::move(accepted));
            _peers.emplace_back([this, peer] {
                _serve(*peer, _stopping);
                peer->close();
            });
        }
    }

    Poco::Net::ServerSocket _listener;
    Serve _serve;
    std::atomic<bool> _stopping{false};
    std::thread _acceptor;
    // Holds every accepted socket; only the acceptor thread adds to it, and its elements are
    // destroyed only with the server, after all peers were joined.
    std::deque<Poco::Net::StreamSocket> _sockets;
    std::vector<std::thread> _peers;
};

// Counts the entries of /proc/self/fd, the process's open file descriptors on Linux. Counting is
// done the same way each call, so the difference of two counts shows descriptors opened or closed
// in between.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for (Poco::DirectoryIterator it(std::string("/proc/self/fd")), end; it != end; ++it) ++count;
    return count;
}

// Each test gets a Server whose registry holds one remote running SOCKET_SCRIPT, with one loaded
// instance on the agent's event loop. Actions are posted with act and results are read back from
// the script's log lines.
class SocketLib : public ::testing::Test {
protected:
    static constexpr const char* remoteId = "Test.Sockets";

    void SetUp() override {
        folder.write("remote.lua", SOCKET_SCRIPT);
        server = std::make_unique<Server>(nullptr, config);
        RemotePtr remote = makeRemote(remoteId, "Sockets");
        remote->meta.remote = folder.file("remote.lua");
        remote->meta.settings = folder.file("settings.prop");
        remote->factory = std::make_shared<LuaFactory>(remote->meta.remote);
        server->registry().put(remote);
        server->agent().start();
        // A fresh UUID per test names the instance that load and action address.
        target = AgentTarget{Poco::UUIDGenerator::defaultGenerator().createOne(), remoteId, std::string()};
        server->agent().load(target);
        // The probe is answered only once the instance has loaded the script; clearing the log
        // afterwards leaves each test with only the lines its own actions produce.
        act("probe");
        ASSERT_TRUE(waitFor("probe"));
        log.channel().clear();
    }

    void TearDown() override {
        // The agent stops before the server is destroyed, ending the event loop that runs script
        // callbacks.
        server->agent().stop();
        server.reset();
    }

    void act(const std::string& name, const std::vector<std::string>& values = {}) {
        server->agent().action(target, LibAgent::makeAction(name, std::string(), values));
    }

    // True once a script line starting with text was logged (gives up after ten seconds).
    bool waitFor(const std::string& text, std::size_t count = 1) {
        // 2000 polls of 5 ms give the ten seconds.
        for (int i = 0; i < 2000; ++i) {
            if (linesStartingWith(text) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::size_t linesStartingWith(const std::string& text) const {
        std::size_t count = 0;
        for (const std::string& line : log.texts())
            if (line.rfind(text, 0) == 0) ++count;
        return count;
    }

    // Every line the scripts logged, each checked to come from the event loop.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const Poco::Message& message : log.channel().messages()) {
            // Every callback must run on the thread named EventLoop; a line logged on any other
            // thread fails the test here.
            EXPECT_EQ(message.getThread(), "EventLoop") << message.getText();
            out.push_back(message.getText());
        }
        return out;
    }

    // libs.log writes with source LibLog, so this captures the script's say output.
    LogCapture log{"LibLog"};
    TempDir folder;
    EngineConfig2 config;
    std::unique_ptr<Server> server;
    AgentTarget target;
};

TEST_F(SocketLib, echoesAMebibyteInOrderAndClosesWhenAsked) {
    // The expected lines show that connected() is true inside onconnect, that the data came in
    // more than one chunk yet joined equal to what was sent, and that after s:close() onclose
    // still fires with connected() false.
    LoopbackServer echo(&LoopbackServer::echo);
    act("echo", {std::to_string(echo.port())});
    ASSERT_TRUE(waitFor("echo closed"));
    EXPECT_THAT(lines(), ::testing::ElementsAre("echo connected true", "echo same true", "echo closed false"));
}

TEST_F(SocketLib, onCloseWhenThePeerClosesAndDataAsBuffers) {
    // The greeter sends one line and shuts down its sending side, which the client sees as the
    // peer closing.
    LoopbackServer greeter([](Poco::Net::StreamSocket& socket, const std::atomic<bool>&) {
        socket.sendBytes("bye\r\n", 5);
        socket.shutdownSend();
    });
    // ondata was registered with the buffer form, so readline yields the line without its CR LF;
    // the peer's close then reaches onclose.
    act("greet", {std::to_string(greeter.port())});
    ASSERT_TRUE(waitFor("greet closed"));
    EXPECT_THAT(lines(), ::testing::ElementsAre("greet data bye", "greet closed false"));
}

TEST_F(SocketLib, aRefusedPortIsAnErrorWithoutClose) {
    unsigned short port = 0;
    {
        // A port that was just free: nothing listens there any more.
        Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = listener.address().port();
    }
    // The 2000 ms timeout leaves room, so the failure reported is the refusal and not a timeout.
    act("connectto", {std::to_string(port), "2000"});
    ASSERT_TRUE(waitFor("attempt error"));
    // Waiting for the probe gives any pending close a chance to be logged; the size check then
    // shows that only the error was reported.
    act("probe");
    ASSERT_TRUE(waitFor("probe"));
    const auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    // The message names host and port and ends with the system's reason for the failure.
    EXPECT_EQ(got[0], "attempt error cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    EXPECT_EQ(got[1], "probe");
}

TEST_F(SocketLib, aConnectThatIsNeverAnsweredTimesOut) {
    // A listener with a full accept queue leaves further connects unanswered.
    LoopbackServer silent(nullptr, 0);
    // filler is never accepted and stays in the queue, keeping it full for the script's connect.
    Poco::Net::StreamSocket filler(Poco::Net::SocketAddress("127.0.0.1", silent.port()));
    act("connectto", {std::to_string(silent.port()), "300"});
    ASSERT_TRUE(waitFor("attempt error"));
    act("probe");
    ASSERT_TRUE(waitFor("probe"));
    EXPECT_THAT(lines(), ::testing::ElementsAre("attempt error cannot connect to 127.0.0.1:" + std::to_string(silent.port()) +
                                                    ": timed out after 300 ms",
                                                "probe"));
}

TEST_F(SocketLib, udpDatagramsBothWays) {
    Poco::Net::DatagramSocket peer(Poco::Net::SocketAddress("127.0.0.1", 0), false);
    // The peer answers two datagrams, each with "pong" in place of the first four bytes: "ping 1"
    // becomes "pong" + " 1" = "pong 1".
    std::thread answer([&peer] {
        char buffer[256];
        peer.setReceiveTimeout(Poco::Timespan(5, 0));
        for (int i = 0; i < 2; ++i) {
            Poco::Net::SocketAddress from;
            const int n = peer.receiveFrom(buffer, sizeof buffer, from);
            const std::string reply = "pong" + std::string(buffer, static_cast<std::size_t>(n)).substr(4);
            peer.sendTo(reply.data(), static_cast<int>(reply.size()), from);
        }
    });
    act("udp", {std::to_string(peer.address().port())});
    const bool answered = waitFor("udp data", 2);
    // The thread is joined before any ASSERT can return from the test, since destroying a joinable
    // std::thread terminates the program.
    answer.join();
    ASSERT_TRUE(answered);
    // Both replies arrive, in the order sent, each logged by ondata.
    EXPECT_THAT(lines(), ::testing::ElementsAre("udp data pong 1", "udp data pong 2"));
}

TEST_F(SocketLib, aStoppedInstanceLeavesNoDescriptorOpen) {
    LoopbackServer echo(&LoopbackServer::echo);
    // Counted after the echo server is listening, so only the script's sockets and their accepted
    // peers differ from before.
    const std::size_t before = openDescriptors();
    act("many", {std::to_string(echo.port())});
    ASSERT_TRUE(waitFor("many connected", 3));
    EXPECT_GE(openDescriptors(), before + 6);   // both ends of three connections, and more
    // Stopping the remote ends the instance; its sockets must close without any script callback
    // being called.
    server->agent().stopRemote(remoteId);
    std::size_t after = 0;
    // Polls up to 400 × 10 ms = 4 s for the count to return to before, since descriptors may close
    // after stopRemote returns.
    for (int i = 0; i < 400 && (after = openDescriptors()) != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(after, before);
    // The instance ended: nothing was announced to a script that is gone.
    EXPECT_EQ(linesStartingWith("many closed"), 0u);
}

// What needs no peer: the API's own errors, on a plain script state.
using SocketApi = LibFixture;

// A plain script state with no peer: each case checks an argument error, a return value or the
// socket's metatable, and pcall with select(2, ...) yields only the error message.
TEST_F(SocketApi, errorsAndState) {
    ASSERT_EQ(run("s = libs.socket.new()"), "nil");
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"type(s)", "userdata"},
        {"s:connected()", "false"},
        {"select(2, pcall(s.write, s, 'x'))", "Illegal state: socket is not connected"},
        {"select(2, pcall(libs.socket.new, 'sctp'))", "bad argument #1 to '?' (socket kind must be \"tcp\" or \"udp\")"},
        {"select(2, pcall(s.connect, s, '127.0.0.1', 0))", "bad argument #3 to '?' (port must be 1 to 65535)"},
        {"select(2, pcall(s.connect, s, '', 80))", "bad argument #2 to '?' (host must not be empty)"},
        {"select(2, pcall(s.ondata, s, 42))", "bad argument #2 to '?' (function expected, got number)"},
        {"select(2, pcall(s.ondata, s, print, 'table'))", "bad argument #3 to '?' (data form must be \"string\" or \"buffer\")"},
        {"s:ondata(print) == s", "true"},
        {"s:ondata(nil) == s", "true"},
        {"type(getmetatable(s).onconnect)", "function"},
        {"getmetatable(s).__gc", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;

    // Closing a socket that never connected makes it closed for good.
    ASSERT_EQ(run("s:close()"), "nil");
    EXPECT_EQ(eval("select(2, pcall(s.connect, s, '127.0.0.1', 9))"), "Illegal state: socket is closed; make a new one with socket.new");
    EXPECT_EQ(eval("select(2, pcall(s.write, s, 'x'))"), "Illegal state: socket is closed");
    // Its callback was released, and one set on the closed socket is released at once.
    EXPECT_EQ(agent->cancelled().size(), 1u);
    ASSERT_EQ(run("s:onclose(print)"), "nil");
    EXPECT_EQ(agent->cancelled().size(), 2u);
    // No socket stays counted as open once it was closed.
    EXPECT_EQ(context->libs().socket().openCount(), 0u);
}

// s is local to the chunk, so once the chunk returns the socket is unreachable; the two full
// collections give the collector the chance to finalise it.
TEST_F(SocketApi, aSocketTheScriptDropsIsClosed) {
    LoopbackServer echo(&LoopbackServer::echo);
    ASSERT_EQ(run("local s = libs.socket.new(); s:connect('127.0.0.1', " + std::to_string(echo.port()) + ")"), "nil");
    EXPECT_EQ(context->libs().socket().openCount(), 1u);
    ASSERT_EQ(run("collectgarbage(); collectgarbage()"), "nil");
    // Polled for up to 200 × 5 ms = 1 s, since the count may fall only after the close completes.
    for (int i = 0; i < 200 && context->libs().socket().openCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(context->libs().socket().openCount(), 0u);
}

} // namespace
} // namespace Quenlor::Test
