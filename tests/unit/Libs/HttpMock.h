/*
 * Starts throwaway HTTP or HTTPS servers on a system-picked loopback port. Poco's HTTPServer asks
 * Factory for a RequestHandler per request. That handler reads the whole request into a Recorded,
 * then, under one mutex, appends it to the shared list and finds the handler by path without
 * query; it calls that handler outside the lock, or answers 404. Tests add handlers with on(),
 * read back requests() and countOf(), and use the manual-reset release() event to hold and free
 * slow handlers; the destructor sets that event before stopping the server.
 */
#pragma once
// Local web servers for the http library's tests: plain HTTP, or HTTPS with a self-signed
// certificate made for the test. Every request is recorded; each path has its own handler.

#include "support/TestSupport.h"

#include <Poco/Event.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quenlor::Test {

// A key and a self-signed certificate for localhost and 127.0.0.1, written as PEM files.
class SelfSignedCertificate {
public:
    SelfSignedCertificate() {
        // Issuer and subject are the same name and the certificate is signed with its own key,
        // which makes it self-signed; validity runs from 3600 s before now to 86400 s after.
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The subjectAltName covers both ways the tests reach the server: by localhost and by
        // 127.0.0.1.
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert, key, EVP_sha256());
        // Both files live in _dir, so they exist only as long as this object does.
        FILE* keyFile = std::fopen(keyPath().c_str(), "wb");
        PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(keyFile);
        FILE* certFile = std::fopen(certificatePath().c_str(), "wb");
        PEM_write_X509(certFile, cert);
        std::fclose(certFile);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    std::string keyPath() const { return _dir.file("key.pem"); }
    std::string certificatePath() const { return _dir.file("cert.pem"); }

private:
    TempDir _dir;
};

class MockWebServer {
public:
    struct Recorded {
        std::string method;
        std::string uri;
        // Keyed by the name as sent, so header() lookups are case-sensitive, and a repeated header
        // keeps only its last value.
        std::map<std::string, std::string> headers;   // names as sent
        std::string body;
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    using Handler = std::function<void(const Recorded&, Poco::Net::HTTPServerResponse&)>;

    // secure: HTTPS with a fresh self-signed certificate.
    explicit MockWebServer(bool secure = false) {
        Poco::Net::ServerSocket socket;
        if (secure) {
            // SSL must be initialized before a Context is built.
            Poco::Net::initializeSSL();
            _certificate = std::make_unique<SelfSignedCertificate>();
            Poco::Net::Context::Ptr context = new Poco::Net::Context(
                Poco::Net::Context::SERVER_USE, _certificate->keyPath(), _certificate->certificatePath(), "",
                Poco::Net::Context::VERIFY_NONE);
            socket = Poco::Net::SecureServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 16, context);
        } else {
            socket = Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0));
        }
        // Read back from the bound socket, since port 0 let the system choose.
        _port = socket.address().port();
        _scheme = secure ? "https" : "http";
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(4);
        // Without keep-alive, each connection carries a single request.
        params->setKeepAlive(false);
        // The server takes ownership of the factory; the factory and its handlers keep a reference
        // to this object.
        _server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, params);
        _server->start();
    }
    ~MockWebServer() {
        // Setting release first lets handlers blocked on it return before stopAll(true) aborts
        // open connections.
        _release.set();
        _server->stopAll(true);
    }

    unsigned short port() const { return _port; }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return _scheme + "://" + host + ":" + std::to_string(_port) + path;
    }

    // The handler of every request whose path (without query) is path.
    void on(const std::string& path, Handler handler) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Replaces any earlier handler for the same path and may be called while the server runs.
        _handlers[path] = std::move(handler);
    }
    std::vector<Recorded> requests() const {
        std::lock_guard<std::mutex> lock(_mutex);
        // Returns a copy, so callers read it without holding the lock.
        return _requests;
    }
    std::size_t countOf(const std::string& path) const {
        std::size_t n = 0;
        // Compares the path without its query, as the handler lookup does.
        for (const Recorded& r : requests()) n += r.uri.substr(0, r.uri.find('?')) == path ? 1 : 0;
        return n;
    }
    // What slow handlers wait for (at most a few seconds).
    Poco::Event& release() { return _release; }

private:
    class RequestHandler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit RequestHandler(MockWebServer& owner) : _owner(owner) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            Recorded recorded;
            recorded.method = request.getMethod();
            recorded.uri = request.getURI();
            for (const auto& header : request) recorded.headers[header.first] = header.second;
            // The body is read in full before any handler runs.
            Poco::StreamCopier::copyToString(request.stream(), recorded.body);
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(_owner._mutex);
                _owner._requests.push_back(recorded);
                const auto it = _owner._handlers.find(recorded.uri.substr(0, recorded.uri.find('?')));
                // The handler is copied under the lock so a concurrent on() cannot change it
                // mid-call.
                if (it != _owner._handlers.end()) handler = it->second;
            }
            if (!handler) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
                response.send() << "not here";
                return;
            }
            // Called outside the lock, so a slow handler blocks neither other requests nor on().
            handler(recorded, response);
        }

    private:
        MockWebServer& _owner;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(MockWebServer& owner) : _owner(owner) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            // A fresh handler per request; Poco deletes it once the request is done.
            return new RequestHandler(_owner);
        }

    private:
        MockWebServer& _owner;
    };

    // Guards _handlers and _requests, which server threads and the test thread share.
    mutable std::mutex _mutex;
    std::map<std::string, Handler> _handlers;
    std::vector<Recorded> _requests;
    // Kept for the server's lifetime, so the key and certificate files stay on disk.
    std::unique_ptr<SelfSignedCertificate> _certificate;
    // Declared after the fields its handlers use, so it is destroyed before them.
    std::unique_ptr<Poco::Net::HTTPServer> _server;
    // Manual reset: once set, it stays set for every later slow handler.
    Poco::Event _release{false};
    unsigned short _port = 0;
    std::string _scheme;
};

} // namespace Quenlor::Test
