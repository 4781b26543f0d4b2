#pragma once
// ExtensionQueue: how a running script reaches an outside program (an extension) that serves its
// requests over the web endpoint /extension. The script side queues a request under a tag; the
// extension fetches it, works, and posts a result with the same tag, which goes to the sink that
// queued it. The extension dispatcher implements it; libraries reach it through their host.

#include <memory>
#include <string>

namespace Quenlor {

struct ExtensionRequest {
    std::string id;     // the extension that serves it
    std::string name;   // what it is asked to do
    std::string data;   // the argument text
    std::string tag;    // names the request; its result carries it back
};

// Receives the results of the requests it queued; called on the web request's thread.
class ExtensionResultSink {
public:
    virtual ~ExtensionResultSink();
    virtual void extensionResult(const std::string& tag, const std::string& data) = 0;
};

class ExtensionQueue {
public:
    virtual ~ExtensionQueue();
    // Queues a request for its extension; the result with its tag goes to sink while sink lives.
    // False when nothing is queued: the dispatcher is closed or too many requests wait already.
    virtual bool queueRequest(const ExtensionRequest& request, std::weak_ptr<ExtensionResultSink> sink) = 0;
};

} // namespace Quenlor
