#include "Libs/LibContext.h"

#include "Libs/Libs.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <lua.hpp>

namespace Quenlor {

LibContext::LibContext(LibHost* host, std::shared_ptr<RemoteAccess> remote, const Poco::UUID& session,
                       const Poco::UUID& instanceId, const std::string& scriptPath)
    : _host(host), _remote(std::move(remote)), _session(session), _instanceId(instanceId),
      _scriptPath(scriptPath),
      _remoteFolder(scriptPath.empty() ? std::string() : Poco::Path(Poco::Path(scriptPath).absolute()).parent().toString()),
      _libs(std::make_unique<Libs>(*this)) {}

LibContext::~LibContext() = default;

std::string LibContext::remoteFolder() const { return _remoteFolder; }

std::shared_ptr<LibContext> LibContext::fromState(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "context");
    void* address = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    auto* holder = static_cast<std::shared_ptr<LibContext>*>(address);
    if (!holder || !*holder) throw Poco::Exception("context not available at current execution state");
    return *holder;
}

} // namespace Quenlor
