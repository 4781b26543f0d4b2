/*
 * Checks libs.device: each function becomes exactly one "action" call on the recording client,
 * carrying an action name, a target group and string values. The call goes to the agent target set
 * on the context, or, without one, to the instance's own session and remote. Bad arguments raise a
 * Lua error before anything is sent. A context without a server takes device and server calls
 * without error and sends nothing.
 */
#include "LibFixture.h"

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using DeviceLib = LibFixture;

TEST_F(DeviceLib, everyFunctionAsksTheClientWithItsAction) {
    struct Case {
        const char* call;
        const char* name;
        const char* target;
        std::vector<std::string> values;
    };
    // In these cases irsend sends two values, the second "" when missing or nil, and a numeric
    // code arrives as its text.
    const Case cases[] = {
        {"libs.device.wol()", "@wol", "@utility", {}},
        {"libs.device.keyboard()", "@keyboard", "@input", {}},
        {"libs.device.mouse()", "@mouse", "@input", {}},
        {"libs.device.switch('Kelvary.Media')", "@switch", "@remotes", {"Kelvary.Media"}},
        {"libs.device.vibrate()", "@vibrate", "@utility", {}},
        {"libs.device.listen()", "@listen", "@utility", {}},
        {"libs.device.toast('Volume ' .. 5)", "@toast", "@utility", {"Volume 5"}},
        {"libs.device.irsend('0000 006D 0022')", "@irsend", "@ir", {"0000 006D 0022", ""}},
        {"libs.device.irsend('0000 006D', 'repeat')", "@irsend", "@ir", {"0000 006D", "repeat"}},
        {"libs.device.irsend(38000, nil)", "@irsend", "@ir", {"38000", ""}},
        {"libs.device.server('192.168.1.20')", "@server", "@utility", {"192.168.1.20"}},
    };
    // The instance acts for a client session with a user: the client actions go there.
    context->setTarget(std::make_shared<const AgentTarget>(AgentTarget{session, remoteId, "alice"}));
    for (const Case& c : cases) {
        // Cleared for each case so that exactly one action can be checked per call.
        client.calls.clear();
        EXPECT_EQ(run(std::string(c.call) + "; return 'done'"), "done") << c.call;
        ASSERT_EQ(client.calls.size(), 1u) << c.call;
        const auto& call = client.calls[0];
        EXPECT_EQ(call.operation, "action") << c.call;
        // The target's text joins the session, the remote id and the user with "|".
        EXPECT_EQ(text(call.target), session.toString() + "|" + remoteId + "|alice") << c.call;
        EXPECT_EQ(call.action.name.get(), c.name) << c.call;
        EXPECT_EQ(call.action.target.get(), c.target) << c.call;
        EXPECT_THAT(valuesOf(call.action), ElementsAreArray(c.values)) << c.call;
    }
}

TEST_F(DeviceLib, withoutATargetTheInstanceActsForItsSessionAndRemote) {
    EXPECT_EQ(run("libs.device.vibrate()"), "nil");
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(text(client.calls[0].target), text(ownTarget()));
}

TEST_F(DeviceLib, argumentErrorsReachTheScriptAndSendNothing) {
    // These messages come from Lua's argument checks and reach the script through pcall.
    EXPECT_EQ(eval("select(2, pcall(libs.device.toast))"), "bad argument #1 to '?' (string expected, got no value)");
    EXPECT_EQ(eval("select(2, pcall(libs.device.switch, {}))"), "bad argument #1 to '?' (string expected, got table)");
    EXPECT_EQ(eval("select(2, pcall(libs.device.irsend, 'code', {}))"),
              "bad argument #2 to '?' (string expected, got table)");
    // None of the failing calls reached the client.
    EXPECT_THAT(client.calls, IsEmpty());
}

TEST_F(DeviceLib, theLoadersInspectionStateHasNoServerAndReachesNoClient) {
    // The loader runs scripts without a server: a device call there does nothing and is no error.
    auto inspection = std::make_shared<LibContext>(nullptr, std::make_shared<RemoteView>(remote, folder.path()), Poco::UUID(),
                                                    Poco::UUID(), folder.file("remote.lua"));
    // A separate raw state prepared with the inspection context, leaving the fixture's own state
    // untouched.
    lua_State* state = luaL_newstate();
    ScriptEnvironment::prepareState(state, &inspection, folder.path());
    // A result of 0 means both calls ran without error; on failure the message at the top of the
    // stack is printed.
    EXPECT_EQ(luaL_dostring(state, "libs.device.toast('hello'); libs.server.update('btn', 'text', 'x')"), 0)
        << lua_tostring(state, -1);
    lua_close(state);
    // Nothing reached the client from the server-less context.
    EXPECT_THAT(client.calls, IsEmpty());
}

} // namespace
} // namespace Quenlor::Test
