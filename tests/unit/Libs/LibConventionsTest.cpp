/*
 * Checks the rules every native library follows, on a bare script state prepared with a context
 * that has no server and no remote view. Functions wrapped by luaEntry turn any C++ exception or
 * Lua argument error into a Lua error with no position prefix. LibContext::fromState finds the
 * context through the state's global 'context'. Further tests cover math.round, how LibRegistry
 * exposes libraries through require and libs in a fixed order and leaves out one whose loader
 * fails, how LuaUserdata owns a native object until it is collected, and how LuaCallback keeps a
 * function together with its instance and the stack that made it.
 */
#include "Libs/Callback.h"
#include "Libs/LibContext.h"
#include "Libs/LibRegistry.h"
#include "Libs/Libs.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaUserdata.h"
#include "Scripting/ScriptEnvironment.h"
#include "support/TestSupport.h"
#include "support/LuaTestSupport.h"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Quenlor {
namespace {

using ::testing::HasSubstr;

// A native function that fails in the way its first argument names.
int failing(lua_State* L) {
    // A missing first argument raises a Lua argument error here, before any throw.
    const std::string kind = luaL_checkstring(L, 1);
    if (kind == "poco") throw Poco::Exception("expected 2 arguments");
    if (kind == "null") throw Poco::NullPointerException();
    if (kind == "notfound") throw Poco::NotFoundException("window", "notepad");
    if (kind == "std") throw std::runtime_error("standard failure");
    if (kind == "text") throw "plain text";
    if (kind == "other") throw 42;
    // The 'argument' and 'context' kinds fall through to 'fine' when their check passes: a number
    // as second argument, or a context that is still set.
    if (kind == "argument") luaL_checkinteger(L, 2);
    if (kind == "context") LibContext::fromState(L);
    lua_pushstring(L, "fine");
    return 1;
}

// Reads the context and returns its instance id.
int instanceOf(lua_State* L) {
    // fromState throws when the global context is nil or points at an empty pointer, as
    // contextLookup shows.
    const auto context = LibContext::fromState(L);
    lua_pushstring(L, context->instanceId().toString().c_str());
    return 1;
}

class LibTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        context = std::make_shared<LibContext>(nullptr, nullptr, Poco::UUIDGenerator::defaultGenerator().createOne(),
                                               Poco::UUIDGenerator::defaultGenerator().createOne(),
                                               folder.file("remote.lua"));
        // prepareState receives the address of the member shared_ptr. The state's global then
        // points at it, so the member must outlive the state, and resetting it makes every lookup
        // fail.
        ScriptEnvironment::prepareState(L, &context, folder.path());
        // luaEntry wraps each native function so that whatever it throws reaches Lua as an error.
        lua_register(L, "failing", &luaEntry<&failing>);
        lua_register(L, "instanceOf", &luaEntry<&instanceOf>);
    }
    void TearDown() override {
        // L is null when a test has already closed the state itself.
        if (L) lua_close(L);
    }

    std::string eval(const std::string& expression) { return Quenlor::Test::evalLua(L, expression); }

    // The error a call raises, as the script's pcall sees it.
    std::string errorOf(const std::string& call) { return eval("select(2, pcall(" + call + "))"); }

    Quenlor::Test::TempDir folder;
    lua_State* L = nullptr;
    std::shared_ptr<LibContext> context;
};

// The expected messages carry no 'file:line:' prefix. Poco exceptions give their display text,
// standard ones their what(), a thrown C string itself, and any other type 'caught (...)'. Lua
// argument errors keep Lua's own wording.
TEST_F(LibTest, everyFailureBecomesALuaErrorWithoutPosition) {
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"failing, 'poco'", "Exception: expected 2 arguments"},
        {"failing, 'null'", "Null pointer"},
        {"failing, 'notfound'", "Not found: window: notepad"},
        {"failing, 'std'", "standard failure"},
        {"failing, 'text'", "plain text"},
        {"failing, 'other'", "caught (...)"},
        {"failing, 'argument', 'x'", "bad argument #2 to '?' (number expected, got string)"},
        {"failing", "bad argument #1 to '?' (string expected, got no value)"},
        {"failing, 'context'", "fine"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.message) << c.call;
    // Outside pcall, a call that succeeds returns its value as usual.
    EXPECT_EQ(eval("failing('none')"), "fine");
    // The state stays usable after every kind of failure.
    EXPECT_EQ(eval("1 + 1"), "2");
}

TEST_F(LibTest, contextLookup) {
    EXPECT_EQ(eval("instanceOf()"), context->instanceId().toString());
    // eval needs an expression, so the assignment is wrapped in a function that is called at once.
    ASSERT_EQ(eval("(function() context = nil; return 0 end)()"), "0");
    EXPECT_EQ(errorOf("instanceOf"), "Exception: context not available at current execution state");
    EXPECT_EQ(errorOf("failing, 'context'"), "Exception: context not available at current execution state");
    // A context that was already released counts as none.
    std::shared_ptr<LibContext> empty;
    // The global context is a light userdata pointing at a shared_ptr; pointing it at an empty one
    // counts as no context.
    lua_pushlightuserdata(L, &empty);
    lua_setfield(L, LUA_GLOBALSINDEX, "context");
    EXPECT_EQ(errorOf("instanceOf"), "Exception: context not available at current execution state");
}

TEST_F(LibTest, contextKnowsTheRemoteFolder) {
    // remoteFolder equals the temporary folder's path plus a trailing slash, and the context's
    // libs point back to this same context.
    EXPECT_EQ(context->remoteFolder(), folder.path() + "/");
    EXPECT_EQ(&context->libs().context(), context.get());
}

// One argument rounds half away from zero. A second argument rounds to the nearest multiple of it:
// 8 and 5 give 8/5 = 1.6, rounded to 2, times 5 = 10. Likewise 0.26 and 0.5 give 0.52, rounded to
// 1, so 0.5.
TEST_F(LibTest, mathRound) {
    struct Case {
        const char* call;
        const char* result;
    };
    const Case cases[] = {{"-2.5", "-3"}, {"2.5", "3"},     {"2.4", "2"},   {"-2.4", "-2"}, {"7, 5", "5"},
                          {"8, 5", "10"}, {"-8, 5", "-10"}, {"0.26, 0.5", "0.5"}, {"0", "0"}};
    for (const Case& c : cases) EXPECT_EQ(eval(std::string("math.round(") + c.call + ")"), c.result) << c.call;
    EXPECT_EQ(errorOf("math.round"), "bad argument #1 to '?' (number expected, got no value)");
}

TEST_F(LibTest, librariesAreRegisteredAsRequireAndLibsFields) {
    // serial is an empty table registered as a package.preload loader, and require and libs.serial
    // give the same table.
    EXPECT_EQ(eval("type(require('serial'))"), "table");
    EXPECT_EQ(eval("next(require('serial')) == nil"), "true");
    EXPECT_EQ(eval("require('serial') == libs.serial"), "true");
    EXPECT_EQ(eval("type(package.preload.serial)"), "function");
    // Every library LibRegistry lists is also a table under libs.
    for (const auto& library : LibRegistry::libraries())
        EXPECT_EQ(eval(std::string("type(libs.") + library.name + ")"), "table") << library.name;
}

TEST_F(LibTest, librariesAreRegisteredInTheirFixedOrder) {
    // Scripts see the libraries loaded in this order; the ones this build has keep it among themselves.
    const std::vector<std::string> order{"mouse", "keyboard", "joystick", "timer", "log", "server", "utf8", "device",
                                         "data", "fs", "http", "extension", "ps", "script", "socket", "serial",
                                         "buffer", "screen", "digitizer", "win", "uia", "registry"};
    // Positions must never decrease. A name missing from the list fails at once; libraries absent
    // from the build are simply not visited.
    std::size_t last = 0;
    for (const auto& library : LibRegistry::libraries()) {
        const auto at = std::find(order.begin(), order.end(), library.name);
        ASSERT_NE(at, order.end()) << library.name;
        const auto position = static_cast<std::size_t>(at - order.begin());
        EXPECT_GE(position, last) << library.name << " is out of order";
        last = position;
    }
}

TEST_F(LibTest, aFailingLibraryIsLoggedAndLeftOut) {
    Quenlor::Test::LogCapture log("Libs");
    // The loader raises through luaL_error. registerLibrary catches it, writes one entry on the
    // Libs log naming the library and the message, and adds nothing to libs.
    LibRegistry::registerLibrary(L, {"broken", [](lua_State* S) -> int { return luaL_error(S, "cannot start"); }});
    EXPECT_EQ(eval("libs.broken"), "nil");
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_THAT(log.texts()[0], HasSubstr("could not load library broken: "));
    EXPECT_THAT(log.texts()[0], HasSubstr("cannot start"));
}

// A native object for the userdata pattern.
struct Counter {
    // luaTypeName is the name check uses in its error, as in 'Counter expected, got table'. alive
    // counts live Counters, so the test can see when the owned object is destroyed.
    static constexpr const char* luaTypeName = "Counter";
    static int alive;
    int value = 0;
    Counter() { ++alive; }
    ~Counter() { --alive; }
};
int Counter::alive = 0;

int counterNew(lua_State* L) {
    // push takes over the unique_ptr; the Counter lives until its userdata is collected or the
    // state closes.
    LuaUserdata<Counter>::push(L, std::make_unique<Counter>());
    return 1;
}

int counterAdd(lua_State* L) {
    // check raises a Lua error when argument 1 is not a Counter userdata.
    Counter& counter = LuaUserdata<Counter>::check(L, 1);
    counter.value += static_cast<int>(luaL_checkinteger(L, 2));
    lua_pushinteger(L, counter.value);
    return 1;
}

TEST_F(LibTest, userdataPattern) {
    const luaL_Reg methods[] = {{"add", &luaEntry<&counterAdd>}, {nullptr, nullptr}};
    LuaUserdata<Counter>::registerType(L, methods);
    lua_register(L, "newCounter", &luaEntry<&counterNew>);

    ASSERT_EQ(eval("(function() c = newCounter(); c2 = newCounter(); return 0 end)()"), "0");
    EXPECT_EQ(Counter::alive, 2);
    EXPECT_EQ(eval("c:add(2) + c:add(3)"), "7");
    EXPECT_EQ(eval("type(c)"), "userdata");
    EXPECT_EQ(eval("type(getmetatable(c).add)"), "function");
    // Both counters share one metatable, which getmetatable shows as the methods table.
    EXPECT_EQ(eval("getmetatable(c) == getmetatable(c2)"), "true");
    EXPECT_EQ(eval("getmetatable(c).__gc"), "nil");   // the methods table, not the metatable
    EXPECT_THAT(errorOf("setmetatable, c, {}"), HasSubstr("table expected"));
    // Calling the method with a table as self fails in check, which names the type.
    EXPECT_THAT(errorOf("c.add, {}, 1"), HasSubstr("Counter expected, got table"));

    // Only c2 is dropped, so after two full collections one Counter remains. Closing the state
    // destroys the last one, and L is cleared so TearDown skips it.
    ASSERT_EQ(eval("(function() c2 = nil; collectgarbage(); collectgarbage(); return 0 end)()"), "0");
    EXPECT_EQ(Counter::alive, 1);
    lua_close(L);
    L = nullptr;
    EXPECT_EQ(Counter::alive, 0);
}

struct TextArgs : CallbackArgs {
    std::string text;
};
struct OtherArgs : CallbackArgs {};

// Returns how many values it pushed: the text for TextArgs, nothing for any other argument type.
int pushText(lua_State* L, const CallbackArgs& args) {
    const auto* text = dynamic_cast<const TextArgs*>(&args);
    if (!text) return 0;
    lua_pushstring(L, text->text.c_str());
    return 1;
}

// Hands the callback made inside the native function out to the test.
std::shared_ptr<LuaCallback> lastCallback;

// later(function): keeps the function as a callback, like a timer would.
int later(lua_State* L) {
    const auto context = LibContext::fromState(L);
    // Leaves only the first argument, the function, on the stack. fromTop then keeps it with the
    // context's instance and the current stack.
    lua_settop(L, 1);
    lastCallback = LuaCallback::fromTop(L, &pushText, *context);
    return 0;
}

TEST_F(LibTest, luaCallbackKeepsTheFunctionAndWhereItWasMade) {
    lua_register(L, "later", &luaEntry<&later>);
    const char* script = "local function arm()\n"
                         "  later(function(text) received = text end)\n"
                         "end\n"
                         "function setup()\n"
                         "  arm()\n"
                         "end\n"
                         "setup()\n";
    // The chunk name '=remote.lua' makes the stack lines read remote.lua and a line number.
    ASSERT_EQ(luaL_loadbuffer(L, script, std::strlen(script), "=remote.lua"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    ASSERT_TRUE(lastCallback);
    // Moving leaves the global empty, so it holds no reference once the test ends.
    auto callback = std::move(lastCallback);

    EXPECT_EQ(callback->instanceId(), context->instanceId());
    const std::string stack = callback->stack();
    EXPECT_THAT(stack, HasSubstr("later ([C])"));
    EXPECT_THAT(stack, HasSubstr("arm (remote.lua:2)"));
    EXPECT_THAT(stack, HasSubstr("setup (remote.lua:5)"));
    EXPECT_THAT(stack, HasSubstr("<unknown> (remote.lua:7)"));

    // Fired twice with arguments, once with arguments of another kind (none pushed).
    TextArgs first;
    first.text = "one";
    OtherArgs other;
    // OtherArgs makes pushText push nothing, so the function runs with text nil and received is
    // cleared.
    for (const CallbackArgs* args : {static_cast<const CallbackArgs*>(&first), static_cast<const CallbackArgs*>(&other)}) {
        callback->pushFunction(L);
        const int count = callback->pushArguments(L, args);
        ASSERT_EQ(lua_pcall(L, count, 0, 0), 0);
        if (args == &first) {
            EXPECT_EQ(eval("received"), "one");
        }
    }
    EXPECT_EQ(eval("received"), "nil");
    // With no arguments object, nothing is pushed.
    EXPECT_EQ(callback->pushArguments(L, nullptr), 0);

    // Releasing twice is allowed, and afterwards pushFunction pushes nil.
    callback->release(L);
    callback->release(L);
    callback->pushFunction(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

} // namespace
} // namespace Quenlor
