#pragma once
// HTTPInterface: the HTTP server on interfaces.http.port for the browser client, the web manager
// and the extension endpoint. Requests are read and answered with POCO's HTTP server session on a
// thread pool (2 to 16 threads, idle 60 s). A pool thread that answered a request stays with its
// connection for a moment (a browser's next request usually follows at once); after that a
// keep-alive connection, and a browser's long poll while nothing is queued for it, wait on one
// watcher thread (the park) instead of holding a pool thread, so waiting browsers never starve
// everyone else. Messages for a browser connection wait in its own mailbox until its next poll
// takes them; a push answers a waiting poll of its own connection at once, from the pushing thread.

#include "Interface/Interface.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SharedPtr.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
class HTTPRequestHandlerFactory;
} // namespace Net
} // namespace Poco

namespace Quenlor {

class HTTPHost;

class HTTPInterface : public Interface {
public:
    // How long a long poll waits for messages (on the server's clock).
    static constexpr long POLL_WAIT_MS = 5000;
    // A browser that stops polling keeps at most this many messages; older ones are dropped.
    static constexpr std::size_t MAX_QUEUED = 10000;

    HTTPInterface(TransportHost& host, HTTPHost& http);
    ~HTTPInterface() override;

    bool start() override;
    // Removes the browser connection (the Manager's dead-connection rule and /client/disconnect).
    void disconnect(const ConnectionId& id) override;
    // Aborts requests in progress and reports every browser connection removed.
    void stop() override;
    // Queues a packet for the browser's next poll.
    void send(const ConnectionId& id, const Envelope& envelope) override;

    // A new browser connection from address, registered with the Manager.
    ConnectionId connect(const std::string& address);
    // Whether id is a browser connection of this interface now.
    bool isConnection(const ConnectionId& id) const;
    // Removes and returns the messages queued for id, in order.
    std::vector<Envelope> takeMessages(const ConnectionId& id);
    // The JSON array a poll answers with: one packet object per message, then a line break.
    static std::string messagesText(const std::vector<Envelope>& messages);

    // The request's long poll waits: answered as soon as a message for id is queued, or with an
    // empty array once POLL_WAIT_MS passed. The handler sends nothing itself afterwards.
    void parkPoll(Poco::Net::HTTPServerRequest& request, const ConnectionId& id);
    // After a complete answer: the connection waits for its next request (on its pool thread for a
    // moment, then on the park). Returns false (and changes nothing) when it cannot be kept.
    bool release(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // Ends the request's connection without an answer.
    void abandon(Poco::Net::HTTPServerRequest& request);

    // How long a pool thread stays with a connection after an answer, or with a poll, before it
    // leaves it to the park; and how many threads may do so at once.
    static constexpr long LINGER_MS = 2;
    static constexpr int MAX_LINGERING = 4;

    // The park looks at the clock again (for tests that move it by hand).
    void checkTimeouts();
    // Test hook: which client addresses count as this machine (the default rule otherwise).
    void setLocalRule(std::function<bool(const Poco::Net::IPAddress&)> rule);
    std::function<bool(const Poco::Net::IPAddress&)> localRule() const;

    unsigned short port() const;
    std::size_t connectionCount() const;
    std::size_t queuedMessages() const;
    // Polls waiting for messages, on the park or still on a pool thread.
    std::size_t parkedPolls() const;
    std::size_t parkedConnections() const;
    // True from the start of stop(): long waits of request threads give up.
    const std::atomic<bool>& stopping() const { return _stopping; }
    HTTPHost& httpHost() { return _http; }
    TransportHost& transportHost() { return _host; }
    Poco::Logger& logger() { return _logger; }

private:
    class Park;
    class ConnectionTask;
    struct PollWaiter;
    friend class Park;
    friend class ConnectionTask;
    using WaiterPtr = std::shared_ptr<PollWaiter>;

    struct Mailbox {
        std::deque<Envelope> messages;
        bool overflowLogged = false;
    };

    // A poll waits for messages: nothing when it was queued, otherwise the messages it takes at once
    // (empty when its connection is gone, which also answers it).
    std::optional<std::vector<Envelope>> waitFor(const WaiterPtr& waiter);
    // Takes the oldest waiting poll of id with every queued message (all waiting polls when the
    // connection is gone); whoever takes a poll answers it.
    std::vector<std::pair<WaiterPtr, std::vector<Envelope>>> claim(const ConnectionId& id, bool all);
    // Takes this poll if nobody has yet (with the queued messages when asked); false when another
    // thread answers it.
    bool claimThis(const WaiterPtr& waiter, std::vector<Envelope>* messages);
    // Writes a claimed poll's answer and marks it answered. A thread that must not wait on a slow
    // browser (mayBlock false) leaves large answers to the park.
    void answer(const WaiterPtr& waiter, const std::vector<Envelope>& messages, bool mayBlock);
    // Lets every poll waiting on a pool thread give up (stop).
    void releaseWaiters();
    bool mayLinger() const;

    // Starts a pool thread on the socket; false when all are busy.
    bool dispatch(const Poco::Net::StreamSocket& socket);
    void taskStarted(const Poco::Net::StreamSocket& socket);
    void taskEnded(const Poco::Net::StreamSocket& socket);

    Poco::Logger& _logger;
    HTTPHost& _http;
    mutable std::mutex _runLock;   // the mailboxes and the waiting polls
    std::map<ConnectionId, Mailbox> _mailboxes;
    std::map<ConnectionId, std::deque<WaiterPtr>> _waiters;   // waiting polls, oldest first
    std::size_t _waiting = 0;
    std::atomic<int> _lingering{0};
    std::atomic<int> _running{0};   // connections served by pool threads now
    std::mutex _serverLock;   // start and stop; never held while anything else waits
    std::unique_ptr<Poco::ThreadPool> _pool;
    Poco::Net::HTTPServerParams::Ptr _params;
    Poco::SharedPtr<Poco::Net::HTTPRequestHandlerFactory> _factory;
    mutable std::mutex _parkLock;   // only to copy the pointer
    std::shared_ptr<Park> _park;
    std::shared_ptr<Park> park() const;
    mutable std::mutex _activeLock;   // sockets being served by pool threads
    std::set<Poco::Net::StreamSocket> _active;
    std::atomic<bool> _stopping{false};
    std::atomic<unsigned short> _port{0};
    mutable std::mutex _ruleLock;
    std::function<bool(const Poco::Net::IPAddress&)> _localRule;
};

} // namespace Quenlor
