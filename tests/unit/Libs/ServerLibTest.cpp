/*
 * Tests the server library's Lua functions against the fixture's recording client, which logs each
 * call with its operation, target, action and layout. The tests read client.calls to check that
 * load, unload, run and update reach the right agent target. They also check that update turns
 * each of its argument forms into controls, and that the layout proxy sends one update for each
 * assignment. The settings functions are checked against the settings.prop file in the remote's
 * folder, including edits made outside the server. connect is checked against configured service
 * settings, turned into Lua values.
 */
#include "LibFixture.h"

#include <Poco/File.h>

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ServerLib = LibFixture;

// The ids of the controls of an update, in list order.
std::vector<std::string> idsOf(const Layout& layout) {
    // Keeps the order in which the update lists its controls, so tests can check that order.
    std::vector<std::string> ids;
    for (const Control& control : layout.controls.get()) ids.push_back(control.id.get());
    return ids;
}

TEST_F(ServerLib, loadUnloadAndRunAddressTheAgent) {
    ASSERT_EQ(run("libs.server.load('Kelvary.Media'); libs.server.unload('Kelvary.Media'); "
                  "libs.server.run('Kelvary.Media', 'play', 1.5, true, 'x', 50, {}, nil)"),
              "nil");
    ASSERT_EQ(client.calls.size(), 3u);
    // load and unload address the other remote in the same session, with no user.
    const AgentTarget other{session, "Kelvary.Media", ""};
    EXPECT_EQ(client.calls[0].operation, "load");
    EXPECT_EQ(text(client.calls[0].target), text(other));
    EXPECT_EQ(client.calls[1].operation, "unload");
    EXPECT_EQ(text(client.calls[1].target), text(other));

    // run acts as the instance itself and names the other remote as the action's target.
    const auto& runCall = client.calls[2];
    EXPECT_EQ(runCall.operation, "action");
    EXPECT_EQ(text(runCall.target), text(ownTarget()));
    EXPECT_EQ(runCall.action.name.get(), "play");
    EXPECT_EQ(runCall.action.target.get(), "Kelvary.Media");
    // The arguments after the action name are carried in order; the table is reported by its type
    // name, and the trailing nil is kept.
    EXPECT_THAT(valuesOf(runCall.action), ElementsAre("1.5", "true", "x", "50", "table", "nil"));
}

TEST_F(ServerLib, updateInItsFourForms) {
    struct Case {
        const char* call;
        const char* remote;
        std::vector<std::string> ids;
    };
    // Two or three strings set one property as id, property, value, and four strings put a remote
    // id first. Argument counts that fit no form still send an update, but with no controls.
    const Case cases[] = {
        // Tables for the own remote, read from the last argument back.
        {"libs.server.update({id='first', text='A'}, {id='second', text='B'}, {id='third'})", remoteId,
         {"third", "second", "first"}},
        // A remote id, then tables.
        {"libs.server.update('Kelvary.Media', {id='play', text='>'}, {id='stop', text='[]'})", "Kelvary.Media",
         {"stop", "play"}},
        {"libs.server.update('volume', 'progress', 50)", remoteId, {"volume"}},
        {"libs.server.update('Kelvary.Media', 'title', 'text', 'Song')", "Kelvary.Media", {"title"}},
        // Anything else sends no controls.
        {"libs.server.update()", remoteId, {}},
        {"libs.server.update('volume')", remoteId, {}},
        {"libs.server.update('a', 'b', 'c', 'd', 'e')", remoteId, {}},
    };
    // The log is cleared for each case, so each call must produce exactly one update.
    for (const Case& c : cases) {
        client.calls.clear();
        ASSERT_EQ(run(std::string(c.call) + "; return 'done'"), "done") << c.call;
        ASSERT_EQ(client.calls.size(), 1u) << c.call;
        EXPECT_EQ(client.calls[0].operation, "update") << c.call;
        // A call without a remote id goes to the instance's own remote.
        EXPECT_EQ(text(client.calls[0].target), text(AgentTarget{session, c.remote, ""})) << c.call;
        EXPECT_EQ(idsOf(client.calls[0].layout), c.ids) << c.call;
    }
}

TEST_F(ServerLib, updateSetsThePropertyThroughTheLayoutRules) {
    // The instance's target carries a user; updates still go to the session and remote without it.
    context->setTarget(std::make_shared<const AgentTarget>(AgentTarget{session, remoteId, "alice"}));
    ASSERT_EQ(run("libs.server.update('volume', 'progress', 50)"), "nil");
    ASSERT_EQ(run("libs.server.update('Kelvary.Media', 'btn', 'visibility', 'gone')"), "nil");
    ASSERT_EQ(run("libs.server.update({id='list', type='list', children={{text='one'}, {text='two'}}})"), "nil");
    ASSERT_EQ(client.calls.size(), 3u);

    EXPECT_EQ(text(client.calls[0].target), text(ownTarget()));
    ASSERT_EQ(client.calls[0].layout.controls.get().size(), 1u);
    const Control& volume = client.calls[0].layout.controls.get()[0];
    EXPECT_EQ(volume.id.get(), "volume");
    // The number reaches progress as a number and text stays unset, so only the named property is
    // written.
    EXPECT_EQ(volume.progress.get(), 50);
    EXPECT_FALSE(volume.text.has());

    const Control& button = client.calls[1].layout.controls.get()[0];
    EXPECT_EQ(button.id.get(), "btn");
    // The string value goes through the layout rules, so only the field's presence is checked.
    EXPECT_TRUE(button.visibility.has());

    const Control& list = client.calls[2].layout.controls.get()[0];
    EXPECT_EQ(list.id.get(), "list");
    // The children tables become child controls, in their given order.
    ASSERT_EQ(list.children.get().size(), 2u);
    EXPECT_EQ(list.children.get()[0].text.get(), "one");
    EXPECT_EQ(list.children.get()[1].text.get(), "two");
}

TEST_F(ServerLib, layoutProxyPushesUpdates) {
    // Assigning to layout.<id> sets that control's text, and assigning to layout.<id>.<property>
    // sets that property.
    ASSERT_EQ(run("layout.btn = 'Hi'"), "nil");
    ASSERT_EQ(run("layout.btn.progress = 5"), "nil");
    // A number assigned to layout.<id> becomes text: 3 turns into "3".
    ASSERT_EQ(run("layout.count = 3"), "nil");
    // Reading through the proxy fails and sends nothing, so the count stays at three.
    EXPECT_THAT(run("return layout.btn.text"), ::testing::EndsWith("getting is not supported"));
    ASSERT_EQ(client.calls.size(), 3u);

    const Control& label = client.calls[0].layout.controls.get().at(0);
    EXPECT_EQ(label.id.get(), "btn");
    EXPECT_EQ(label.text.get(), "Hi");
    const Control& progress = client.calls[1].layout.controls.get().at(0);
    EXPECT_EQ(progress.id.get(), "btn");
    EXPECT_EQ(progress.progress.get(), 5);
    EXPECT_EQ(client.calls[2].layout.controls.get().at(0).text.get(), "3");
    for (const auto& call : client.calls) EXPECT_EQ(text(call.target), text(ownTarget()));
}

TEST_F(ServerLib, getGivesTheStoredValueOrTheDefault) {
    // A missing key gives an empty string, not nil. A default is returned when given, and 12
    // prints as 12.
    EXPECT_EQ(eval("libs.server.get('missing')"), "");
    EXPECT_EQ(eval("type(libs.server.get('missing'))"), "string");
    EXPECT_EQ(eval("libs.server.get('missing', 'fallback')"), "fallback");
    EXPECT_EQ(eval("libs.server.get('missing', 12)"), "12");
    EXPECT_EQ(eval("settings.missing"), "");
    remote->settings.set("volume", "30");
    EXPECT_EQ(eval("libs.server.get('volume', 'fallback')"), "30");
    // No file yet: nothing was written by reading.
    EXPECT_FALSE(Poco::File(folder.file("settings.prop")).exists());
}

TEST_F(ServerLib, setRewritesTheWholeFile) {
    // The file is rewritten with sorted "key: value" lines. The tab is stored escaped as \t and
    // read back as a real tab.
    ASSERT_EQ(run("libs.server.set('volume', 30); settings.device = 'tv\\tkitchen'"), "nil");
    EXPECT_EQ(folder.read("settings.prop"), "device: tv\\tkitchen\nvolume: 30\n");
    EXPECT_EQ(remote->settings.get("volume"), "30");
    EXPECT_EQ(eval("settings.device"), "tv\tkitchen");
    // Only strings and numbers are values.
    EXPECT_EQ(eval("select(2, pcall(libs.server.set, 'flag'))"), "bad argument #2 to '?' (string expected, got no value)");
    // A rejected set leaves the file untouched.
    EXPECT_EQ(folder.read("settings.prop"), "device: tv\\tkitchen\nvolume: 30\n");
}

TEST_F(ServerLib, editsMadeToTheFileOutsideTheServerAreSeenAndKept) {
    ASSERT_EQ(run("settings.volume = '30'"), "nil");
    folder.write("settings.prop", "volume: 45\nchannel: 7\n");
    // Reads go to the file, so the outside change to 45 shows at once.
    EXPECT_EQ(eval("settings.volume"), "45");
    EXPECT_EQ(eval("libs.server.get('channel')"), "7");

    // A rewrite starts from the file, so an outside edit made since the last read is not lost.
    folder.write("settings.prop", "volume: 45\nchannel: 9\n");
    ASSERT_EQ(run("settings.volume = '50'"), "nil");
    // The set merges into the file's current content, so channel 9 from the outside edit survives
    // next to the new volume.
    EXPECT_EQ(folder.read("settings.prop"), "channel: 9\nvolume: 50\n");
}

TEST_F(ServerLib, setThatCannotWriteFailsInTheScript) {
    // The settings file's folder is gone: the script hears of it.
    remote->meta.settings = folder.file("missing/settings.prop");
    const std::string error = eval("select(2, pcall(libs.server.set, 'volume', '1'))");
    EXPECT_THAT(error, ::testing::HasSubstr("settings.prop")) << error;
}

TEST_F(ServerLib, connectGivesTheServiceSettingsAsLuaValues) {
    Json::Value service(Json::objectValue);
    service["user"] = "alice";
    service["port"] = 8080;
    service["ratio"] = 0.75;
    service["secure"] = true;
    service["none"] = Json::Value();
    Json::Value hosts(Json::arrayValue);
    hosts.append("one");
    hosts.append(2);
    Json::Value inner(Json::objectValue);
    inner["depth"] = 3;
    hosts.append(inner);
    service["hosts"] = hosts;
    // A service setting may be an object or a plain value. connect turns objects into tables,
    // arrays into 1-based sequences and null into nil.
    config.setConnectSettings("media", service);
    config.setConnectSettings("token", "abc");

    ASSERT_EQ(run("c = libs.server.connect('media')"), "nil");
    EXPECT_EQ(eval("type(c)"), "table");
    EXPECT_EQ(eval("c.user"), "alice");
    EXPECT_EQ(eval("c.port"), "8080");
    EXPECT_EQ(eval("c.ratio"), "0.75");
    EXPECT_EQ(eval("c.secure"), "true");
    EXPECT_EQ(eval("c.none == nil"), "true");
    EXPECT_EQ(eval("#c.hosts"), "3");
    EXPECT_EQ(eval("c.hosts[1] .. ',' .. c.hosts[2] .. ',' .. c.hosts[3].depth"), "one,2,3");
    // A string setting comes back as the string itself, and an unknown name gives nil.
    EXPECT_EQ(eval("libs.server.connect('token')"), "abc");
    EXPECT_EQ(eval("libs.server.connect('missing') == nil"), "true");
}

} // namespace
} // namespace Quenlor::Test
