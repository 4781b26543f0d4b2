// Bad and abandoned browsers leave the HTTP interface answering a good one at once, and what they
// left behind goes once the dead-connection rule (on the server's clock) has removed them.

#include "Interface/HTTP/HTTPInterface.h"
#include "Server/Manager.h"
#include "support/HttpTestClient.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

long residentKilobytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

bool eventually(const std::function<bool()>& f, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (f()) return true;
        Poco::Thread::sleep(10);
    }
    return f();
}

} // namespace

TEST(HTTPRobustness, BadAndAbandonedBrowsersLeaveTheServerAnswering) {
    TempDir manager;
    manager.write("client.html", "client");
    RunningServer s(R"({"manager":{"path":")" + manager.path() + R"(/"}})", true, true);
    HTTPInterface& iface = s.server->manager().http();
    HttpTestClient http(s.httpPort);
    // Warm up once so the first figure already holds the server's threads and buffers.
    http.get("/client/");
    const long before = residentKilobytes();

    // Malformed request lines get 400, a closed connection, or (where the parser is lenient) an
    // ordinary page; never a crash.
    for (const char* bytes : {"GARBAGE\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/9.9 extra\r\n\r\n", "\x01\x02\x03\xff\r\n\r\n",
                              "GET /client/ HTTP/1.1\r\nNoColonHere\r\n\r\n"}) {
        const HttpAnswer a = http.raw(bytes, 3000);
        EXPECT_TRUE(a.status == 0 || a.status == 400 || a.status == 404 || a.status == 200) << bytes << " " << a.status;
    }
    // A header block over 64 KiB is refused.
    HttpRequest big{"GET", "/client/", "", {}};
    for (int i = 0; i < 10; ++i) big.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(7000, 'x'));
    const HttpAnswer refused = http.request(big);
    EXPECT_TRUE(refused.status == 431 || refused.status == 400) << refused.status;

    // 100 malformed packet bodies for a live connection.
    const std::string id = http.connect();
    for (int i = 0; i < 100; ++i) {
        const std::string body = i % 2 ? std::string(static_cast<std::size_t>(i * 37), '{') : "{\"Action\":[" + std::to_string(i);
        const HttpAnswer a = http.packet(id, body);
        EXPECT_TRUE(a.status == 200 || a.status == 0) << i;
    }
    // 200 browsers that connect and never say goodbye.
    for (int i = 0; i < 200; ++i) http.connect();
    EXPECT_EQ(iface.connectionCount(), 201u);
    // 50 long polls waiting at once (from a few of them).
    std::vector<Poco::Net::StreamSocket> polls;
    for (int i = 0; i < 50; ++i) polls.push_back(http.begin(HttpRequest{"GET", "/client/event", "", {{"OV-Connection-ID", id}}}));
    ASSERT_TRUE(eventually([&] { return iface.parkedPolls() == 50; }));

    // A good browser is served while all of that waits: no pool thread is held by the polls.
    const std::string good = http.connect();
    const HttpAnswer hello = http.packet(good, R"({"Action":0,"Version":10,"Source":"Good"})");
    EXPECT_EQ(hello.status, 200);
    EXPECT_NE(hello.body.find("\"Session\""), std::string::npos);
    EXPECT_EQ(iface.parkedPolls(), 50u);

    // Silence for two minutes on the server's clock: the timer removes every connection, the
    // waiting polls end, nothing stays queued.
    s.clock->advanceSeconds(121);
    s.server->manager().onTimer();
    EXPECT_EQ(s.server->manager().numConnections(), 0);
    EXPECT_EQ(iface.connectionCount(), 0u);
    for (auto& poll : polls) {
        const HttpAnswer a = HttpTestClient::finish(poll, 5000);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "[]\n");
    }
    EXPECT_TRUE(eventually([&] { return iface.parkedPolls() == 0; }));
    EXPECT_EQ(iface.queuedMessages(), 0u);
    // And the server still answers a new browser.
    const std::string again = http.connect();
    EXPECT_EQ(http.packet(again, R"({"Action":0,"Version":10,"Source":"Again"})").status, 200);
    const long after = residentKilobytes();
    // Memory is back near where it started (allocator slack allowed). Sanitizer builds keep freed
    // memory and shadow memory of their own, so there the figure says nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after - before, 16 * 1024) << "before " << before << " kB, after " << after << " kB";
#else
    (void)before;
    (void)after;
#endif
}
