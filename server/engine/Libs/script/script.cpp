// The script library: shell scripts (and PowerShell ones where pwsh is installed) run in the remote's
// folder; os.script is script.default.
//
//   local out, err, code = libs.script.default("echo hello", "ls")   -- one argument per line
//   local ok = libs.script.shell("test -f notes.txt && echo true || echo false")   -- the boolean

#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/ps/ProcessText.h"
#include "Libs/script/FileScript.h"

#include <Poco/Exception.h>

#include <string>

namespace Quenlor {

namespace {

// The lines of the script: every argument one line, none when the first is a table.
std::string scriptText(lua_State* L) {
    std::string text;
    if (lua_istable(L, 1)) return text;
    const int count = lua_gettop(L);
    for (int index = 1; index <= count; ++index) {
        std::size_t length = 0;
        const char* line = luaL_checklstring(L, index, &length);
        if (index > 1) text += '\n';
        text.append(line, length);
    }
    return text;
}

int pushResult(lua_State* L, const ScriptResult& result) {
    const std::string output = trimmedText(result.output);
    if (output == "true" || output == "false")
        lua_pushboolean(L, output == "true");
    else
        lua_pushlstring(L, output.data(), output.size());
    const std::string error = trimmedText(result.error);
    lua_pushlstring(L, error.data(), error.size());
    lua_pushinteger(L, result.exitCode);
    return 3;
}

Platform::Processes& processesOf(const LibContext& context) {
    if (!context.host()) throw Poco::IllegalStateException("scripts cannot run here");
    return context.host()->processes();
}

int shell(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const std::string text = scriptText(L);
    BatchScript script(processesOf(*context), context->instanceId().toString());
    return pushResult(L, script.run(context->remoteFolder(), text));
}

int powershell(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const std::string text = scriptText(L);
    PowerShell script(processesOf(*context), context->instanceId().toString());
    return pushResult(L, script.run(context->remoteFolder(), text));
}

} // namespace

int openScript(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"default", &luaEntry<&shell>},
        {"powershell", &luaEntry<&powershell>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    // One function under three names (one value, so they compare equal).
    lua_getfield(L, -1, "default");
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "shell");
    lua_setfield(L, -2, "batch");
    return 1;
}

} // namespace Quenlor
