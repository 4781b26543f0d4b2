/*
 * Tests ScriptEnvironment::prepareState, which fills a Lua state with the globals a remote script
 * expects. It also tests the LuaValues conversions between Lua values, text and Poco dynamic
 * values. The fixture prepares a fresh state with a LibContext and a temporary remote folder, then
 * replaces libs.server with three C closures that record their calls into a ServerLibrary, so the
 * layout and settings proxies can be observed. run and eval execute snippets and return errors or
 * values as text. A separate test compares numberToText with a printf search over fixed, boundary
 * and random doubles.
 */
#include "Scripting/ScriptEnvironment.h"

#include "Libs/LibContext.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"
#include "support/LuaTestSupport.h"
#include "support/TestSupport.h"

#include <Poco/Dynamic/Struct.h>
#include <Poco/JSON/Parser.h>
#include <Poco/UUIDGenerator.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor {
namespace {

using ::testing::HasSubstr;

// Stands in for the server library: records update/set calls and answers get from a map.
struct ServerLibrary {
    // Each call is recorded as its name followed by its arguments as text.
    std::vector<std::vector<std::string>> calls;
    // Answers for get. A missing key reads as an empty string, because operator[] inserts it.
    std::map<std::string, std::string> values;
};

// Each closure carries the ServerLibrary pointer as light userdata in upvalue 1.
ServerLibrary* serverLibrary(lua_State* L) {
    return static_cast<ServerLibrary*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Records every argument through luaToText, so numbers appear as text, for example 50 for
// layout.volume.progress = 50.
int serverUpdate(lua_State* L) {
    std::vector<std::string> call{"update"};
    for (int i = 1; i <= lua_gettop(L); ++i) call.push_back(LuaValues::luaToText(L, i));
    serverLibrary(L)->calls.push_back(call);
    return 0;
}

// luaL_checkstring raises a Lua error for a key that is neither a string nor a number, before
// anything is recorded.
int serverGet(lua_State* L) {
    const std::string key = luaL_checkstring(L, 1);
    serverLibrary(L)->calls.push_back({"get", key});
    lua_pushstring(L, serverLibrary(L)->values[key].c_str());
    return 1;
}

int serverSet(lua_State* L) {
    serverLibrary(L)->calls.push_back(
        {"set", LuaValues::luaToText(L, 1), LuaValues::luaToText(L, 2)});
    return 0;
}

class ScriptEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        context = std::make_shared<LibContext>(nullptr, nullptr, Poco::UUID(), Poco::UUID(),
                                               folder.file("remote.lua"));
        // Passes the address of the shared_ptr member. The test without a context passes nullptr
        // instead.
        ScriptEnvironment::prepareState(L, &context, folder.path());

        // libs.server = { update, get, set } bound to the recorder.
        lua_getfield(L, LUA_GLOBALSINDEX, "libs");
        lua_newtable(L);
        const std::pair<const char*, lua_CFunction> functions[] = {
            {"update", &luaEntry<&serverUpdate>}, {"get", &luaEntry<&serverGet>}, {"set", &luaEntry<&serverSet>}};
        for (const auto& [name, function] : functions) {
            // Each function gets its own closure, with the recorder's address as its only upvalue.
            lua_pushlightuserdata(L, &server);
            lua_pushcclosure(L, function, 1);
            lua_setfield(L, -2, name);
        }
        lua_setfield(L, -2, "server");
        lua_pop(L, 1);
    }

    void TearDown() override { lua_close(L); }

    // Runs code; returns "" on success, else the error message.
    std::string run(const std::string& code) {
        // A load error and a runtime error both leave one message on the stack. It is converted
        // and popped so the stack is left as it was.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            std::string message = LuaValues::luaToText(L, -1);
            lua_pop(L, 1);
            return message;
        }
        return "";
    }

    // Evaluates an expression to text with luaToText.
    std::string eval(const std::string& expression) { return Quenlor::Test::evalLua(L, expression); }

    Quenlor::Test::TempDir folder;
    lua_State* L = nullptr;
    std::shared_ptr<LibContext> context;
    ServerLibrary server;
};

// meta, actions and events must start empty. Of the platform flags, only OS_LINUX is true. context
// is userdata that fromState maps back to the fixture's LibContext.
TEST_F(ScriptEnvironmentTest, installsTheGlobals) {
    for (const char* table : {"meta", "actions", "events", "libs", "layout", "settings"})
        EXPECT_EQ(eval(std::string("type(") + table + ")"), "table") << table;
    EXPECT_EQ(eval("type(include)"), "function");
    EXPECT_EQ(eval("type(print)"), "function");
    EXPECT_EQ(eval("type(context)"), "userdata");
    EXPECT_EQ(eval("OS_LINUX"), "true");
    EXPECT_EQ(eval("OS_WINDOWS"), "false");
    EXPECT_EQ(eval("OS_OSX"), "false");
    EXPECT_EQ(eval("next(meta) == nil and next(actions) == nil and next(events) == nil"), "true");
    EXPECT_EQ(std::string(ScriptEnvironment::layoutChunk).size(), 443u);
    EXPECT_EQ(std::string(ScriptEnvironment::settingsChunk).size(), 197u);
    EXPECT_EQ(LibContext::fromState(L), context);
}

TEST_F(ScriptEnvironmentTest, withoutContextTheGlobalIsNil) {
    lua_State* bare = luaL_newstate();
    ScriptEnvironment::prepareState(bare, nullptr, folder.path());
    lua_getfield(bare, LUA_GLOBALSINDEX, "context");
    EXPECT_TRUE(lua_isnil(bare, -1));
    lua_close(bare);
}

// print logs only its first argument, as luaToText shows it, to two loggers: "Output" with a "Lua:
// " prefix and "Lua" without. Fresh captures in each round make exactly one message per logger the
// expected count.
TEST_F(ScriptEnvironmentTest, printLogsTheFirstArgument) {
    struct Case {
        const char* code;
        const char* text;
    };
    const Case cases[] = {{"print(true)", "true"},   {"print({})", "table"},       {"print(1, 2)", "1"},
                          {"print(1.5)", "1.5"},     {"print(50)", "50"},
                          {"print(nil)", "nil"},     {"print()", "no value"},      {"print(print)", "function"}};
    for (const Case& c : cases) {
        Quenlor::Test::LogCapture output("Output");
        Quenlor::Test::LogCapture lua("Lua");
        ASSERT_EQ(run(c.code), "") << c.code;
        ASSERT_EQ(output.texts().size(), 1u) << c.code;
        EXPECT_EQ(output.texts()[0], std::string("Lua: ") + c.text) << c.code;
        ASSERT_EQ(lua.texts().size(), 1u) << c.code;
        EXPECT_EQ(lua.texts()[0], c.text) << c.code;
    }
    Quenlor::Test::LogCapture output("Output");
    run("print('a\\0b')");
    // The embedded zero byte is kept, so the message is not cut at the NUL.
    EXPECT_EQ(output.texts().at(0), std::string("Lua: a\0b", 8));
}

TEST_F(ScriptEnvironmentTest, layoutProxyCallsServerUpdate) {
    // Assigning a field of a control sends update(control, property, value), and assigning the
    // control itself sets its text. Each read of layout.x builds a new proxy, so two reads are
    // never equal.
    EXPECT_EQ(run("layout.btn = 'Hi'"), "");
    EXPECT_EQ(run("layout.volume.progress = 50"), "");
    EXPECT_EQ(run("local a, b = layout.x, layout.x; assert(a ~= b)"), "");
    using Call = std::vector<std::string>;
    EXPECT_EQ(server.calls, (std::vector<Call>{{"update", "btn", "text", "Hi"}, {"update", "volume", "progress", "50"}}));
    EXPECT_THAT(run("local t = layout.x.text"), HasSubstr("getting is not supported"));
}

TEST_F(ScriptEnvironmentTest, settingsProxyUsesServerGetAndSet) {
    // Reading settings.k calls get and returns the stored string. Assigning calls set with the
    // value as text.
    server.values["k"] = "stored";
    EXPECT_EQ(eval("settings.k"), "stored");
    EXPECT_EQ(run("settings.volume = 7"), "");
    using Call = std::vector<std::string>;
    EXPECT_EQ(server.calls, (std::vector<Call>{{"get", "k"}, {"set", "volume", "7"}}));
}

// include runs a file relative to the remote folder, setting globals, and returns nothing even
// when the chunk returns a value. A missing file names itself with "cannot open", a syntax error
// carries file and line, and a runtime error keeps its message unchanged.
TEST_F(ScriptEnvironmentTest, includeRunsFilesOfTheRemoteFolder) {
    folder.write("helpers.lua", "included = (included or 0) + 1\nreturn 'ignored'");
    folder.write("sub/more.lua", "more = true");
    folder.write("broken.lua", "this is not lua");
    folder.write("failing.lua", "error('failed inside', 0)");

    EXPECT_EQ(run("assert(select('#', include('helpers.lua')) == 0)"), "");
    EXPECT_EQ(run("include('sub/more.lua')"), "");
    EXPECT_EQ(eval("included"), "1");
    EXPECT_EQ(eval("more"), "true");

    const std::string missing = run("include('missing.lua')");
    EXPECT_THAT(missing, HasSubstr("cannot open"));
    EXPECT_THAT(missing, HasSubstr("missing.lua"));
    EXPECT_THAT(run("include('broken.lua')"), HasSubstr("broken.lua:1:"));
    EXPECT_EQ(run("include('failing.lua')"), "failed inside");
    // Without an argument include fails with the standard bad-argument message, in which the
    // function shows as '?'.
    EXPECT_EQ(eval("select(2, pcall(include))"), "bad argument #1 to '?' (string expected, got no value)");
}

TEST_F(ScriptEnvironmentTest, requireFindsModulesInTheRemoteFolder) {
    folder.write("mymodule.lua", "return { answer = 42 }");
    // The remote folder's "?.lua" pattern is the last entry of package.path, so require finds
    // modules there.
    EXPECT_EQ(eval("require('mymodule').answer"), "42");
    const std::string path = eval("package.path");
    EXPECT_THAT(path, ::testing::EndsWith(";" + folder.path() + "/?.lua"));
}

TEST_F(ScriptEnvironmentTest, pushTypedChoosesTheType) {
    struct Case {
        const char* text;
        const char* type;
        const char* shown;
    };
    // Only exact lower-case true and false become booleans. In these cases a number appears only
    // when the text is already the number's own shortest form. "1.0" and "1.50" stay strings,
    // because as numbers they would print as 1 and 1.5.
    const Case cases[] = {{"1.0", "string", "1.0"},  {"2", "number", "2"},        {"true", "boolean", "true"},
                          {"false", "boolean", "false"}, {"1.50", "string", "1.50"}, {"-3.25", "number", "-3.25"},
                          {"x", "string", "x"},        {"1,000", "string", "1,000"}, {"", "string", ""},
                          {"TRUE", "string", "TRUE"},  {"0.1", "number", "0.1"},     {" 2", "string", " 2"}};
    for (const Case& c : cases) {
        LuaValues::pushTyped(L, c.text);
        EXPECT_STREQ(luaL_typename(L, -1), c.type) << c.text;
        EXPECT_EQ(LuaValues::luaToText(L, -1), c.shown) << c.text;
        lua_pop(L, 1);
    }
    LuaValues::pushTyped(L, "1.0");
    lua_setfield(L, LUA_GLOBALSINDEX, "typed");
    // The string "1.0" still converts with tonumber inside Lua.
    EXPECT_EQ(eval("tonumber(typed)"), "1");
}

TEST_F(ScriptEnvironmentTest, luaToTextGivesShortestNumbers) {
    // luaToText writes the shortest form that reads back. Decimal exponents from -4 to 16 use
    // fixed notation, and other exponents use e with a sign and at least two digits, so 0.00001
    // gives 1e-05 and 1e20 gives 1e+20.
    EXPECT_EQ(eval("0.1"), "0.1");
    EXPECT_EQ(eval("1/3"), "0.3333333333333333");
    EXPECT_EQ(eval("50"), "50");
    EXPECT_EQ(eval("123456.75"), "123456.75");
    EXPECT_EQ(eval("0.0001"), "0.0001");
    EXPECT_EQ(eval("0.00001"), "1e-05");
    EXPECT_EQ(eval("-1e300"), "-1e+300");
    EXPECT_EQ(eval("0.1 + 0.2"), "0.30000000000000004");
    EXPECT_EQ(eval("1/0"), "inf");
    EXPECT_EQ(eval("1e20"), "1e+20");
    EXPECT_EQ(eval("-0.5"), "-0.5");
    EXPECT_EQ(eval("2^53"), "9007199254740992");
    EXPECT_EQ(eval("nil"), "nil");
    EXPECT_EQ(eval("print"), "function");
}

// The printf search for the shortest form: the fewest correctly rounded "%.*e" digits that read
// back. Next to a power of two it can miss a shorter form that is not the nearest one.
std::string printfShortest(double value) {
    char buffer[64];
    int digits = 1;
    // Tries 1 to 16 significant digits. If none reads back exactly, the loop ends at 17, which is
    // always enough for a double.
    for (; digits < 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    // The exponent of the chosen %e form picks the notation. Below -4, or 17 and above, %e stays.
    // Otherwise %f gets enough decimals for the same significant digits. For example, 123456.75
    // has 8 digits and exponent 5, so it is printed with %.2f.
    const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    if (exponent < -4 || exponent >= 17) return buffer;
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, digits - 1 - exponent), value);
    return buffer;
}

TEST(NumberText, AgreesWithThePrintfSearch) {
    std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 1e-300, 5e-324, 2.2250738585072014e-308,
                                  1.7976931348623157e308, 9007199254740993.0, 1e16, 1e17, 123456789012345678.0,
                                  0.3, 2.675, 1e-4, 9.999999999999999e-5, 1e23, 8.41e21, 5e-310};
    // Adds a power of two for every seventh exponent across the whole range, subnormals included.
    for (int e = -1074; e <= 1023; e += 7) values.push_back(std::ldexp(1.0, e));   // power-of-two boundaries
    // A fixed seed gives the same values on every run. Each round adds a random bit pattern when
    // it is finite, and a two-decimal value between -10000 and 10000.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
        values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 100.0);
    }
    // Counts the significant digits of the mantissa and ignores sign, point and leading and
    // trailing zeros. A zero counts as one digit. For example, "0.00120" gives "120" and then 2.
    auto significantDigits = [](const std::string& text) {
        std::string digits;
        for (char c : text.substr(0, text.find('e')))
            if (c >= '0' && c <= '9') digits += c;
        const auto first = digits.find_first_not_of('0');
        if (first == std::string::npos) return std::size_t(1);
        digits = digits.substr(first);
        return digits.find_last_not_of('0') + 1;
    };
    int shorter = 0;
    // numberToText must always read back exactly. With the same digit count it must match the
    // printf form character for character, and otherwise it may only be shorter.
    for (double value : values) {
        const std::string text = LuaValues::numberToText(value);
        const std::string searched = printfShortest(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        if (significantDigits(text) == significantDigits(searched)) {
            EXPECT_EQ(text, searched) << value;
        } else {
            EXPECT_LT(significantDigits(text), significantDigits(searched)) << text << " " << searched;
            ++shorter;
        }
    }
    EXPECT_LT(shorter, 100);   // only the rare values next to a power of two
}

TEST_F(ScriptEnvironmentTest, toDynamicConvertsTables) {
    // This table has no element 1, so it becomes a DynamicStruct: numbers become doubles, and key
    // 5 becomes the string key "5". Nested sequences become vectors of Var. toDynamic leaves the
    // stack at its previous height.
    ASSERT_EQ(run("value = { name = 'x', count = 3, on = true, list = { 1, 'two', { deep = false } }, [5] = 'five' }"), "");
    lua_getfield(L, LUA_GLOBALSINDEX, "value");
    const Poco::Dynamic::Var value = LuaValues::toDynamic(L);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);

    ASSERT_TRUE(value.isStruct());
    const auto& object = value.extract<Poco::DynamicStruct>();
    EXPECT_EQ(object["name"].extract<std::string>(), "x");
    EXPECT_EQ(object["count"].extract<double>(), 3.0);
    EXPECT_EQ(object["on"].extract<bool>(), true);
    EXPECT_EQ(object["5"].extract<std::string>(), "five");
    const auto& list = object["list"].extract<std::vector<Poco::Dynamic::Var>>();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].extract<std::string>(), "two");
    EXPECT_EQ(list[2].extract<Poco::DynamicStruct>()["deep"].extract<bool>(), false);

    // A table with a length converts only its elements 1..n; other values become empty.
    ASSERT_EQ(run("mixed = { 'a', 'b', extra = 1 }"), "");
    lua_getfield(L, LUA_GLOBALSINDEX, "mixed");
    // extra is dropped, and a function converts to an empty Var.
    EXPECT_EQ(LuaValues::toDynamic(L).size(), 2u);
    lua_pop(L, 1);
    lua_pushcfunction(L, &serverGet);
    EXPECT_TRUE(LuaValues::toDynamic(L).isEmpty());
    lua_pop(L, 1);
}

TEST_F(ScriptEnvironmentTest, toDynamicRefusesTablesThatContainThemselves) {
    ASSERT_EQ(run("loop = { child = {} }; loop.child.parent = loop"), "");
    lua_getfield(L, LUA_GLOBALSINDEX, "loop");
    // A table that holds itself through a chain throws InvalidArgumentException. settop(0) then
    // discards whatever is left on the stack.
    EXPECT_THROW(LuaValues::toDynamic(L), Poco::InvalidArgumentException);
    lua_settop(L, 0);
    // The same table twice side by side is fine.
    ASSERT_EQ(run("shared = {1}; twice = { a = shared, b = shared }"), "");
    lua_getfield(L, LUA_GLOBALSINDEX, "twice");
    EXPECT_NO_THROW(LuaValues::toDynamic(L));
    lua_settop(L, 0);
}

TEST_F(ScriptEnvironmentTest, pushDynamicBuildsLuaValues) {
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var json =
        parser.parse(R"({"name":"x","list":[1,2.5,"s"],"on":true,"off":false,"none":null,"inner":{"k":"v"}})");
    // JSON objects become tables with string keys, arrays become sequences from 1, and null reads
    // back as nil.
    LuaValues::pushDynamic(L, json);
    lua_setfield(L, LUA_GLOBALSINDEX, "fromJson");
    EXPECT_EQ(eval("fromJson.name"), "x");
    EXPECT_EQ(eval("#fromJson.list"), "3");
    EXPECT_EQ(eval("fromJson.list[2]"), "2.5");
    EXPECT_EQ(eval("fromJson.list[3]"), "s");
    EXPECT_EQ(eval("fromJson.on"), "true");
    EXPECT_EQ(eval("fromJson.off"), "false");
    EXPECT_EQ(eval("fromJson.none"), "nil");
    EXPECT_EQ(eval("fromJson.inner.k"), "v");

    // DynamicStruct and vector values convert the same way, and an empty Var pushes nil.
    Poco::DynamicStruct object;
    object["n"] = 7;
    object["list"] = std::vector<Poco::Dynamic::Var>{"a", 2};
    LuaValues::pushDynamic(L, object);
    lua_setfield(L, LUA_GLOBALSINDEX, "fromStruct");
    EXPECT_EQ(eval("fromStruct.n"), "7");
    EXPECT_EQ(eval("fromStruct.list[1] .. fromStruct.list[2]"), "a2");
    LuaValues::pushDynamic(L, Poco::Dynamic::Var());
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

} // namespace
} // namespace Quenlor
