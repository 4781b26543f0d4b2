#include "Config/EngineConfig2.h"
#include "Libs/LibAgent.h"
#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"
#include "Libs/RemoteAccess.h"

#include <Poco/Exception.h>

#include <json/json.h>

#include <string>
#include <vector>

namespace Quenlor {

namespace {

constexpr int maxNesting = 200;

std::string stringArgument(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// load(remoteId): the agent loads that remote for the instance's session.
int load(lua_State* L) {
    const std::string remoteId = stringArgument(L, 1);
    const auto context = LibContext::fromState(L);
    if (IAgentClient* agent = LibAgent::current(*context)) agent->load(LibAgent::remoteTarget(*context, remoteId));
    return 0;
}

int unload(lua_State* L) {
    const std::string remoteId = stringArgument(L, 1);
    const auto context = LibContext::fromState(L);
    if (IAgentClient* agent = LibAgent::current(*context)) agent->unload(LibAgent::remoteTarget(*context, remoteId));
    return 0;
}

// run(remoteId, actionName, values...): runs an action of another remote as this instance.
int run(lua_State* L) {
    const std::string remoteId = stringArgument(L, 1);
    const std::string name = stringArgument(L, 2);
    std::vector<std::string> values;
    for (int i = 3, top = lua_gettop(L); i <= top; ++i) values.push_back(LuaValues::luaToText(L, i));
    const auto context = LibContext::fromState(L);
    if (IAgentClient* agent = LibAgent::current(*context))
        agent->action(LibAgent::ownTarget(*context), LibAgent::makeAction(name, remoteId, values));
    return 0;
}

// The control tables from argument first to the top, read from the last one back (each parsed from the
// top of the stack, then popped): the list holds them in reverse order. Other values are skipped.
std::vector<Control> parseControlTables(lua_State* L, RemoteAccess& remote, int first) {
    std::vector<Control> controls;
    while (lua_gettop(L) >= first) {
        if (lua_istable(L, -1)) controls.push_back(remote.readControl(L));
        lua_pop(L, 1);
    }
    return controls;
}

// One control that changes a single property: the attribute rule of layouts, then its id.
Control propertyControl(lua_State* L, RemoteAccess& remote, int idIndex) {
    const std::string id = stringArgument(L, idIndex);
    const std::string property = stringArgument(L, idIndex + 1);
    return remote.propertyControl(id, property, LuaValues::luaToText(L, idIndex + 2));
}

// update(table...), update(remoteId, table...), update(controlId, property, value),
// update(remoteId, controlId, property, value): pushes the changed controls to the client.
int update(lua_State* L) {
    const auto context = LibContext::fromState(L);
    // Without its remote an instance has no layout rules and nothing to update.
    if (!context->remote()) return 0;
    RemoteAccess& remote = *context->remote();
    const int count = lua_gettop(L);
    std::string remoteId = LibAgent::ownRemoteId(*context);
    std::vector<Control> controls;
    if (count >= 1 && lua_istable(L, 1)) {
        controls = parseControlTables(L, remote, 1);
    } else if (count >= 2 && lua_istable(L, 2)) {
        remoteId = stringArgument(L, 1);
        controls = parseControlTables(L, remote, 2);
    } else if (count == 3) {
        controls.push_back(propertyControl(L, remote, 1));
    } else if (count == 4) {
        remoteId = stringArgument(L, 1);
        controls.push_back(propertyControl(L, remote, 2));
    }
    Layout layout;
    layout.controls.set(std::move(controls));
    if (IAgentClient* agent = LibAgent::current(*context))
        agent->update(LibAgent::remoteTarget(*context, remoteId), layout);
    return 0;
}

// get(key [, default]): the stored value, or the default (empty text).
int get(lua_State* L) {
    const std::string key = stringArgument(L, 1);
    const std::string fallback = lua_isnoneornil(L, 2) ? std::string() : stringArgument(L, 2);
    const auto context = LibContext::fromState(L);
    const auto& remote = context->remote();
    const std::string value = remote ? remote->setting(key, fallback) : fallback;
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

// set(key, value): stores the value and rewrites the whole file.
int set(lua_State* L) {
    const std::string key = stringArgument(L, 1);
    const std::string value = stringArgument(L, 2);
    const auto context = LibContext::fromState(L);
    const auto& remote = context->remote();
    if (!remote) throw Poco::IllegalStateException("remote settings not available");
    remote->setSetting(key, value);
    return 0;
}

void pushJson(lua_State* L, const Json::Value& value, int depth) {
    if (depth > maxNesting) throw Poco::InvalidArgumentException("connection settings nested too deeply");
    luaL_checkstack(L, 3, "connection settings nested too deeply");
    switch (value.type()) {
    case Json::objectValue:
        lua_newtable(L);
        for (const std::string& name : value.getMemberNames()) {
            pushJson(L, value[name], depth + 1);
            lua_setfield(L, -2, name.c_str());
        }
        break;
    case Json::arrayValue:
        lua_newtable(L);
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            pushJson(L, value[i], depth + 1);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        break;
    case Json::intValue: lua_pushinteger(L, static_cast<lua_Integer>(value.asInt64())); break;
    case Json::uintValue: lua_pushnumber(L, static_cast<lua_Number>(value.asUInt64())); break;
    case Json::realValue: lua_pushnumber(L, value.asDouble()); break;
    case Json::stringValue: {
        const std::string text = value.asString();
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case Json::booleanValue: lua_pushboolean(L, value.asBool() ? 1 : 0); break;
    default: lua_pushnil(L); break;
    }
}

// connect(name): the server's settings for one online service as Lua values, nil when there are none.
int connect(lua_State* L) {
    const std::string name = stringArgument(L, 1);
    const auto context = LibContext::fromState(L);
    LibHost* host = context->host();
    if (!host) {
        lua_pushnil(L);
        return 1;
    }
    pushJson(L, host->config().connectSettings(name), 0);
    return 1;
}

} // namespace

int openServer(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"load", &luaEntry<&load>}, {"run", &luaEntry<&run>}, {"update", &luaEntry<&update>},
        {"unload", &luaEntry<&unload>}, {"get", &luaEntry<&get>}, {"set", &luaEntry<&set>},
        {"connect", &luaEntry<&connect>}, {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
