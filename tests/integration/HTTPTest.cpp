// The HTTP interface over loopback: pages and access rules, the login, the browser client's long
// polls and packet requests, every system command, ZIP installs, remote files and settings, and the
// extension endpoint, against a server in this process with a clock moved by hand.

#include "Config/EngineConfig2.h"
#include "Interface/HTTP/ExtensionDispatcher.h"
#include "Interface/HTTP/HTTPInterface.h"
#include "Protocol/Codes.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "Server/Manager.h"
#include "support/HttpTestClient.h"
#include "support/RunningServer.h"
#include "support/TestClient.h"
#include "support/TestSupport.h"

#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

// Returns a null Json::Value when the text does not parse, so checks on bad bodies read empty
// strings and size 0 instead of throwing.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) return Json::Value();
    return value;
}

// Polls f every 10 ms up to the timeout, then once more, so a condition met at the deadline still
// counts.
bool eventually(const std::function<bool()>& f, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (f()) return true;
        Poco::Thread::sleep(10);
    }
    return f();
}

// A ZIP archive of stored entries, names taken as they are (hostile ones too).
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    // out collects each local header with its data; central collects the matching central
    // directory entries. After the loop the central directory is appended, followed by the end
    // record pointing back at it.
    std::string out, central;
    // Writers that append 16- and 32-bit values in little-endian byte order, as the ZIP format
    // stores them.
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xff); s += char((v >> 8) & 0xff); };
    auto u32 = [](std::string& s, unsigned v) { for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff); };
    for (const auto& [name, data] : entries) {
        // The CRC-32 of the data goes into both the local header and the central entry.
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(data);
        // The local header's offset is taken before writing it, so the central entry can point
        // back to it.
        const unsigned offset = static_cast<unsigned>(out.size());
        // Compression method 0 means stored: the compressed and uncompressed sizes written next
        // are both data.size().
        u32(out, 0x04034b50); u16(out, 20); u16(out, 0); u16(out, 0); u16(out, 0); u16(out, 0x21);
        u32(out, crc.checksum()); u32(out, data.size()); u32(out, data.size()); u16(out, name.size()); u16(out, 0);
        // The entry name is written unchanged, so names like "../x" reach the server exactly as
        // given.
        out += name + data;
        u32(central, 0x02014b50); u16(central, 20); u16(central, 20); u16(central, 0); u16(central, 0); u16(central, 0);
        u16(central, 0x21); u32(central, crc.checksum()); u32(central, data.size()); u32(central, data.size());
        u16(central, name.size()); u16(central, 0); u16(central, 0); u16(central, 0); u16(central, 0); u32(central, 0);
        u32(central, offset);
        central += name;
    }
    // The central directory begins where the last local entry ends; the end record records this
    // offset.
    const unsigned at = static_cast<unsigned>(out.size());
    out += central;
    // The entry count is written twice, followed by the central directory's size, its offset, and
    // a zero-length comment.
    u32(out, 0x06054b50); u16(out, 0); u16(out, 0); u16(out, entries.size()); u16(out, entries.size());
    u32(out, central.size()); u32(out, at); u16(out, 0);
    return out;
}

// meta.prop content declaring the remote Test.Zip; used in both the good and the refused archives.
const char* META = "meta.id = Test.Zip\nmeta.name = Zipped\nmeta.author = Tests\n";

// Starts a server whose manager files and custom remotes live in two temp folders. It has a test
// HTTP client on its port and a push helper that sends packets out through a connection.
struct HttpFixture {
    TempDir files;    // the manager folder
    TempDir remotes;  // loader.custom
    std::unique_ptr<RunningServer> s;
    std::unique_ptr<HttpTestClient> http;

    // extra is parsed first, then the manager path, custom folder and empty loader paths are
    // written over it, so extra cannot move them. An unparsable extra becomes null, which jsoncpp
    // turns into an object on the first member assignment.
    explicit HttpFixture(const std::string& extra = "{}") {
        files.write("client.html", "<html>client</html>");
        files.write("default.html", "<html>manager</html>");
        files.write("default.css", "body{}");
        Json::Value settings = parse(extra);
        settings["manager"]["path"] = files.path() + "/";
        settings["loader"]["custom"] = remotes.path() + "/";
        settings["loader"]["paths"] = Json::Value(Json::arrayValue);
        Json::StreamWriterBuilder b;
        s = std::make_unique<RunningServer>(Json::writeString(b, settings), false, true);
        // The config file path is set before start, so a config saved through /system/config lands
        // in files/Server.config.
        s->config.setFilePath(files.file("Server.config"));
        s->start();
        http = std::make_unique<HttpTestClient>(s->httpPort);
    }
    HTTPInterface& iface() { return s->server->manager().http(); }
    // Pushes a State packet through the connection with the given UUID. The text rides in the
    // packet's ID field, which the browser reads back as "ID" in the JSON array.
    void push(const std::string& id, const std::string& text) {
        Packet p;
        p.action.set(toByte(ActionCode::State));
        p.id.set(text);
        s->server->manager().sendFromConnection(Poco::UUID(id), p);
    }
};

} // namespace

// Each case gives the expected status, Location, body and Content-Type. /client and /web redirect
// to their trailing-slash form, and only listed manager files are served. The requested path is
// echoed in the 404 body with < and > escaped as entities, while percent-encoded text is kept as
// sent.
TEST(HTTP, PagesRedirectsAndFiles) {
    HttpFixture f;
    struct Case {
        const char* path;
        int status;
        const char* location;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", 404, "", "<h1>Not Found (404)</h1>\n<p>/</p>", "text/html"},
        {"/client", 302, "/client/", "", ""},
        {"/client/", 200, "", "<html>client</html>", "text/html"},
        {"/client/nothing", 404, "", "<h1>Not Found (404)</h1>\n<p>/client/nothing</p>", "text/html"},
        {"/web", 302, "/web/", "", ""},
        {"/web/", 200, "", "<html>manager</html>", "text/html"},
        {"/default.css", 200, "", "body{}", "text/css"},
        {"/default.js", 404, "", "<h1>Not Found (404)</h1>\n<p>/default.js</p>", "text/html"},   // listed, missing
        {"/secret.txt", 404, "", "<h1>Not Found (404)</h1>\n<p>/secret.txt</p>", "text/html"},   // not listed
        {"/x%3Cb%3E", 404, "", "<h1>Not Found (404)</h1>\n<p>/x%3Cb%3E</p>", "text/html"},
        {"/web/<script>", 404, "", "<h1>Not Found (404)</h1>\n<p>/web/&lt;script&gt;</p>", "text/html"},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = f.http->get(c.path);
        EXPECT_EQ(a.status, c.status) << c.path;
        EXPECT_EQ(a.header("Location"), c.location) << c.path;
        EXPECT_EQ(a.body, c.body) << c.path;
        // An empty type skips the Content-Type check, which the redirect cases need.
        if (*c.type) {
            EXPECT_EQ(a.header("Content-Type"), c.type) << c.path;
        }
    }
    // The manager's answers are never cached.
    const HttpAnswer page = f.http->get("/web/");
    EXPECT_EQ(page.header("Cache-Control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(page.header("Pragma"), "no-cache");
    EXPECT_EQ(page.header("Expires"), "0");
}

// In the first block, with the web interface and manager disabled, every area answers 403 and no
// connection is created. In the second, manager.remote false limits the manager to peers the local
// rule accepts.
TEST(HTTP, AccessRules) {
    {
        HttpFixture f(R"({"interfaces":{"web":{"enable":false}},"manager":{"enable":false}})");
        EXPECT_EQ(f.http->get("/client/connect").status, 403);
        EXPECT_EQ(f.http->get("/client/").status, 403);
        EXPECT_EQ(f.http->get("/web/").status, 403);
        EXPECT_EQ(f.http->get("/system/status").status, 403);
        EXPECT_EQ(f.s->server->manager().numConnections(), 0);
    }
    HttpFixture f(R"({"manager":{"remote":false}})");
    // Every loopback address is this machine by the rule: 127.0.0.2 is local too.
    EXPECT_EQ(HttpTestClient(f.s->httpPort, "127.0.0.2").get("/web/").status, 200);
    // Narrowed to 127.0.0.1, a peer on 127.0.0.2 stands for another machine.
    f.iface().setLocalRule([](const Poco::Net::IPAddress& a) { return a.toString() == "127.0.0.1"; });
    HttpTestClient remote(f.s->httpPort, "127.0.0.2");
    EXPECT_EQ(remote.get("/web/").status, 403);
    EXPECT_EQ(remote.get("/system/status").status, 403);
    EXPECT_EQ(remote.get("/client/").status, 200);   // the browser client is not the manager
    EXPECT_EQ(f.http->get("/web/").status, 200);
    EXPECT_EQ(f.http->get("/system/status").status, 200);
}

// With login on, every protected path answers 401 with a Basic challenge, whether credentials are
// missing or wrong. The good pair is accepted. A rejected attempt is logged, but no log text may
// contain the submitted password.
TEST(HTTP, LoginChallenges) {
    HttpFixture f(R"({"manager":{"login":true,"username":"boss","password":"s3cret"}})");
    LogCapture log("HTTPClientHandler");
    const auto good = std::make_pair(std::string("Authorization"), HttpTestClient::basicAuth("boss", "s3cret"));
    const auto bad = std::make_pair(std::string("Authorization"), HttpTestClient::basicAuth("boss", "wrong"));
    for (const char* path : {"/client/connect", "/web/", "/system/status", "/extension/query"}) {
        const HttpAnswer none = f.http->get(path);
        EXPECT_EQ(none.status, 401) << path;
        EXPECT_EQ(none.header("WWW-Authenticate"), "Basic realm=\"manage\"") << path;
        EXPECT_EQ(f.http->get(path, {bad}).status, 401) << path;
    }
    EXPECT_EQ(f.http->get("/client/connect", {good}).status, 200);
    EXPECT_EQ(f.http->get("/web/", {good}).status, 200);
    EXPECT_EQ(f.http->get("/system/status", {good}).status, 200);
    EXPECT_TRUE(log.contains("invalid credentials"));
    for (const auto& text : log.texts()) EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

// A missing OV-Connection-ID gives 400 for event and request, yet 200 with an Error body for
// disconnect. A well-formed but unknown UUID gives 401, and a TCP session id is no HTTP
// connection. After a disconnect, the browser's own id is refused too.
TEST(HTTP, ClientErrorsAndDisconnect) {
    HttpFixture f;
    const HttpAnswer noHeader = f.http->get("/client/event");
    EXPECT_EQ(noHeader.status, 400);
    EXPECT_EQ(parse(noHeader.body)["Error"].asString(), "No OV-Connection-ID provided");
    EXPECT_EQ(f.http->post("/client/request", "{}").status, 400);
    const HttpAnswer disconnect = f.http->get("/client/disconnect");
    EXPECT_EQ(disconnect.status, 200);
    EXPECT_EQ(parse(disconnect.body)["Error"].asString(), "No OV-Connection-ID provided");
    // A well-formed UUID that no connection was given.
    const std::string unknown = "6f1b1a2e-0000-1000-8000-000000000001";
    const HttpAnswer invalid = f.http->event(unknown);
    EXPECT_EQ(invalid.status, 401);
    EXPECT_EQ(parse(invalid.body)["Error"].asString(), "Not a valid connection: " + unknown);
    EXPECT_EQ(f.http->packet(unknown, R"({"Action":0,"Version":10})").status, 401);
    // A header that is no UUID gets no answer at all.
    EXPECT_EQ(f.http->event("not-a-uuid").status, 0);
    // A TCP client's connection id is no pass to its connection.
    TestClient phone(f.s->tcpPort);
    const std::string tcpId = phone.handshake("Phone").session.get();
    EXPECT_EQ(f.http->packet(tcpId, R"({"Action":1})").status, 401);
    EXPECT_EQ(f.http->event(tcpId).status, 401);

    const std::string id = f.http->connect();
    // Two connections: the TCP phone plus the new browser.
    EXPECT_EQ(f.s->server->manager().numConnections(), 2);
    const HttpAnswer ok = f.http->get("/client/disconnect", {{"OV-Connection-ID", id}});
    EXPECT_EQ(parse(ok.body)["Status"].asString(), "OK");
    EXPECT_EQ(f.s->server->manager().numConnections(), 1);
    EXPECT_EQ(f.http->event(id).status, 401);
    EXPECT_EQ(f.http->packet(id, R"({"Action":0,"Version":10})").status, 401);
}

// Pushes queued before a poll arrive together, in order. A parked poll is woken only by pushes to
// its own connection. A poll with nothing queued ends with an empty array once the wait runs out
// on the server's clock.
TEST(HTTP, LongPollOrderTimeoutAndOwnWakeUp) {
    HttpFixture f;
    const std::string a = f.http->connect(), b = f.http->connect();
    // Two pushes queued before the poll arrive in order in one array.
    f.push(a, "first");
    f.push(a, "second");
    const Json::Value both = parse(f.http->event(a).body);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["ID"].asString(), "first");
    EXPECT_EQ(both[1]["ID"].asString(), "second");

    // Both browsers wait; a push to b answers b at once and leaves a waiting.
    auto pollA = f.http->begin(HttpRequest{"GET", "/client/event", "", {{"OV-Connection-ID", a}}});
    auto pollB = f.http->begin(HttpRequest{"GET", "/client/event", "", {{"OV-Connection-ID", b}}});
    ASSERT_TRUE(eventually([&] { return f.iface().parkedPolls() == 2; }));
    f.push(b, "for b");
    const HttpAnswer answerB = HttpTestClient::finish(pollB, 2000);
    EXPECT_EQ(parse(answerB.body)[0]["ID"].asString(), "for b");
    // 100 ms without an answer shows a's poll is still waiting after b's was answered.
    EXPECT_FALSE(HttpTestClient::answered(pollA, 100));
    f.push(a, "for a");
    EXPECT_EQ(parse(HttpTestClient::finish(pollA, 2000).body)[0]["ID"].asString(), "for a");

    // Nothing queued: an empty array once the wait is over on the server's clock.
    ASSERT_TRUE(eventually([&] { return f.iface().parkedPolls() == 0; }));
    auto idle = f.http->begin(HttpRequest{"GET", "/client/event", "", {{"OV-Connection-ID", a}}});
    ASSERT_TRUE(eventually([&] { return f.iface().parkedPolls() == 1; }));
    // The clock moves only by hand. checkTimeouts leaves a poll that has waited 4 s still open,
    // but answers it after 5.1 s.
    f.s->clock->advanceSeconds(4);
    f.iface().checkTimeouts();
    EXPECT_FALSE(HttpTestClient::answered(idle, 200));
    f.s->clock->advanceSeconds(1.1);
    f.iface().checkTimeouts();
    const HttpAnswer empty = HttpTestClient::finish(idle, 2000);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "[]\n");
}

// Three hundred pushes from another thread race a browser that polls repeatedly over one
// keep-alive session. Every number must arrive exactly once and in push order, and nothing may
// stay queued.
TEST(HTTP, PushesFromAnotherThreadReachAKeepAlivePollInOrder) {
    HttpFixture f;
    const std::string id = f.http->connect();
    // One thread pushes while the browser polls again and again on one keep-alive connection: each
    // push meets a poll that waits on its pool thread, on the park, or none at all.
    constexpr int total = 300;
    std::thread pusher([&] {
        for (int i = 0; i < total; ++i) {
            f.push(id, std::to_string(i));
            // Yields every seventh push so pushes interleave with polls rather than landing all at
            // once.
            if (i % 7 == 0) std::this_thread::yield();
        }
    });
    Poco::Net::HTTPClientSession session("127.0.0.1", f.s->httpPort);
    session.setKeepAlive(true);
    session.setTimeout(Poco::Timespan(5, 0));   // the clock stands still: an empty wait means a lost push
    std::vector<int> seen;
    try {
        while (seen.size() < static_cast<std::size_t>(total)) {
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/client/event", Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("OV-Connection-ID", id);
            session.sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::string body;
            Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
            ASSERT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
            const Json::Value messages = parse(body);
            // Because the clock never moves, a poll can only end when messages arrive, so an empty
            // answer fails the test.
            ASSERT_GT(messages.size(), 0u);
            // Push numbers come back as strings in "ID".
            for (const auto& m : messages) seen.push_back(std::stoi(m["ID"].asString()));
        }
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << e.displayText() << " after " << seen.size() << " messages";
    }
    pusher.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(f.iface().queuedMessages(), 0u);

    // A poll that waited long enough to be left to the park is answered by a push just the same.
    auto waiting = f.http->begin(HttpRequest{"GET", "/client/event", "", {{"OV-Connection-ID", id}}});
    ASSERT_TRUE(eventually([&] { return f.iface().parkedPolls() == 1; }));
    // Waits ten times LINGER_MS so the poll has moved from its pool thread to the park before the
    // push.
    Poco::Thread::sleep(10 * HTTPInterface::LINGER_MS);
    f.push(id, "late");
    EXPECT_EQ(parse(HttpTestClient::finish(waiting, 2000).body)[0]["ID"].asString(), "late");
}

// Runs once with encryption off and once with it on. The hello answers with the session id and a
// password challenge; the proof is built from that challenge, the configured password and the "cn"
// value sent in the hello. The authentication answer reports Encrypted or Open accordingly.
TEST(HTTP, PacketRequestsWithEncryptionOnAndOff) {
    for (bool encryption : {false, true}) {
        HttpFixture f(std::string(R"({"security":{"mode":"anonymous","password":"pw","encryption":)") +
                      (encryption ? "true" : "false") + "}}");
        const std::string id = f.http->connect();
        const Json::Value hello = parse(f.http->packet(id, R"({"Action":0,"Version":10,"Source":"Browser","Password":"cn"})").body);
        EXPECT_EQ(hello["Session"].asString(), id);
        EXPECT_EQ(hello["Security"].asInt(), toByte(SecurityCode::PasswordRequired));
        // hello["Password"] holds the server's challenge from the hello answer.
        const std::string proof = passwordProof(hello["Password"].asString(), "pw", "", "cn");
        const Json::Value auth = parse(f.http->packet(id, R"({"Action":1,"Source":"Browser","Password":")" + proof + "\"}").body);
        EXPECT_EQ(auth["Security"].asInt(), toByte(encryption ? SecurityCode::Encrypted : SecurityCode::Open)) << encryption;
        // JSON bodies are never encrypted: the answers stay readable either way.
        const Json::Value hash = parse(f.http->packet(id, R"({"Action":10,"Source":"Browser"})").body);
        EXPECT_TRUE(hash.isMember("Hash")) << encryption;
        EXPECT_EQ(hash["Destination"].asString(), "Browser");
        // A value of the wrong type fails the request without an answer; an unparsable body is an empty packet.
        EXPECT_EQ(f.http->packet(id, R"({"Action":"ten"})").status, 0);
        EXPECT_EQ(parse(f.http->packet(id, "{{{").body)["Error"].asString(), "No response from connection");
    }
}

// Status reports running, the HTTP interface state and an open CORS header. The config comes back
// with the manager password masked. Posting it back with the placeholder keeps the stored password
// while saving the port change, and the saved file holds no plain password. Connect and disconnect
// store and clear a service's settings and redirect to the manager's status page.
TEST(HTTP, StatusConfigAndCredentialFlows) {
    HttpFixture f(R"({"manager":{"password":"keep-me"}})");
    const Json::Value status = parse(f.http->get("/system/status").body);
    EXPECT_TRUE(status["running"].asBool());
    EXPECT_EQ(status["interfaces"]["http"]["status"].asString(), "Started");
    EXPECT_EQ(f.http->get("/system/status").header("Access-Control-Allow-Origin"), "*");

    const std::string masked = f.http->get("/system/config").body;
    EXPECT_EQ(masked.find("keep-me"), std::string::npos);
    Json::Value document = parse(masked);
    // The masked document carries the placeholder, which is sent back unchanged below.
    const std::string placeholder = document["manager"]["password"].asString();
    EXPECT_EQ(placeholder, Config2::PASSWORD_PLACEHOLDER);
    document["interfaces"]["tcp"]["port"] = 9600;
    Json::StreamWriterBuilder b;
    EXPECT_EQ(f.http->post("/system/config", Json::writeString(b, document), {{"Content-Type", "application/json"}}).body, "");
    EXPECT_EQ(f.s->config.managerPassword(), "keep-me");
    EXPECT_EQ(f.s->config.getInt("interfaces.tcp.port"), 9600);
    // Saved: the file holds the change and the password only encrypted.
    const std::string saved = readFile(f.files.file("Server.config"));
    EXPECT_NE(saved.find("9600"), std::string::npos);
    EXPECT_EQ(saved.find("keep-me"), std::string::npos);

    // The token is URL-encoded JSON; its object becomes the service's connect settings, read back
    // below.
    const HttpAnswer connect = f.http->get("/system/connect/spotify?token=%7B%22user%22%3A%22me%22%7D");
    EXPECT_EQ(connect.status, 302);
    EXPECT_EQ(connect.header("Location"), "/web/#/status/connect");
    EXPECT_EQ(f.s->config.connectSettings("spotify")["user"].asString(), "me");
    EXPECT_EQ(f.http->get("/system/disconnect/spotify").header("Location"), "/web/#/status/connect");
    EXPECT_TRUE(f.s->config.connectSettings("spotify").isNull());
}

// updates.response fixes what update checks return (VersionCode 36). Every listed command answers
// 200 with an empty body, including unknown commands and those naming unknown remotes. The
// uppercase UPDATE-FORCE is answered like update.
TEST(HTTP, CommandsWithoutOutput) {
    HttpFixture f(R"({"updates":{"response":{"Available":true,"VersionCode":36}}})");
    for (const char* path : {"/system", "/system/detect", "/system/load", "/system/reload", "/system/reload/Nope",
                             "/system/stop-connection", "/system/stop-instance", "/system/stop-connections",
                             "/system/stop-instances", "/system/no-such-command", "/system/agent/load/Nope",
                             "/system/agent/run/Nope/go/1/2"}) {
        const HttpAnswer a = f.http->get(path);
        EXPECT_EQ(a.status, 200) << path;
        EXPECT_EQ(a.body, "") << path;
    }
    EXPECT_EQ(parse(f.http->get("/system/update").body)["VersionCode"].asInt(), 36);
    EXPECT_EQ(parse(f.http->get("/system/UPDATE-FORCE").body)["VersionCode"].asInt(), 36);
    EXPECT_EQ(f.http->get("/system/update-clear").body, "");
    // update-clear empties the stored response, so the next update answers the JSON text "null".
    EXPECT_TRUE(f.s->config.lastUpdateResponse().isNull());
    EXPECT_EQ(f.http->get("/system/update").body, "null");
    // Log numbers that are not numbers end the answer empty.
    EXPECT_EQ(f.http->get("/system/log/many").body, "");
    EXPECT_EQ(parse(f.http->get("/system/log/1,000/8").body)["total"].asInt(), 0);   // no engine log here
}

// /system/restart runs on the server's worker: start time changes and HTTP comes back Started.
// toggle, and later stop, end with the server not running and HTTP Stopped.
TEST(HTTP, StopToggleAndRestart) {
    HttpFixture f;
    const Poco::Timestamp started = f.s->server->startTime();
    EXPECT_EQ(f.http->get("/system/restart").status, 200);
    // The restart runs on the server's worker and brings the interface back on its port.
    EXPECT_TRUE(eventually([&] {
        return f.s->server->startTime() != started && f.s->server->manager().http().state() == InterfaceState::Started;
    }));
    EXPECT_EQ(f.http->get("/system/status").status, 200);
    // The server says it is not running as its stop begins; the transports are closed when it ends.
    const auto stopped = [&] {
        return !f.s->server->running() && f.s->server->manager().http().state() == InterfaceState::Stopped;
    };
    EXPECT_EQ(f.http->get("/system/toggle").status, 200);
    EXPECT_TRUE(eventually(stopped));
    EXPECT_EQ(f.http->get("/system/status").status, 0);   // the stopped server does not listen
    // The server is restarted directly so stop can be checked on its own after toggle.
    f.s->server->start(StartMode::None);
    EXPECT_EQ(f.http->get("/system/stop").status, 200);
    EXPECT_TRUE(eventually(stopped));
}

// The file query asks for a path outside the folder, but only its base name is used, giving
// remotes/MyRemotes/. Archives with entries whose names would leave the target folder are refused
// whole. An archive without remotes, or a body that is no ZIP, gives an error.
TEST(HTTP, ZipInstallAndHostileZip) {
    HttpFixture f;
    const std::string good = zipOf({{"Zipped/meta.prop", META}, {"Zipped/layout.xml", "<layout><label id=\"l\"/></layout>"},
                                    {"Zipped/remote.lua", "actions.go = function() end\n"}});
    const HttpAnswer a = f.http->post("/system/remote/add?file=..%2F..%2Fevil%2FMyRemotes.zip", good);
    const Json::Value answer = parse(a.body);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(answer["status"].asString(), "success") << a.body;
    EXPECT_EQ(answer["loaded"].asInt(), 1);
    EXPECT_EQ(answer["msg"].asString(), "Successfully loaded 1 remotes");
    // The given name is reduced to its base name: the folder lies inside the custom remotes folder.
    EXPECT_EQ(answer["path"].asString(), f.remotes.path() + "/MyRemotes/");
    EXPECT_TRUE(Poco::File(f.remotes.file("MyRemotes/Zipped/meta.prop")).exists());
    EXPECT_TRUE(f.s->server->registry().contains("Test.Zip"));

    // Four escapes: a parent entry, a nested parent, an absolute path, and a backslash parent.
    for (std::string name : {"../escaped.txt", "a/../../escaped.txt", "/tmp/escaped.txt", "..\\escaped.txt"}) {
        const std::string hostile = zipOf({{"Evil/meta.prop", META}, {name, "gotcha"}});
        const Json::Value refused = parse(f.http->post("/system/remote/add?file=Evil.zip", hostile).body);
        EXPECT_EQ(refused["status"].asString(), "error") << name;
        EXPECT_NE(refused["msg"].asString().find("Failed to process zip file: "), std::string::npos) << name;
        // Evil/ is missing too, so even the archive's harmless meta.prop was not extracted.
        EXPECT_FALSE(Poco::File(f.remotes.file("Evil")).exists()) << name;
    }
    EXPECT_FALSE(Poco::File(f.remotes.path() + "/../escaped.txt").exists());

    const Json::Value none = parse(f.http->post("/system/remote/add?file=x.zip", zipOf({{"readme.txt", "hi"}})).body);
    EXPECT_EQ(none["msg"].asString(), "Failed, no remotes loaded");
    const Json::Value broken = parse(f.http->post("/system/remote/add?file=x.zip", "not a zip").body);
    EXPECT_EQ(broken["status"].asString(), "error");
    // Bodies beyond the cap are refused before they are read.
    EXPECT_EQ(f.http->request(HttpRequest{"POST", "/system/config", "", {{"Content-Length", "2000000"}}}).status, 413);
}

// /system/load picks up the remote written to the custom folder. edit returns a file's text by
// kind, and an unknown kind or remote gives an empty body. remote-settings takes a JSON array of
// key/value pairs and writes settings.prop. Saving the layout rewrites the file, and the folder
// watcher reloads the remote.
TEST(HTTP, RemoteFilesSettingsAndReloadAfterSave) {
    HttpFixture f;
    f.remotes.write("Files/meta.prop", "meta.id = Test.Files\nmeta.name = Files\n");
    f.remotes.write("Files/remote.lua", "actions.go = function() end\n");
    f.remotes.write("Files/layout.xml", "<layout><label id=\"l\" text=\"before\"/></layout>");
    EXPECT_EQ(f.http->get("/system/load").status, 200);
    ASSERT_TRUE(f.s->server->registry().contains("Test.Files"));
    const Json::Value listed = parse(f.http->get("/system/remotes").body);
    EXPECT_NE(listed.toStyledString().find("Test.Files"), std::string::npos);

    EXPECT_EQ(f.http->get("/system/edit/Test.Files/remote").body, "actions.go = function() end\n");
    EXPECT_EQ(f.http->get("/system/edit/Test.Files/meta").body, "meta.id = Test.Files\nmeta.name = Files\n");
    EXPECT_EQ(f.http->get("/system/edit/Test.Files/nothing").body, "");
    EXPECT_EQ(f.http->get("/system/edit/No.Such/layout").body, "");

    f.http->post("/system/remote-settings/Test.Files", R"([{"key":"volume","value":"11"},{"key":"name","value":"x"}])",
                 {{"Content-Type", "application/json"}});
    // The new value is in the registry's remote right after the call returns.
    EXPECT_EQ(f.s->server->registry().get("Test.Files")->settings.get("volume"), "11");
    EXPECT_NE(readFile(f.remotes.file("Files/settings.prop")).find("volume"), std::string::npos);
    // Not JSON, or an unknown remote: nothing changes.
    f.http->post("/system/remote-settings/Test.Files", "volume=12", {{"Content-Type", "application/json"}});
    f.http->post("/system/remote-settings/No.Such", R"([{"key":"a","value":"b"}])", {{"Content-Type", "application/json"}});
    // Still "11": the non-JSON body and the unknown remote changed nothing.
    EXPECT_EQ(f.s->server->registry().get("Test.Files")->settings.get("volume"), "11");

    // Saving the layout replaces the file, and the folder watcher reloads the remote.
    const int32_t before = RemoteRegistry::layoutHashOf(f.s->server->registry().get("Test.Files")->layout);
    f.http->post("/system/save/Test.Files/layout", "<layout><label id=\"l\" text=\"after\"/></layout>");
    EXPECT_EQ(readFile(f.remotes.file("Files/layout.xml")), "<layout><label id=\"l\" text=\"after\"/></layout>");
    EXPECT_TRUE(eventually([&] {
        return RemoteRegistry::layoutHashOf(f.s->server->registry().get("Test.Files")->layout) != before;
    }, 10000));
    // Saved properties update the remote's settings by the time the request returns, with no
    // reload to wait for.
    f.http->post("/system/save/Test.Files/properties", "volume=3\n");
    EXPECT_EQ(f.s->server->registry().get("Test.Files")->settings.get("volume"), "3");
}

// The Lua action queues a request for extension "calc" named "double", carrying the action's
// argument. The extension pulls it from /extension/query and answers on /extension/result with the
// same tag. The script's callback then sets the label, which the browser reads from its long poll.
TEST(HTTP, ExtensionRoundTripAndTimeout) {
    HttpFixture f;
    const char* script = R"lua(
actions.ask = function(what)
  libs.extension.queue("calc", "double", what, function(result, tag) layout.label.text = "got " .. result end)
end
)lua";
    f.remotes.write("Ext/remote.lua", script);
    RemotePtr r = makeRemote("Test.Ext", "Ext");
    r->meta.remote = f.remotes.file("Ext/remote.lua");
    r->factory = std::make_shared<LuaFactory>(r->meta.remote);
    Control label;
    label.id.set("label");
    label.type.set(4);
    r->layout.root.mutate().children.set({label});
    f.s->server->registry().put(r);

    // A browser runs the action; the extension serves the request; the browser sees the result.
    const std::string id = f.http->connect();
    // Hello, authentication, load and run of "ask" with the value "21", sent as raw JSON packets;
    // answers are not checked.
    f.http->packet(id, R"({"Action":0,"Version":10,"Source":"B"})");
    f.http->packet(id, R"({"Action":1,"Source":"B"})");
    f.http->packet(id, R"({"Action":3,"Source":"B","ID":"Test.Ext"})");
    f.http->packet(id, R"({"Action":7,"Source":"B","ID":"Test.Ext","Run":{"Name":"ask","Extras":{"Values":[{"Value":"21"}]}}})");
    const HttpAnswer query = f.http->get("/extension/query", {{"Extension-ID", "calc"}});
    ASSERT_EQ(query.status, 200);
    EXPECT_EQ(query.header("Extension-ID"), "calc");
    EXPECT_EQ(query.header("Extension-Name"), "double");
    EXPECT_EQ(query.body, "21");
    // Extension-Tag is copied from the query's answer; it ties the result to that request.
    EXPECT_EQ(f.http->post("/extension/result", "42", {{"Extension-ID", "calc"}, {"Extension-Tag", query.header("Extension-Tag")}}).status, 200);
    bool seen = false;
    // Each try moves the clock 6 s and runs checkTimeouts, so a poll with nothing queued returns
    // at once instead of blocking. Up to five tries leave room for the callback's update to
    // arrive.
    for (int i = 0; i < 5 && !seen; ++i) {
        f.s->clock->advanceSeconds(6);   // polls that see nothing end at once
        f.iface().checkTimeouts();
        seen = f.http->event(id).body.find("got 42") != std::string::npos;
    }
    EXPECT_TRUE(seen);

    // Malformed calls.
    EXPECT_EQ(f.http->get("/extension").status, 404);
    EXPECT_EQ(f.http->get("/extension/other").status, 404);
    EXPECT_EQ(f.http->get("/extension/query").status, 400);
    // A result without an Extension-Tag ends with no answer at all.
    EXPECT_EQ(f.http->post("/extension/result", "x", {{"Extension-ID", "calc"}}).status, 0);

    // No request within 30 s on the server's clock: 408.
    auto waiting = f.http->begin(HttpRequest{"GET", "/extension/query", "", {{"Extension-ID", "idle"}}});
    EXPECT_FALSE(HttpTestClient::answered(waiting, 200));
    f.s->clock->advanceSeconds(31);
    // wake makes the waiting query see the moved clock, so its 31 s wait ends in 408.
    f.s->server->extensions().wake();
    EXPECT_EQ(HttpTestClient::finish(waiting, 5000).status, 408);
}

// The report gives the HTTP interface as Disabled when it is off, UnableToStart with a non-empty
// error when its port is taken, and Stopped after the server stops.
TEST(HTTP, InterfaceStatesInTheReport) {
    {
        HttpFixture f(R"({"interfaces":{"http":{"enable":false}}})");
        Json::Value report;
        f.s->server->status(report);
        EXPECT_EQ(report["interfaces"]["http"]["status"].asString(), "Disabled");
    }
    HttpFixture running;
    // A second server on the same port cannot start its HTTP interface and says why.
    EngineConfig2 config;
    // Every other interface is disabled, so only HTTP tries to bind, on the port the running
    // fixture already holds.
    config.updateFromText(std::string(R"({"interfaces":{"tcp":{"enable":false},"udp":{"enable":false},"bt":{"enable":false},"ad":{"enable":false},"http":{"port":)") +
                          std::to_string(running.s->httpPort) + "}}}");
    Server second(nullptr, config);
    second.start(StartMode::None);
    Json::Value report;
    second.status(report);
    EXPECT_EQ(report["interfaces"]["http"]["status"].asString(), "UnableToStart");
    EXPECT_FALSE(report["interfaces"]["http"]["error"].asString().empty());
    second.stop();
    // Stopping the first server switches its HTTP status to Stopped in a fresh report.
    running.s->server->stop();
    running.s->server->status(report);
    EXPECT_EQ(report["interfaces"]["http"]["status"].asString(), "Stopped");
}
