// The Lua heap of one running instance of the action benchmark's remote, and the cost of one action
// on the event-loop thread (no sockets), against a bare lua_pcall of a trivial function.

#include "Config/EngineConfig2.h"
#include "Remotes/Loader.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "Scripting/LuaInstance.h"
#include "Server/Agent.h"
#include "Server/Server.h"

#include <Poco/Logger.h>
#include <Poco/UUIDGenerator.h>

#include <benchmark/benchmark.h>

#include <lua.hpp>

namespace {

using namespace Quenlor;

// The macro's path is joined directly to "Bench.Action/", so it must end with a path separator.
const std::string remoteFolder = std::string(QUENLOR_BENCH_REMOTES) + "Bench.Action/";

void BM_LuaInstanceAction(benchmark::State& state) {
    Poco::Logger::root().setLevel(Poco::Message::PRIO_WARNING);
    EngineConfig2 config;
    Server server(nullptr, config);
    LoaderOutput output;
    // Only this one folder is loaded, so the registry holds just the bench remote.
    server.loader().loadPath(remoteFolder, output);
    RemotePtr remote = server.registry().get("Bench.Action");
    // If the remote did not load, or loaded without a script factory, the benchmark is reported as
    // skipped.
    if (!remote || !remote->factory) {
        state.SkipWithError("Bench.Action did not load");
        return;
    }
    const Poco::UUID id = Poco::UUIDGenerator::defaultGenerator().createOne();
    auto instance = std::dynamic_pointer_cast<LuaInstance>(remote->factory->createInstance(server, id, remote->id));
    AgentTarget target{Poco::UUID(), remote->id, ""};
    // The instance is created once for the target, then runs the timed actions, and is destroyed
    // only after its heap size has been read.
    instance->create(target);
    Action action;
    action.name.set("set");
    KeyValue kv;
    kv.value.set("000000001");
    action.extras.mutate().values.mutate().push_back(kv);
    // Each iteration runs the action "set" with a single extra value.
    for (auto _ : state) instance->run(target, action);
    state.counters["lua_heap_kb"] = instance->memoryKb();
    instance->destroy(target);
}
BENCHMARK(BM_LuaInstanceAction);

void BM_LuaPcallFloor(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // The function is defined once. Each iteration pushes it and one string, and lua_pcall pops
    // both, so the stack does not grow.
    luaL_dostring(L, "function f(v) local x = v end");
    for (auto _ : state) {
        lua_getglobal(L, "f");
        lua_pushstring(L, "000000001");
        lua_pcall(L, 1, 0, 0);
    }
    lua_close(L);
}
BENCHMARK(BM_LuaPcallFloor);

} // namespace
