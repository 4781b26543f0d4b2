/*
 * Sends requests to extensions through the host's ExtensionQueue and routes each result back to a
 * Lua callback. queue tags every request with a random UUID and hands the Sink to the queue with
 * it. When a callback is given, queue stores it in the Sink under that tag. A result carrying the
 * tag fires the callback once through its CallbackRunner and then cancels it. The destructor
 * closes the sink, which releases every callback still waiting and makes later results do nothing.
 * pushResult turns the fired arguments into two Lua values: data, then tag.
 */
#include "Libs/extension/LibExtension.h"

#include "Core/ExtensionQueue.h"
#include "Libs/Callback.h"
#include "Libs/LibHost.h"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>
#include <lua.hpp>

namespace Quenlor {

namespace {

// The arguments of a result callback: the data the extension posted and the request's tag.
class ExtensionResultArgs : public CallbackArgs {
public:
    ExtensionResultArgs(std::string data, std::string tag) : data(std::move(data)), tag(std::move(tag)) {}
    std::string data;
    std::string tag;
};

// Cancels the callback on its runner. A null callback, or one without a runner, is ignored.
// Failures are logged instead of thrown, so it can be used on every cleanup path.
void release(Poco::Logger& logger, const std::shared_ptr<LuaCallback>& callback) {
    CallbackRunner* runner = callback ? callback->runner() : nullptr;
    if (!runner) return;
    try {
        runner->cancel(callback);
    } catch (const Poco::Exception& e) {
        logger.error("could not release extension callback: " + e.displayText());
    }
}

} // namespace

// What the dispatcher holds (weakly) for this instance: results find their callback here.
class LibExtension::Sink : public ExtensionResultSink {
public:
    explicit Sink(Poco::Logger& logger) : _logger(logger) {}

    // Any callback already stored under the same tag is replaced.
    void add(const std::string& tag, std::shared_ptr<LuaCallback> callback) {
        std::lock_guard<std::mutex> lock(_mutex);
        _callbacks[tag] = std::move(callback);
    }
    // Drops the entry without cancelling it; the caller is left to release the callback.
    void forget(const std::string& tag) {
        std::lock_guard<std::mutex> lock(_mutex);
        _callbacks.erase(tag);
    }
    void extensionResult(const std::string& tag, const std::string& data) override {
        // Under the lock, so a result never fires after the instance released its callbacks.
        std::lock_guard<std::mutex> lock(_mutex);
        // The entry is removed before firing, so each callback fires at most once. Results for
        // unknown or already answered tags are ignored.
        if (_closed) return;
        auto it = _callbacks.find(tag);
        if (it == _callbacks.end()) return;
        std::shared_ptr<LuaCallback> callback = std::move(it->second);
        _callbacks.erase(it);
        if (!callback) return;
        CallbackRunner* runner = callback->runner();
        if (!runner) {
            _logger.warning("extension callback has no agent to run it");
            return;
        }
        try {
            runner->fire(callback, std::make_shared<ExtensionResultArgs>(data, tag));
        } catch (const Poco::Exception& e) {
            _logger.error("could not fire extension callback: " + e.displayText());
        }
        // The callback is cancelled after firing, whether or not the fire succeeded.
        release(_logger, callback);
    }
    // Marks the sink closed and takes the map under the lock, then releases the callbacks outside
    // it. From then on, extensionResult returns at once.
    void close() {
        std::map<std::string, std::shared_ptr<LuaCallback>> left;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _closed = true;
            left.swap(_callbacks);
        }
        for (auto& [tag, callback] : left) release(_logger, callback);
    }
    // Counts the callbacks that still wait for a result.
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _callbacks.size();
    }

private:
    Poco::Logger& _logger;
    mutable std::mutex _mutex;
    bool _closed = false;
    std::map<std::string, std::shared_ptr<LuaCallback>> _callbacks;
};

// The sink keeps a reference to this object's logger.
LibExtension::LibExtension(LibHost* host) : LibObject(host), _sink(std::make_shared<Sink>(_logger)) {}

LibExtension::~LibExtension() { _sink->close(); }

// The callback is stored before the request is queued, so a result that arrives at once still
// finds it. If the queue refuses the request, the entry is removed, the callback released and
// IllegalStateException thrown. Without a callback the request is still sent, and its result is
// ignored. Returns the tag, which also comes back with the result.
std::string LibExtension::queue(const std::string& id, const std::string& name, const std::string& data,
                                std::shared_ptr<LuaCallback> callback) {
    if (!_host) throw Poco::IllegalStateException("extensions are not available here");
    if (id.empty()) throw Poco::InvalidArgumentException("extension id is empty");
    const std::string tag = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    if (callback) _sink->add(tag, callback);
    if (!_host->extensionQueue().queueRequest(ExtensionRequest{id, name, data, tag}, _sink)) {
        _sink->forget(tag);
        release(_logger, callback);
        throw Poco::IllegalStateException("extension request not queued (server stopped or too many waiting for " + id + ")");
    }
    return tag;
}

// The number of callbacks still waiting for their result.
std::size_t LibExtension::waiting() const { return _sink->size(); }

// Arguments of any other kind push nothing and return 0. Otherwise data is pushed, then tag.
int LibExtension::pushResult(lua_State* L, const CallbackArgs& args) {
    const auto* result = dynamic_cast<const ExtensionResultArgs*>(&args);
    if (!result) return 0;
    lua_pushlstring(L, result->data.data(), result->data.size());
    lua_pushlstring(L, result->tag.data(), result->tag.size());
    return 2;
}

} // namespace Quenlor
