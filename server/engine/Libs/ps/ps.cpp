// The ps library: programs run with their output captured, and the machine's load.
//
//   local out, err, code = libs.ps.run('grep -c "two words" notes.txt')   -- quotes keep words together
//   local out = libs.ps.run("sort", "b\na\n")                             -- the second argument is the input
//   local r = libs.ps.run({command = "ls -l", directory = "/tmp", args = {"-a"}})   -- r.output, r.error, r.result
//   local u = libs.ps.usage()   -- u.memload, u.memphystotal, u.memphysused, u.cpuload

#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"
#include "Libs/ps/ProcessText.h"
#include "platform/Processes.h"

#include <Poco/Exception.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quenlor {

namespace {

Platform::Processes& processesOf(lua_State* L) {
    const auto context = LibContext::fromState(L);
    if (!context->host()) throw Poco::IllegalStateException("programs cannot run here");
    return context->host()->processes();
}

// The instance that waits for its programs: stopping it ends them.
std::string ownerOf(lua_State* L) { return LibContext::fromState(L)->instanceId().toString(); }

std::string checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

void setCommand(Platform::ProcessRun& run, const std::string& line) {
    std::vector<std::string> words = splitCommandLine(line);
    if (words.empty()) throw Poco::InvalidArgumentException("the command line is empty");
    run.program = words.front();
    run.args.assign(words.begin() + 1, words.end());
}

void pushField(lua_State* L, const char* name, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, name);
}

// run(command line [, input]) -> trimmed output, trimmed error, exit code
// run({command, directory, input, args}) -> {output, error, result}
int run(lua_State* L) {
    Platform::Processes& processes = processesOf(L);
    Platform::ProcessRun request;
    request.owner = ownerOf(L);
    if (lua_istable(L, 1)) {
        // The command first, whatever order the table lists its keys in, so "args" always add to it.
        lua_getfield(L, 1, "command");
        if (lua_isnil(L, -1)) throw Poco::InvalidArgumentException("ps.run needs a command");
        setCommand(request, LuaValues::luaToText(L, -1));
        lua_pop(L, 1);
        lua_getfield(L, 1, "directory");
        if (!lua_isnil(L, -1)) request.directory = LuaValues::luaToText(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, 1, "input");
        if (!lua_isnil(L, -1)) request.input = LuaValues::luaToText(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, 1, "args");
        if (lua_istable(L, -1)) {
            const int count = static_cast<int>(lua_objlen(L, -1));
            for (int index = 1; index <= count; ++index) {
                lua_rawgeti(L, -1, index);
                request.args.push_back(LuaValues::luaToText(L, -1));
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        const Platform::ProcessResult result = processes.run(request);
        lua_createtable(L, 0, 3);
        pushField(L, "output", result.output);
        pushField(L, "error", result.error);
        lua_pushinteger(L, result.exitCode);
        lua_setfield(L, -2, "result");
        return 1;
    }
    setCommand(request, checkText(L, 1));
    if (!lua_isnoneornil(L, 2)) request.input = checkText(L, 2);
    const Platform::ProcessResult result = processes.run(request);
    const std::string output = trimmedText(result.output);
    const std::string error = trimmedText(result.error);
    lua_pushlstring(L, output.data(), output.size());
    lua_pushlstring(L, error.data(), error.size());
    lua_pushinteger(L, result.exitCode);
    return 3;
}

int list(lua_State*) { throw std::runtime_error("not implemented"); }

// The processor's load since the previous sample, taken by any script of the process.
class CpuSampler {
public:
    long sample(Platform::Processes& processes) {
        const Platform::CpuTimes now = processes.cpuTimes();
        std::lock_guard<std::mutex> lock(_mutex);
        const std::uint64_t total = now.total - _last.total;
        if (now.total >= _last.total && total > 0 && now.busy >= _last.busy)
            _load = static_cast<long>((now.busy - _last.busy) * 100 / total);
        _last = now;
        return _load;
    }

private:
    std::mutex _mutex;
    Platform::CpuTimes _last;   // zero at first: the first sample covers the time since boot
    long _load = 0;
};

CpuSampler& cpuSampler() {
    static CpuSampler sampler;
    return sampler;
}

int usage(lua_State* L) {
    Platform::Processes& processes = processesOf(L);
    const Platform::MemoryStatus memory = processes.memory();
    const std::uint64_t used = memory.total > memory.available ? memory.total - memory.available : 0;
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, memory.total ? static_cast<lua_Integer>(used * 100 / memory.total) : 0);
    lua_setfield(L, -2, "memload");
    lua_pushnumber(L, static_cast<lua_Number>(memory.total));
    lua_setfield(L, -2, "memphystotal");
    lua_pushnumber(L, static_cast<lua_Number>(used));
    lua_setfield(L, -2, "memphysused");
    lua_pushinteger(L, cpuSampler().sample(processes));
    lua_setfield(L, -2, "cpuload");
    return 1;
}

} // namespace

int openPs(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"run", &luaEntry<&run>},
        {"list", &luaEntry<&list>},
        {"usage", &luaEntry<&usage>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
