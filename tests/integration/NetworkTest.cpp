// The Manager's network inspection: LAN address rule and override, WAN query against a local service.

#include "Server/Manager.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <atomic>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

// Answers every request with a fixed status and body and counts the requests.
class WanService {
public:
    // Binding to port 0 lets the system pick a free port, which url() reads back. _socket is
    // declared before _server, so it exists when _server is built on it. Status and body are set
    // before start(), so no request can see them unset.
    WanService(int status, std::string body)
        : _socket(Poco::Net::SocketAddress("127.0.0.1", 0)),
          _server(new Factory(*this), _socket, new Poco::Net::HTTPServerParams) {
        _status = status;
        _body = std::move(body);
        _server.start();
    }
    ~WanService() { _server.stop(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_socket.address().port()) + "/"; }
    int requests() const { return _requests; }
    std::string lastPath() const { return _lastPath; }

private:
    // Runs on the HTTP server's threads, which is why _requests is atomic while the test thread
    // reads it.
    struct Handler : Poco::Net::HTTPRequestHandler {
        WanService& s;
        explicit Handler(WanService& service) : s(service) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            ++s._requests;
            s._lastPath = request.getURI();
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(s._status));
            response.sendBuffer(s._body.data(), s._body.size());
        }
    };
    struct Factory : Poco::Net::HTTPRequestHandlerFactory {
        WanService& s;
        explicit Factory(WanService& service) : s(service) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override { return new Handler(s); }
    };

    Poco::Net::ServerSocket _socket;
    Poco::Net::HTTPServer _server;
    int _status = 200;
    std::string _body;
    std::atomic<int> _requests{0};
    std::string _lastPath;
};

} // namespace

TEST(Network, LanAddressRule) {
    struct Case {
        const char* name;
        const char* address;
        bool candidate;
    } cases[] = {
        {"eth0", "192.168.1.20", true},       {"eth0", "10.1.2.3", true},        {"eth0", "172.16.0.9", true},
        {"eth0", "172.32.0.9", false},        {"eth0", "8.8.8.8", false},        {"eth0", "127.0.0.1", false},
        {"Hyper-V Switch", "192.168.1.2", false}, {"VMWare Net", "10.0.0.1", false}, {"VMware Net", "10.0.0.1", true},
        {"Virtual adapter", "10.0.0.1", false}, {"eth0", "fe80::1", false},
    };
    // The two VMware rows differ only in letter case and expect opposite results. The name check
    // is therefore case-sensitive.
    for (const auto& c : cases) EXPECT_EQ(Manager::isLanCandidate(c.name, c.address), c.candidate) << c.name << " " << c.address;
}

TEST(Network, LanOverrideIsTakenAsItStands) {
    RunningServer s(R"({"advanced":{"lan-ip":"10.99.99.99"}})");
    EXPECT_TRUE(s.server->manager().lanAvailable());
    EXPECT_EQ(s.server->manager().lanAddress(), "10.99.99.99");
}

TEST(Network, WanQueryOnlyWhenAServiceIsConfigured) {
    struct Case {
        int status;
        std::string body;
        bool available;
        std::string address;
        const char* logLine;
    } cases[] = {
        {200, "203.0.113.7", true, "203.0.113.7", nullptr},
        {200, "<html>hello</html>", false, "", "invalid wan address recived: <html>hello</html>"},
        {503, "203.0.113.7", false, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        WanService service(c.status, c.body);
        LogCapture log("Manager");
        RunningServer s(R"({"advanced":{"wan-url":")" + service.url() + R"("}})");
        // These checks run right after construction, so the WAN query must finish during startup.
        // It must go to /whats-my-ip under the configured URL.
        EXPECT_EQ(service.requests(), 1);
        EXPECT_EQ(service.lastPath(), "/whats-my-ip");
        EXPECT_EQ(s.server->manager().wanAvailable(), c.available);
        // Both a body that is not an address and a non-200 status leave the address empty and the
        // WAN unavailable.
        EXPECT_EQ(s.server->manager().wanAddress(), c.address);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
    }

    // Nothing configured: no request, nothing logged about the WAN.
    WanService idle(200, "203.0.113.7");
    LogCapture log("Manager");
    // The idle service is running but not configured, so zero requests shows the server never
    // queries on its own.
    RunningServer s;
    EXPECT_EQ(idle.requests(), 0);
    EXPECT_FALSE(s.server->manager().wanAvailable());
    EXPECT_FALSE(log.contains("wan"));
    EXPECT_TRUE(log.contains("the firewall was not inspected"));

    // An unreachable service is logged and leaves the WAN unknown.
    LogCapture failing("Manager");
    // Port 1 on loopback is expected to have no listener, so the query fails.
    RunningServer down(R"({"advanced":{"wan-url":"http://127.0.0.1:1/"}})");
    EXPECT_FALSE(down.server->manager().wanAvailable());
    EXPECT_TRUE(failing.contains("could not query wan: "));
}

TEST(Network, WithoutAFirewallManagerTheStartSaysSoOnceAndWarnsOfNothing) {
    ::setenv("QUENLOR_UFW", "", 1);
    ::setenv("QUENLOR_FIREWALL_CMD", "", 1);
    LogCapture log("Manager");
    RunningServer s;
    // The restart gives the server a second chance to log about the firewall. The count below
    // still expects exactly one message across both starts, at information priority.
    s.stop();
    s.start();
    ::unsetenv("QUENLOR_UFW");
    ::unsetenv("QUENLOR_FIREWALL_CMD");
    int said = 0;
    for (const auto& m : log.channel().messages()) {
        if (m.getText().find("firewall") == std::string::npos) continue;
        ++said;
        EXPECT_EQ(m.getPriority(), Poco::Message::PRIO_INFORMATION) << m.getText();
        EXPECT_NE(m.getText().find("no firewall manager (ufw or firewalld)"), std::string::npos) << m.getText();
    }
    EXPECT_EQ(said, 1);
    Json::Value report;
    s.server->manager().status(report);
    EXPECT_FALSE(report["firewall"]["available"].asBool());
}
