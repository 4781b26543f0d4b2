/*
 * Gives Lua scripts functions that ask the client device to act on its own. Each one sends a fixed
 * action name and target through sendToClient, with at most two string arguments, and returns
 * nothing to Lua. Arguments are checked before anything is sent, so a non-string argument raises a
 * Lua error and no action goes out. When the context has no agent, the call does nothing.
 * openDevice returns the functions in a fresh table.
 */
#include "Libs/LibAgent.h"
#include "Libs/LibContext.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"

#include <string>
#include <vector>

namespace Quenlor {

namespace {

// Asks the client device to do something itself: the "@" target makes the agent send the action to the
// client instead of running it. Nothing comes back.
void sendToClient(lua_State* L, const char* name, const char* target, const std::vector<std::string>& values) {
    const auto context = LibContext::fromState(L);
    IAgentClient* agent = LibAgent::current(*context);
    // Without an agent the request is dropped, and no error is raised.
    if (!agent) return;
    agent->action(LibAgent::ownTarget(*context), LibAgent::makeAction(name, target, values));
}

// Raises a Lua argument error for anything that is not a string. The length is kept, so zero bytes
// survive.
std::string stringArgument(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

int wol(lua_State* L) {
    sendToClient(L, "@wol", "@utility", {});
    return 0;
}

int keyboard(lua_State* L) {
    sendToClient(L, "@keyboard", "@input", {});
    return 0;
}

int mouse(lua_State* L) {
    sendToClient(L, "@mouse", "@input", {});
    return 0;
}

int switchRemote(lua_State* L) {
    sendToClient(L, "@switch", "@remotes", {stringArgument(L, 1)});
    return 0;
}

int vibrate(lua_State* L) {
    sendToClient(L, "@vibrate", "@utility", {});
    return 0;
}

int listen(lua_State* L) {
    sendToClient(L, "@listen", "@utility", {});
    return 0;
}

int toast(lua_State* L) {
    sendToClient(L, "@toast", "@utility", {stringArgument(L, 1)});
    return 0;
}

// irsend(code [, second]): the client always receives two values, the second empty when not given.
int irsend(lua_State* L) {
    const std::string code = stringArgument(L, 1);
    // nil counts as not given, the same as an absent argument.
    const std::string second = lua_isnoneornil(L, 2) ? std::string() : stringArgument(L, 2);
    sendToClient(L, "@irsend", "@ir", {code, second});
    return 0;
}

int server(lua_State* L) {
    sendToClient(L, "@server", "@utility", {stringArgument(L, 1)});
    return 0;
}

} // namespace

// switch is a C++ keyword, so the Lua name switch is bound to switchRemote.
int openDevice(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"wol", &luaEntry<&wol>},         {"keyboard", &luaEntry<&keyboard>}, {"mouse", &luaEntry<&mouse>},
        {"switch", &luaEntry<&switchRemote>}, {"vibrate", &luaEntry<&vibrate>}, {"listen", &luaEntry<&listen>},
        {"toast", &luaEntry<&toast>},     {"irsend", &luaEntry<&irsend>},     {"server", &luaEntry<&server>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
