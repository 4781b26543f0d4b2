#pragma once
// ExtensionDispatcher: carries web extension requests to running remotes. Scripts queue requests
// per extension id; the extension's web query takes them one by one (waiting up to 30 s for one),
// and its posted result goes back to the script side by the request's tag.

#include "Core/ExtensionQueue.h"

#include <Poco/Timestamp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Quenlor {

class ExtensionDispatcher : public ExtensionQueue {
public:
    // How long a query waits for a request.
    static constexpr long WAIT_MS = 30000;
    // Requests waiting for one extension beyond this are refused: an extension that never asks
    // must not grow the server without bound.
    static constexpr std::size_t MAX_PENDING = 1000;

    // now: the clock the query wait is measured on (real time when empty).
    explicit ExtensionDispatcher(std::function<Poco::Timestamp()> now = {});
    ~ExtensionDispatcher() override;

    // Accept requests.
    void open();
    // Wake every waiting query and empty the pending tables.
    void close();
    bool isOpen() const;

    // Script side.
    bool queueRequest(const ExtensionRequest& request, std::weak_ptr<ExtensionResultSink> sink) override;

    // Web side: the next request for extension id, waiting up to timeoutMs on the clock; nothing when
    // none came, the dispatcher is closed, or abort became true (checked whenever woken).
    std::optional<ExtensionRequest> waitForRequest(const std::string& id, long timeoutMs = WAIT_MS,
                                                   const std::atomic<bool>* abort = nullptr);
    // Hands a result to the script side that queued the tag; false when nobody waits for it.
    bool postResult(const std::string& tag, const std::string& data);
    // Wakes every waiting query to look at the clock and its abort flag again.
    void wake();

    std::size_t pending(const std::string& id) const;
    std::size_t awaitedResults() const;

private:
    std::function<Poco::Timestamp()> _now;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
    uint64_t _generation = 0;   // moves on every close, so queries waiting across it give up
    std::map<std::string, std::deque<ExtensionRequest>> _queues;
    std::map<std::string, std::weak_ptr<ExtensionResultSink>> _sinks;   // by tag
};

} // namespace Quenlor
