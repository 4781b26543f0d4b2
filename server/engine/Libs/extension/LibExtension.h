#pragma once
// The extension state of one instance: the callbacks of its queued extension requests, by tag.

#include "Libs/Libs.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

struct lua_State;

namespace Quenlor {

class LuaCallback;
class CallbackArgs;

class LibExtension : public LibObject {
public:
    explicit LibExtension(LibHost* host);
    // Releases the callbacks still waiting; results arriving later are dropped.
    ~LibExtension() override;

    // Queues a request for extension id and returns its tag; callback (may be null) gets the
    // result on the instance's event loop. Throws when there is no host or the queue refuses it.
    std::string queue(const std::string& id, const std::string& name, const std::string& data,
                      std::shared_ptr<LuaCallback> callback);
    // Requests queued by this instance whose results have not come yet.
    std::size_t waiting() const;

    // Pushes the arguments of a result callback: the result text and the tag.
    static int pushResult(lua_State* L, const CallbackArgs& args);

private:
    class Sink;
    std::shared_ptr<Sink> _sink;
};

} // namespace Quenlor
