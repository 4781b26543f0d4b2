/*
 * Drives the Lua http library end to end against local mock web servers. Each test sets Lua
 * globals with setString, runs Lua through the fixture's eval and run, and checks both the value
 * Lua got back and what the server recorded. The fixture pins time with a manual clock shared with
 * the server, so token expiry and OAuth timestamps come out exact. Other tests cover the OAuth1
 * signature helpers, the LibTasks pool, the URL and entity codings, and SSDP discovery against a
 * loopback responder thread. Asynchronous forms are checked by waiting for the agent's fired
 * callbacks and then invoking them on the test thread.
 */
#include "HttpMock.h"
#include "LibFixture.h"

#include "Core/Clock.h"
#include "Libs/LibTasks.h"
#include "Libs/Libs.h"
#include "Libs/http/HttpCoding.h"
#include "Libs/http/OAuth1.h"
#include "Libs/http/Ssdp.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/StringTokenizer.h>

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace Quenlor::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets its own MockWebServer, so recorded requests and counts start empty, and handlers
// a test adds join the four registered in SetUp.
class HttpLib : public LibFixture {
protected:
    // LibFixture::SetUp must run first because server comes from it; the clock is then handed to
    // server so library calls read the pinned time instead of the wall clock.
    void SetUp() override {
        LibFixture::SetUp();
        clock = std::make_shared<ManualClock>();
        // Pinned at 1700000000 seconds, given in microseconds as Poco::Timestamp expects; the
        // oauth2 test counts token ages from this same value.
        clock->set(Poco::Timestamp(1700000000LL * 1000000));
        server->setClock(clock);
        web.on("/hello", [](const MockWebServer::Recorded&, Poco::Net::HTTPServerResponse& response) {
            response.setContentType("text/plain");
            response.set("X-Test", "1");
            // /hello declares a length of 5, which the response table's length field reports;
            // /echo sets none, so its length reads -1.
            response.setContentLength(5);
            response.send() << "hello";
        });
        web.on("/echo", [](const MockWebServer::Recorded& r, Poco::Net::HTTPServerResponse& response) {
            // /echo answers method|Authorization|body, so one string shows what the library sent;
            // a missing header shows as an empty field.
            response.send() << r.method << "|" << r.header("Authorization") << "|" << r.body;
        });
        web.on("/loop", [this](const MockWebServer::Recorded&, Poco::Net::HTTPServerResponse& response) {
            // /loop redirects to itself without end, to exercise the redirect limit.
            response.set("Location", web.url("/loop"));
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FOUND);
            response.send();
        });
        web.on("/slow", [this](const MockWebServer::Recorded&, Poco::Net::HTTPServerResponse& response) {
            // /slow holds its answer until release() is set or 5000 ms pass.
            web.release().tryWait(5000);
            response.send() << "late";
        });
    }

    void setString(const char* name, const std::string& value) {
        // The explicit size pushes the value byte for byte, even with embedded zero bytes.
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }
    // pcall returns false plus the error value, and select(2, ...) keeps only that value, so the
    // result is the error message as Lua sees it.
    std::string errorOf(const std::string& call) { return eval("select(2, pcall(" + call + "))"); }

    std::shared_ptr<ManualClock> clock;
    MockWebServer web;
};

TEST_F(HttpLib, getPostAndTheResponseTable) {
    setString("base", web.url(""));
    EXPECT_EQ(eval("libs.http.get(base .. '/hello')"), "hello");
    EXPECT_EQ(eval("libs.http.post(base .. '/echo', 'a=b')"), "POST||a=b");
    // content is a number, headers hold a number and a User-Agent, and one field is unknown; the
    // checks below show the number sent as text, the User-Agent not taken and the unknown field
    // ignored.
    ASSERT_EQ(run("r = libs.http.request({url = base .. '/echo', method = 'put', mime = 'text/plain', content = 42, "
                  "headers = {['X-One'] = 1, ['User-Agent'] = 'other'}, unknown = 'ignored'}) return 0"),
              "0");
    const struct {
        const char* expression;
        std::string result;
    } cases[] = {
        {"r.status", "200"},
        {"r.reason", "OK"},
        {"r.content", "PUT||42"},
        {"r.method", "put"},
        {"r.host", "127.0.0.1"},
        {"r.port", std::to_string(web.port())},
        {"r.path", "/echo"},
        {"r.length", "-1"},
    };
    // The streamed expression names the failing case.
    for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.result) << c.expression;

    // Server order is get, post, then request, which indices 1 and 2 below rely on.
    const auto requests = web.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Every request carries the library's own User-Agent, including the one whose headers asked
    // for another.
    for (const auto& request : requests) EXPECT_EQ(request.header("User-Agent"), "Orvane Server");
    // 'a=b' is three bytes.
    EXPECT_EQ(requests[1].header("Content-Length"), "3");
    // The Lua method 'put' goes out upper-cased, while r.method above keeps it as given.
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].header("Content-Type"), "text/plain");
    EXPECT_EQ(requests[2].header("X-One"), "1");

    // host, port and a path without a leading slash build the URL; 'hello' still reaches the
    // handler registered as /hello.
    ASSERT_EQ(run("h = libs.http.request({host = '127.0.0.1', port = " + std::to_string(web.port()) + ", path = 'hello'}) return 0"), "0");
    EXPECT_EQ(eval("h.content .. ' ' .. h.length .. ' ' .. h.mime .. ' ' .. h.headers['X-Test']"), "hello 5 text/plain 1");
    // A 404 comes back as a normal response table, not as an error.
    EXPECT_EQ(eval("libs.http.request({url = base .. '/nothing'}).status"), "404");
}

TEST_F(HttpLib, redirectsAreFollowedUpToTen) {
    for (int i = 1; i <= 10; ++i) {
        web.on("/r" + std::to_string(i), [this, i](const MockWebServer::Recorded&, Poco::Net::HTTPServerResponse& response) {
            // relative and absolute locations, and every redirect status
            const int statuses[] = {301, 302, 303, 307, 308};
            // Trace from /r10: an even i gives the relative 'r9', resolved against /r10 to /r9; an
            // odd i gives an absolute URL; /r1 points to /hello. Statuses follow statuses[i % 5],
            // so /r10 answers 301 and /r4 308, and all five appear.
            response.set("Location", i == 1 ? "/hello" : (i % 2 ? web.url("/r" + std::to_string(i - 1)) : "r" + std::to_string(i - 1)));
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(statuses[i % 5]));
            response.send();
        });
    }
    setString("base", web.url(""));
    // /r10 takes exactly ten redirects to reach /hello, the most that are followed.
    EXPECT_EQ(eval("libs.http.get(base .. '/r10')"), "hello");
    // /r3, /r2, /r1, /hello: path reports the final location, not the one requested.
    EXPECT_EQ(eval("libs.http.request({url = base .. '/r3'}).path"), "/hello");

    EXPECT_EQ(errorOf("libs.http.get, base .. '/loop'"), "Exception: Too many redirects: stopped after 10");
    // The first request plus ten followed redirects; the eleventh answer is again a redirect, and
    // the library fails instead of asking again.
    EXPECT_EQ(web.countOf("/loop"), 11u);
}

TEST_F(HttpLib, failures) {
    setString("base", web.url(""));
    EXPECT_EQ(errorOf("libs.http.get, 'ftp://127.0.0.1/file'"), "Exception: Unknown scheme for HTTP: ftp");
    // connect names settings that the config does not hold.
    EXPECT_EQ(errorOf("libs.http.request, {url = base .. '/hello', connect = 'nobody'}"), "Exception: Missing credentials for nobody");
    // The 0.3 s timeout expires while /slow waits on release; the message is the bare word
    // Timeout, without the Exception prefix.
    EXPECT_EQ(errorOf("libs.http.request, {url = base .. '/slow', timeout = 0.3}"), "Timeout");
    // Lets the held /slow handler answer now instead of after its 5 s wait.
    web.release().set();
    EXPECT_THAT(errorOf("libs.http.request, {}"), HasSubstr("the request names neither url nor host"));
    EXPECT_THAT(errorOf("libs.http.get"), StartsWith("bad argument #1"));

    // Nobody listens on a port that was just closed.
    unsigned short closed = 0;
    {
        // Port 0 lets the system pick a free port; the socket closes at the end of this block, so
        // the port is known but has no listener.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        closed = socket.address().port();
    }
    EXPECT_THAT(errorOf("libs.http.get, 'http://127.0.0.1:" + std::to_string(closed) + "/'"), HasSubstr("Connection refused"));
}

TEST_F(HttpLib, bodiesAreCapped) {
    web.on("/big", [](const MockWebServer::Recorded& r, Poco::Net::HTTPServerResponse& response) {
        // Paths containing 'huge' get 17 MiB, others 2000 bytes; with 'chunked' no length is sent,
        // so the size only shows while reading.
        const std::size_t size = r.uri.find("huge") != std::string::npos ? 17u * 1024 * 1024 : 2000;
        if (r.uri.find("chunked") != std::string::npos)
            response.setChunkedTransferEncoding(true);
        else
            response.setContentLength64(static_cast<Poco::Int64>(size));
        response.send() << std::string(size, 'x');
    });
    setString("base", web.url(""));
    // 2000 bytes fit under the default cap.
    EXPECT_EQ(eval("#libs.http.get(base .. '/big')"), "2000");
    // maxsize lowers the cap below the 2000 declared bytes; the next line expects the same message
    // when the body is chunked.
    EXPECT_THAT(errorOf("libs.http.request, {url = base .. '/big', maxsize = 1000}"), HasSubstr("larger than the limit of 1000 bytes"));
    EXPECT_THAT(errorOf("libs.http.request, {url = base .. '/big?chunked', maxsize = 1000}"), HasSubstr("larger than the limit of 1000 bytes"));
    // 17 MiB exceeds the default cap, which the message gives as 16777216 bytes (16 MiB).
    EXPECT_THAT(errorOf("libs.http.get, base .. '/big?huge'"), HasSubstr("larger than the limit of 16777216 bytes"));
    // A larger maxsize admits the chunked body: 17 × 1024 × 1024 = 17825792 bytes.
    EXPECT_EQ(eval("#libs.http.request({url = base .. '/big?huge&chunked', maxsize = 20 * 1024 * 1024}).content"), "17825792");
}

TEST_F(HttpLib, httpsChecksTheServerUnlessToldNotTo) {
    // HTTPS with a certificate made on the spot, which no trust store knows.
    MockWebServer secure(true);
    secure.on("/hello", [](const MockWebServer::Recorded&, Poco::Net::HTTPServerResponse& response) { response.send() << "secret hello"; });
    setString("url", secure.url("/hello"));
    EXPECT_THAT(errorOf("libs.http.get, url"), HasSubstr("certificate verify failed"));
    // The handshake fails before any request reaches a handler, so nothing is recorded.
    EXPECT_EQ(secure.countOf("/hello"), 0u);
    EXPECT_EQ(eval("libs.http.request({url = url, insecure = true}).content"), "secret hello");
    // Reaching the same server by the name localhost instead of the address also works with
    // insecure set.
    setString("named", secure.url("/hello", "localhost"));
    EXPECT_EQ(eval("libs.http.request({url = named, insecure = true}).content"), "secret hello");
}

TEST_F(HttpLib, basicCredentialsAndWhereTheyGo) {
    Json::Value box(Json::objectValue);
    box["type"] = "basic";
    box["username"] = "anna";
    box["password"] = "s3cret pass";
    config.setConnectSettings("box", box);
    web.on("/elsewhere", [this](const MockWebServer::Recorded&, Poco::Net::HTTPServerResponse& response) {
        // /elsewhere redirects to localhost: same port, but a different host name, which counts as
        // another server.
        response.set("Location", web.url("/echo", "localhost"));
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FOUND);
        response.send();
    });
    // /here redirects with a relative location, staying on 127.0.0.1.
    web.on("/here", [](const MockWebServer::Recorded&, Poco::Net::HTTPServerResponse& response) {
        response.set("Location", "/echo");
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FOUND);
        response.send();
    });
    LogCapture log("Lib");
    setString("base", web.url(""));
    // The Authorization value is the Basic scheme over the stored username and password.
    EXPECT_EQ(eval("libs.http.request({url = base .. '/echo', connect = 'box'}).content"), "GET|Basic YW5uYTpzM2NyZXQgcGFzcw==|");
    // Followed on the same server, never to another one.
    EXPECT_EQ(eval("libs.http.request({url = base .. '/here', connect = 'box'}).content"), "GET|Basic YW5uYTpzM2NyZXQgcGFzcw==|");
    // After the redirect to localhost, the echo shows no Authorization header at all.
    EXPECT_EQ(eval("libs.http.request({url = base .. '/elsewhere', connect = 'box'}).content"), "GET||");
    // No captured log line may contain the password.
    for (const std::string& line : log.texts()) EXPECT_THAT(line, Not(HasSubstr("s3cret"))) << line;
}

TEST(OAuth1, signaturesOfThePublishedExamples) {
    // The request of the protocol's introduction: printer access to a photo.
    const OAuth1::Credentials photos{"dpx95u4j0o4d8s18", "kd24iq12o263ja94", "nnpp935s01sl7vtp", "pfsferu6ol9j7j98"};
    // Protocol parameters are passed apart from the URL; baseString merges them with the query
    // parameters.
    const OAuth1::Parameters protocol{{"oauth_consumer_key", "dpx95u4j0o4d8s18"},
                                      {"oauth_token", "nnpp935s01sl7vtp"},
                                      {"oauth_signature_method", "HMAC-SHA1"},
                                      {"oauth_timestamp", "137131202"},
                                      {"oauth_nonce", "chapoH"}};
    // The third argument is the body, empty for this GET.
    const std::string base = OAuth1::baseString("GET", "http://photos.example.net/photos?file=vacation.jpg&size=original", "", protocol);
    // Method, then the encoded URL without its query, then all parameters sorted and joined with
    // &, with that whole list encoded once more.
    EXPECT_EQ(base, "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpx95u4j0o4d8s18"
                    "%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202"
                    "%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
    // The signature is computed from the base string and the secrets in the credentials.
    EXPECT_EQ(OAuth1::signature(base, photos), "MdpQcU8iPSUjWoN/UDMsK2sui9I=");

    // The signature base string example: query and form parameters, encoded twice, in order.
    const OAuth1::Parameters post{{"oauth_consumer_key", "9djdj82h48djs9d2"},
                                  {"oauth_token", "kkg2d1bg8f75shh5"},
                                  {"oauth_signature_method", "HMAC-SHA1"},
                                  {"oauth_timestamp", "137131201"},
                                  {"oauth_nonce", "7d8f3e4a"},
                                  {"realm", "Example"}};
    // The expected string shows the rules: 'post' becomes POST, port 80 is dropped, realm is left
    // out, the body's c2 gains an empty value, its + becomes a space written %20 and then %2520,
    // a3 sorts 2 q before a, and the query value %3D%253D is decoded and encoded twice to
    // %253D%25253D.
    EXPECT_EQ(OAuth1::baseString("post", "http://example.com:80/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b", "c2&a3=2+q", post),
              "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%2540%3D"
              "%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1"
              "%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5");
}

TEST_F(HttpLib, oauth1SignsEveryRequest) {
    Json::Value photos(Json::objectValue);
    photos["type"] = "oauth1";
    photos["consumer_key"] = "dpx95u4j0o4d8s18";
    photos["consumer_secret"] = "kd24iq12o263ja94";
    photos["token"] = "nnpp935s01sl7vtp";
    photos["token_secret"] = "pfsferu6ol9j7j98";
    config.setConnectSettings("photos", photos);
    // Set to the oauth_timestamp expected below, in microseconds.
    clock->set(Poco::Timestamp(137131202LL * 1000000));
    // The query stays in the URL, so its parameters enter the signed base string.
    const std::string url = web.url("/echo?file=vacation.jpg&size=original");
    setString("url", url);
    ASSERT_EQ(eval("libs.http.request({url = url, connect = 'photos'}).status"), "200");

    // The server finds every protocol parameter and can check the signature with them.
    const std::string header = web.requests().at(0).header("Authorization");
    ASSERT_THAT(header, StartsWith("OAuth "));
    std::map<std::string, std::string> params;
    // substr(6) drops 'OAuth '; items are split at commas and trimmed.
    Poco::StringTokenizer items(header.substr(6), ",", Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& item : items) {
        const std::size_t equals = item.find('=');
        // Each item reads name="value": the value starts at equals + 2 and runs size - equals - 3
        // characters, skipping =" and the closing quote; for oauth_nonce="abc", equals is 11 and
        // size 17, giving substr(13, 3), which is abc.
        params[item.substr(0, equals)] = HttpCoding::urlDecode(item.substr(equals + 2, item.size() - equals - 3));
    }
    EXPECT_EQ(params["oauth_consumer_key"], "dpx95u4j0o4d8s18");
    EXPECT_EQ(params["oauth_token"], "nnpp935s01sl7vtp");
    EXPECT_EQ(params["oauth_signature_method"], "HMAC-SHA1");
    EXPECT_EQ(params["oauth_timestamp"], "137131202");
    EXPECT_EQ(params["oauth_version"], "1.0");
    // The nonce is random, so only its presence is checked.
    ASSERT_FALSE(params["oauth_nonce"].empty());
    OAuth1::Parameters protocol;
    for (const auto& p : params)
        if (p.first != "oauth_signature") protocol.emplace_back(p.first, p.second);
    const OAuth1::Credentials keys{"dpx95u4j0o4d8s18", "kd24iq12o263ja94", "nnpp935s01sl7vtp", "pfsferu6ol9j7j98"};
    // Recomputing from the received parameters must yield the signature that was sent.
    EXPECT_EQ(params["oauth_signature"], OAuth1::signature(OAuth1::baseString("GET", url, "", protocol), keys));
}

TEST_F(HttpLib, oauth2RefreshesAnExpiredTokenAtItsTokenUrl) {
    web.on("/token", [](const MockWebServer::Recorded& r, Poco::Net::HTTPServerResponse& response) {
        // The token endpoint accepts only a POST that refreshes with R-one; anything else gets 400
        // with an invalid_grant body.
        if (r.method != "POST" || r.body.find("grant_type=refresh_token") == std::string::npos ||
            r.body.find("refresh_token=R-one") == std::string::npos) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.send() << "{\"error\":\"invalid_grant\"}";
            return;
        }
        response.setContentType("application/json");
        response.send() << "{\"access_token\":\"A-two\",\"token_type\":\"bearer\",\"expires_in\":3600,\"refresh_token\":\"R-two\"}";
    });
    // Equal to the clock value set in SetUp.
    const long long now = 1700000000;
    Json::Value tv(Json::objectValue);
    tv["type"] = "oauth2";
    tv["access_token"] = "A-one";
    tv["token_type"] = "bearer";
    tv["expires_in"] = 3600;
    // created = now - 3599 with expires_in 3600 puts the expiry at now + 1.
    tv["created"] = Json::Value(static_cast<Json::Int64>(now - 3599));
    tv["refresh_token"] = "R-one";
    tv["token_url"] = web.url("/token");
    config.setConnectSettings("tv", tv);
    LogCapture log("Lib");
    setString("base", web.url(""));

    // Still valid for a second: no refresh.
    EXPECT_EQ(eval("libs.http.request({url = base .. '/echo', connect = 'tv'}).content"), "GET|Bearer A-one|");
    // No token request was made.
    EXPECT_EQ(web.countOf("/token"), 0u);

    // The clock now equals the expiry, which already counts as expired.
    clock->advanceSeconds(1);
    EXPECT_EQ(eval("libs.http.request({url = base .. '/echo', connect = 'tv'}).content"), "GET|Bearer A-two|");
    EXPECT_EQ(web.countOf("/token"), 1u);
    const Json::Value stored = config.connectSettings("tv");
    EXPECT_EQ(stored["access_token"].asString(), "A-two");
    EXPECT_EQ(stored["refresh_token"].asString(), "R-two");
    // created takes the clock time of the refresh, now + 1.
    EXPECT_EQ(stored["created"].asInt64(), now + 1);
    // Fields the answer did not carry, such as token_url, are kept.
    EXPECT_EQ(stored["token_url"].asString(), web.url("/token"));
    // The new token lasts: the next request does not refresh again.
    EXPECT_EQ(eval("libs.http.request({url = base .. '/echo', connect = 'tv'}).content"), "GET|Bearer A-two|");
    EXPECT_EQ(web.countOf("/token"), 1u);

    // A refused refresh, and one without a token URL, fail the request with a clear error.
    clock->advanceSeconds(7200);
    EXPECT_EQ(errorOf("libs.http.request, {url = base .. '/echo', connect = 'tv'}"),
              "Exception: Could not refresh oauth2 token: Exception: the token service answered 400 Bad Request");
    // bare copies tv as defined above, with the expired A-one, so it also needs a refresh, but has
    // no token_url.
    Json::Value bare = tv;
    bare.removeMember("token_url");
    config.setConnectSettings("bare", bare);
    EXPECT_EQ(errorOf("libs.http.request, {url = base .. '/echo', connect = 'bare'}"),
              "Exception: Could not refresh oauth2 token: Exception: no token_url is stored with the credentials bare");
    // The failure is logged, but no access or refresh token may appear in any log line.
    EXPECT_TRUE(log.contains("Could not refresh oauth2 token: "));
    for (const std::string& line : log.texts()) {
        for (const char* secret : {"A-one", "A-two", "R-one", "R-two"}) EXPECT_THAT(line, Not(HasSubstr(secret))) << line;
    }
}

TEST_F(HttpLib, callbacksAreHandedToTheEventLoop) {
    setString("base", web.url(""));
    // Three calls in callback form; the last fails on its scheme and must still report through its
    // callback.
    ASSERT_EQ(run("libs.http.get(base .. '/hello', function(e, body) got = {e, body} end) "
                  "libs.http.request({url = base .. '/hello'}, function(e, r) res = {e, r} end) "
                  "libs.http.get('ftp://x/', function(e, body) bad = {e, body} end) return 0"),
              "0");
    // All three callbacks must fire within 10 s.
    ASSERT_TRUE(agent->waitForFires(3, std::chrono::seconds(10)));
    ASSERT_TRUE(agent->waitForCancels(3));
    // Each callback fired once and was released after it fired.
    const auto fired = agent->fired();
    const auto args = agent->firedArgs();
    for (std::size_t i = 0; i < fired.size(); ++i) {
        // Each fired callback belongs to this fixture's instance.
        EXPECT_EQ(fired[i]->instanceId(), context->instanceId());
        // Runs each callback with the arguments it fired with, here on the test thread.
        callWith(fired[i], args[i], 0);
    }
    // On success the error argument is nil.
    EXPECT_EQ(eval("got[1]"), "nil");
    EXPECT_EQ(eval("got[2]"), "hello");
    EXPECT_EQ(eval("res[2].status .. ' ' .. res[2].content .. ' ' .. res[2].headers['X-Test']"), "200 hello 1");
    // On failure the error message comes first and the body is nil.
    EXPECT_EQ(eval("bad[1]"), "Exception: Unknown scheme for HTTP: ftp");
    EXPECT_EQ(eval("bad[2]"), "nil");
}

TEST_F(HttpLib, theEndOfTheInstanceAbortsRequestsInProgress) {
    setString("base", web.url(""));
    // Callback form, so run returns while the request waits on /slow with a 60 s timeout.
    ASSERT_EQ(run("libs.http.request({url = base .. '/slow', timeout = 60}, function() end) return 0"), "0");
    // Wait until the server holds the request.
    for (int i = 0; i < 200 && web.countOf("/slow") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(web.countOf("/slow"), 1u);
    context.reset();   // joins the task manager: returns once the aborted request ended
    // The event is still unset: the request ended because the instance aborted it, not because the
    // server answered.
    EXPECT_FALSE(web.release().tryWait(0)) << "the slow answer was never needed";
    // Lets the server's handler thread return at once.
    web.release().set();
}

TEST(LibTasks, growsToItsLimitQueuesTheRestAndShrinksWhenIdle) {
    // The checks below expect 2 threads when idle and at most 4 at work.
    LibTasks tasks(nullptr, 2, 4, std::chrono::milliseconds(50));
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, done = 0;
    bool go = false;
    for (int i = 0; i < 6; ++i) {
        // Each task counts itself running and then blocks until go, so tasks hold the pool's
        // threads.
        tasks.start([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait(lock, [&] { return go; });
            ++done;
            changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Four tasks running means all four threads are busy, so the other two must be queued.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return running == 4; }));
    }
    EXPECT_EQ(tasks.threadCount(), 4u);
    EXPECT_EQ(tasks.queued(), 2u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting go under the mutex and notifying lets the blocked tasks and then the queued ones
        // finish.
        go = true;
        changed.notify_all();
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return done == 6; }));
    }
    // Polls for up to 500 × 10 ms = 5 s for the extra threads to leave.
    for (int i = 0; i < 500 && tasks.threadCount() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tasks.threadCount(), 2u);
    tasks.stop();
    // A stopped pool refuses new tasks.
    EXPECT_THROW(tasks.start([] {}), Poco::IllegalStateException);
}

TEST_F(HttpLib, codings) {
    // urlencode writes a space as + and keeps ~, encoding é as its two UTF-8 bytes; a table
    // becomes key=value pairs sorted by key; urlcomponentencode uses %20 and encodes +; urldecode
    // leaves the incomplete %2 as is; decode knows named, decimal and hex entities but leaves
    // unknown names, a bare & and &#0; untouched.
    const struct {
        const char* expression;
        const char* result;
    } cases[] = {
        {"libs.http.urlencode('a b&c=d/é~')", "a+b%26c%3Dd%2F%C3%A9~"},
        {"libs.http.urlencode({b = 2, a = 'x y'})", "a=x+y&b=2"},
        {"libs.http.urlcomponentencode('a b+c')", "a%20b%2Bc"},
        {"libs.http.urldecode('a+b%20c%2')", "a b c%2"},
        {"libs.http.urldecode(libs.http.urlcomponentencode('ä ö/?'))", "ä ö/?"},
        {"libs.http.encode([[<a href=\"x\">&'</a>]])", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
        {"libs.http.decode('&lt;&amp;&#233;&#xE9;&eacute;&bogus;& &#0;')", "<&ééé&bogus;& &#0;"},
        {"libs.http.decode(libs.http.encode('<\"x\" & \\'y\\'>'))", "<\"x\" & 'y'>"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.result) << c.expression;
}

// Answers SSDP searches on loopback like two devices would, one of them twice.
class SsdpResponder {
public:
    // Port 0 picks a free loopback port; the 100000 µs (0.1 s) receive timeout makes run() check
    // _stop at least every tenth of a second.
    SsdpResponder() : _socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        _socket.setReceiveTimeout(Poco::Timespan(100000));
        // Started in the body, once the socket is bound and configured.
        _thread = std::thread([this] { run(); });
    }
    // run() sees _stop within one receive timeout, so the join ends promptly.
    ~SsdpResponder() {
        _stop = true;
        _thread.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(_socket.address().port()); }
    std::vector<std::string> searches() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _searches;
    }

private:
    // For each datagram: record it, answer as the tv, the player and the tv again, then send a
    // NOTIFY that answers no search; discover has to drop both the repeat and the NOTIFY.
    void run() {
        char buffer[2048];
        while (!_stop) {
            Poco::Net::SocketAddress from;
            int n = 0;
            try {
                n = _socket.receiveFrom(buffer, sizeof buffer, from);
            } catch (const Poco::TimeoutException&) {
                // A timeout only means no search came; the loop checks _stop again.
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _searches.emplace_back(buffer, static_cast<std::size_t>(n));
            }
            // The tv writes header names in upper case and the player in mixed case, so parsing
            // must ignore case.
            const std::string tv = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://127.0.0.1:1/tv.xml\r\n"
                                   "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nUSN: uuid:tv\r\nServer: Demo/1.0\r\n\r\n";
            const std::string player = "HTTP/1.1 200 OK\r\nLocation: http://127.0.0.1:2/player.xml\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
                                       "USN: uuid:player\r\n\r\n";
            // from is the searcher's address, so the answers return to its socket.
            for (const std::string* answer : {&tv, &player, &tv}) _socket.sendTo(answer->data(), static_cast<int>(answer->size()), from);
            const std::string noise = "NOTIFY * HTTP/1.1\r\n\r\n";
            _socket.sendTo(noise.data(), static_cast<int>(noise.size()), from);
        }
    }

    Poco::Net::DatagramSocket _socket;
    // Atomic because the destructor writes it on another thread while run() reads it.
    std::atomic<bool> _stop{false};
    // Guards _searches; mutable so the const searches() can lock it.
    mutable std::mutex _mutex;
    std::vector<std::string> _searches;
    std::thread _thread;
};

TEST_F(HttpLib, discoverAsksAndListsTheResponders) {
    SsdpResponder devices;
    setString("address", devices.address());
    ASSERT_EQ(run("found = libs.http.discover({address = address, target = 'urn:schemas-upnp-org:device:MediaRenderer:1', timeout = 0.5}) return 0"), "0");
    // One discover call sends one search datagram.
    ASSERT_EQ(devices.searches().size(), 1u);
    const std::string search = devices.searches()[0];
    EXPECT_THAT(search, StartsWith("M-SEARCH * HTTP/1.1\r\n"));
    EXPECT_THAT(search, HasSubstr("HOST: " + devices.address() + "\r\n"));
    EXPECT_THAT(search, HasSubstr("MAN: \"ssdp:discover\"\r\n"));
    EXPECT_THAT(search, HasSubstr("ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"));
    // Three answers and the NOTIFY yield two entries: the repeated tv answer is dropped.
    EXPECT_EQ(eval("#found"), "2");
    // Header names are looked up in lower case, such as cache-control sent as CACHE-CONTROL.
    EXPECT_EQ(eval("found[1].location .. ' ' .. found[1].usn .. ' ' .. found[1].server .. ' ' .. found[1].headers['cache-control']"),
              "http://127.0.0.1:1/tv.xml uuid:tv Demo/1.0 max-age=1800");
    // address is the sender's IP and status comes from the status line.
    EXPECT_EQ(eval("found[2].location .. ' ' .. found[2].address .. ' ' .. found[2].status"), "http://127.0.0.1:2/player.xml 127.0.0.1 200");
    EXPECT_EQ(Ssdp::request({}).find("HOST: 239.255.255.250:1900\r\n") != std::string::npos, true);

    ASSERT_EQ(run("libs.http.discover({address = address, timeout = 0.3}, function(e, list) later = {e, #list} end) return 0"), "0");
    ASSERT_TRUE(agent->waitForFires(1, std::chrono::seconds(10)));
    callWith(agent->fired()[0], agent->firedArgs()[0], 0);
    EXPECT_EQ(eval("later[1]"), "nil");
    EXPECT_EQ(eval("later[2]"), "2");
    // A target with CR LF is rejected, so it cannot add header lines to the search.
    EXPECT_THAT(errorOf("libs.http.discover, {target = 'a\\r\\nMAN: x'}"), HasSubstr("a search target is one line"));
}

} // namespace
} // namespace Quenlor::Test
