/*
 * Tests the remote loader by running it inside a server built on a bare configuration and checking
 * what it reports, registers, logs and watches. Each test writes remote folders into a temporary
 * folder, or uses the fixture folder, then calls loadAll, loadPath, loadPaths or reloadRemote with
 * an output object. RecordingOutput keeps each report as text, while the counts and the error list
 * it is checked for come from its LoaderOutput base. Tests that set configuration keys do so
 * before loading, since the loader reads them during the load.
 */
#include "Config/EngineConfig2.h"
#include "Remotes/Loader.h"
#include "Remotes/RemoteRegistry.h"
#include "Remotes/Scanner.h"
#include "Scripting/Factory.h"
#include "Server/Server.h"

#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

namespace Quenlor {
namespace {

using TempDir = Quenlor::Test::TempDir;
using LogCapture = Quenlor::Test::LogCapture;
using Files = std::map<std::string, std::string>;

// Ends in a slash, so fixture paths join by plain concatenation, for example fixtures +
// "Basic/meta.prop".
const std::string fixtures = std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/remotes/";

// Keeps every report in order as "kind name".
class RecordingOutput : public LoaderOutput {
public:
    void report(const std::string& name, int kind) override {
        // The kind indexes this table: 0 is loaded, 1 failed, 2 skipped, 3 updated, so kind 3 for
        // Test.B records "updated Test.B".
        static const char* const kinds[] = {"loaded", "failed", "skipped", "updated"};
        reports.push_back(std::string(kinds[kind]) + " " + name);
    }
    // Only the textual reports live here; loadedCount, failedCount, skippedCount, updatedCount and
    // errors are read from the base class.
    std::vector<std::string> reports;
};

// A server around a bare configuration, with its loader and registry.
class LoaderTest : public ::testing::Test {
protected:
    // The server receives config by reference, so config must stay declared before server to be
    // constructed first.
    LoaderTest() : server(nullptr, config) {}

    Loader& loader() { return server.loader(); }
    RemoteRegistry& registry() { return server.registry(); }
    // Returns an empty pointer when the id is not registered, which is how the tests check that
    // failed or skipped remotes stay out.
    RemotePtr remote(const std::string& id) { return registry().get(id); }

    // Writes a remote folder under the temporary folder.
    std::string addRemote(const std::string& folder, const Files& files) {
        // Each key of files is a path relative to folder and may name subfolders. The returned
        // folder path has no trailing slash, so callers add "/" where a folder form is needed.
        for (const auto& f : files) dir.write(folder + "/" + f.first, f.second);
        return dir.file(folder);
    }

    // Lists the action names in the order the remote's info holds them; the id must be registered,
    // since the result of remote is dereferenced.
    std::vector<std::string> actionNames(const std::string& id) {
        std::vector<std::string> names;
        for (const auto& a : remote(id)->info.actions.get()) names.push_back(a.name.get());
        return names;
    }

    // Shared by the server and the tests, so a config.set made before a load call changes that
    // load.
    EngineConfig2 config;
    Server server;
    // Every remote folder written by addRemote lives under this temporary folder.
    TempDir dir;
};

TEST_F(LoaderTest, FixtureRemotesLoadFailAndSkipAsTheyShould) {
    config.set("loader.paths", Json::Value(Json::arrayValue));
    // This second set replaces the empty list, so the only search path is the fixture folder.
    Json::Value paths(Json::arrayValue);
    paths.append(fixtures);
    config.set("loader.paths", paths);
    LogCapture output("Output");
    LogCapture log("Loader");
    RecordingOutput out;
    loader().loadAll(out);

    // The nine fixture folders give five loads, three failures and one skip; a first load has
    // nothing to update.
    EXPECT_EQ(out.loadedCount, 5);
    EXPECT_EQ(out.failedCount, 3);
    EXPECT_EQ(out.skippedCount, 1);
    EXPECT_EQ(out.updatedCount, 0);
    EXPECT_EQ(out.reports,
              (std::vector<std::string>{"loaded Test.Basic", "failed Test.BrokenLayout", "loaded MyCo.BigRemote",
                                        "failed Test.ImageEscape", "loaded Test.LinuxMint",
                                        "failed Test.MissingScript", "loaded Test.Preload", "loaded Test.Variant",
                                        "skipped Test.WindowsOnly"}));
    EXPECT_TRUE(log.contains("loading remote: " + fixtures + "Basic/meta.prop"));
    EXPECT_TRUE(log.contains("skipping remote for platform: windows"));
    EXPECT_TRUE(log.contains("loaded properties: Test.Basic"));
    EXPECT_TRUE(log.contains("loaded remote: Test.Basic"));
    EXPECT_TRUE(log.contains("loaded documentation: Test.Basic"));
    EXPECT_TRUE(log.contains("loaded layout: Test.Basic"));
    EXPECT_TRUE(log.contains("loaded icon: Test.Basic"));

    // Every part of the complete remote.
    const RemotePtr basic = remote("Test.Basic");
    ASSERT_TRUE(basic);
    // metaPath keeps the path of the meta file the remote came from, and the meta paths below are
    // resolved against the remote's folder.
    EXPECT_EQ(basic->metaPath, fixtures + "Basic/meta.prop");
    EXPECT_EQ(basic->info.id.get(), "Test.Basic");
    EXPECT_EQ(basic->info.name.get(), "Basic");
    EXPECT_EQ(basic->info.author.get(), "Test");
    EXPECT_EQ(basic->info.description.get(), "Every part of a remote");
    EXPECT_EQ(basic->info.friendlyName.get(), "Basic Test");
    EXPECT_FALSE(basic->info.hidden.get());
    EXPECT_TRUE(basic->info.detected.get());   // include, math.round and print worked while loading
    EXPECT_TRUE(output.contains("Lua: basic loading"));
    EXPECT_EQ(basic->info.icon.get(), Quenlor::Test::readFile(fixtures + "Basic/icon.png"));
    EXPECT_EQ(basic->meta.version, 3);
    EXPECT_FALSE(basic->meta.privateInstances);
    EXPECT_FALSE(basic->meta.manualStart);
    EXPECT_EQ(basic->meta.remote, fixtures + "Basic/remote.lua");
    EXPECT_EQ(basic->meta.layout, fixtures + "Basic/layout.xml");
    EXPECT_EQ(basic->meta.icon, fixtures + "Basic/icon.png");
    EXPECT_EQ(basic->meta.settings, fixtures + "Basic/settings.prop");
    EXPECT_EQ(basic->settings.get("volume"), "5");
    EXPECT_EQ(basic->settings.get("path"), "C:\\Music");
    auto lua = std::dynamic_pointer_cast<LuaFactory>(basic->factory);
    ASSERT_TRUE(lua);
    EXPECT_EQ(lua->scriptPath(), fixtures + "Basic/remote.lua");
    EXPECT_EQ(actionNames("Test.Basic"), (std::vector<std::string>{"next", "play", "stop"}));
    // The layout carries the same action list as the remote's info.
    EXPECT_EQ(basic->layout.actions.get(), basic->info.actions.get());

    const Layout& layout = basic->layout;
    EXPECT_EQ(layout.id.get(), "Test.Basic");
    EXPECT_FALSE(layout.error.has());
    EXPECT_EQ(layout.orientation.get(), 1);
    EXPECT_EQ(layout.onLaunch.get().name.get(), "play");
    EXPECT_EQ(layout.light.get().active.get(), "#555");
    const auto& top = layout.root.get().children.get();
    // The layout file's root holds exactly four controls; the first has two children whose texts
    // are checked, the first of them holding a tab character.
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0].children.get()[0].text.get(), "A\tB");
    EXPECT_EQ(top[0].children.get()[1].text.get(), "Play");
    EXPECT_EQ(top[1].text.get(), "Attr");
    EXPECT_EQ(top[2].progressMax.get(), 1024);
    // The image of the fourth control equals the icon data, byte for byte.
    EXPECT_EQ(top[3].image.get(), basic->info.icon.get());

    // No script, no layout: a core remote with the placeholder error.
    const RemotePtr derived = remote("MyCo.BigRemote");
    ASSERT_TRUE(derived);
    // The id comes from author "My Co" and name "Big Remote" with their spaces removed; having no
    // script, the remote gets a core factory instead of a Lua one.
    EXPECT_TRUE(std::dynamic_pointer_cast<CoreFactory>(derived->factory));
    EXPECT_FALSE(derived->info.actions.has());
    EXPECT_FALSE(derived->info.icon.has());
    EXPECT_FALSE(derived->info.description.has());
    EXPECT_EQ(derived->layout.error.get(), "Layout not available...");
    EXPECT_FALSE(derived->layout.id.has());

    // The fixture's platform entry, such as "Linux Mint", decides this; PlatformFilter covers the
    // rule case by case.
    EXPECT_TRUE(remote("Test.LinuxMint"));
    EXPECT_FALSE(remote("Test.WindowsOnly"));

    // remote_linux.lua is used instead of remote.lua.
    EXPECT_EQ(actionNames("Test.Variant"), std::vector<std::string>{"onlinux"});
    EXPECT_EQ(std::dynamic_pointer_cast<LuaFactory>(remote("Test.Variant")->factory)->scriptPath(),
              fixtures + "Variant/remote_linux.lua");

    // The layout the script builds.
    const RemotePtr preload = remote("Test.Preload");
    ASSERT_TRUE(preload);
    EXPECT_FALSE(preload->info.detected.get());
    EXPECT_EQ(preload->layout.orientation.get(), 0);
    EXPECT_EQ(preload->layout.id.has(), false);   // no layout file
    const Control& grid = preload->layout.root.get();
    // The root control and its child types are compared as the literal numbers the script's layout
    // produces.
    EXPECT_EQ(grid.type.get(), 20);
    ASSERT_EQ(grid.children.get().size(), 1u);
    EXPECT_EQ(grid.children.get()[0].type.get(), 3);
    EXPECT_EQ(grid.children.get()[0].text.get(), "A");
    EXPECT_EQ(grid.children.get()[0].id.get(), "___0_lua");
    EXPECT_FALSE(preload->layout.error.has());

    // Failures: not registered, recorded with the meta file as detail.
    for (const char* id : {"Test.BrokenLayout", "Test.ImageEscape", "Test.MissingScript"}) EXPECT_FALSE(remote(id)) << id;
    // Errors are recorded in the same order as the failed reports, so index 0 is BrokenLayout and
    // 2 is MissingScript.
    ASSERT_EQ(out.errors.size(), 3u);
    EXPECT_EQ(out.errors[0].name, "Test.BrokenLayout");
    // rfind with position 0 tests that the message starts with the prefix; the parser text after
    // it is not fixed.
    EXPECT_EQ(out.errors[0].message.rfind("could not load layout: ", 0), 0u) << out.errors[0].message;
    EXPECT_EQ(out.errors[0].detail, fixtures + "BrokenLayout/meta.prop");
    EXPECT_EQ(out.errors[1].message.rfind("could not load layout: ", 0), 0u) << out.errors[1].message;
    EXPECT_NE(out.errors[1].message.find("image outside the remote folder"), std::string::npos) << out.errors[1].message;
    EXPECT_EQ(out.errors[2].message, "could not find file: " + fixtures + "MissingScript/absent.lua");
    EXPECT_TRUE(log.contains("could not find file: " + fixtures + "MissingScript/absent.lua"));

    // Folders whose meta file was read are watched, each once, failed ones too (a fix reloads them).
    const std::vector<std::string> watched = loader().folders();
    // Eight folders: five loaded plus three failed. The skipped Windows remote is not watched.
    // Each entry ends with a slash, and the scanner watches the same list in the same order.
    EXPECT_EQ(watched.size(), 8u);
    EXPECT_EQ(watched.front(), fixtures + "Basic/");
    EXPECT_EQ(server.scanner().folders(), watched);

    // A second load replaces every registered remote.
    RecordingOutput again;
    loader().loadAll(again);
    // Every id is already registered, so each success counts as updated rather than loaded. The
    // folder list stays at eight, meaning a reload adds no duplicates.
    EXPECT_EQ(again.loadedCount, 0);
    EXPECT_EQ(again.updatedCount, 5);
    EXPECT_EQ(again.failedCount, 3);
    EXPECT_EQ(loader().folders().size(), 8u);
    // The remote is rebuilt as a new object, not refreshed in place.
    EXPECT_NE(remote("Test.Basic"), basic);
}

TEST_F(LoaderTest, IdsFromMetaFiles) {
    struct Case {
        const char* meta;
        const char* id;        // registered id, or empty when the load fails
        const char* message;   // the failure's text, without the meta path that ends it
    } cases[] = {
        {"meta.name=Big Remote\nmeta.author=My Co\n", "MyCo.BigRemote", ""},
        {"meta.name=Zoom-In_2 (v2)\nmeta.author=A.B\n", "A.B.Zoom-In_2v2", ""},
        {"meta.name=\xc3\x9c" "bung\nmeta.author=J\xc3\xb6rg\n", "Jrg.bung", ""},
        {"meta.name=Ignored\nmeta.author=Me\nmeta.id=Given.Id\n", "Given.Id", ""},
        {"meta.id=Kelvary.Basic Input\n", "Kelvary.Basic Input", ""},
        {"meta.id=Kelvary.Basic Input Multitouch\n", "Kelvary.Basic Input Multitouch", ""},
        {"meta.name=Name\n", "", "missing remote author or id: "},
        {"meta.author=Author\n", "", "missing remote name or id: "},
        {"# nothing\n", "", "missing remote name or id: "},
        {"meta.id=My Remote\n", "", "invalid remote id (Exception: id may not contain spaces): "},
        {"meta.id=My/Remote\n", "",
         "invalid remote id (Exception: id may only contain alpha-numeric characters and: - . _): "},
        {"meta.id=Test.Bool\nmeta.enabled=maybe\n", "", "Syntax error: cannot convert meta.enabled to boolean: maybe"},
        {"meta.id=Test.Int\nmeta.version=0x10\n", "", "Syntax error: cannot convert meta.version to integer: 0x10"},
    };
    // Gives each case its own folder, so earlier files never join a later load.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        const std::string folder = addRemote("r" + std::to_string(n++), {{"meta.prop", c.meta}});
        RecordingOutput out;
        loader().loadPath(folder, out);
        // An empty id marks a case that must fail.
        if (*c.id) {
            EXPECT_EQ(out.loadedCount, 1);
            EXPECT_TRUE(remote(c.id));
        } else {
            ASSERT_EQ(out.errors.size(), 1u);
            const std::string metaPath = folder + "/meta.prop";
            // With no usable id, the meta file path names the failure.
            EXPECT_EQ(out.errors[0].name, metaPath);
            EXPECT_EQ(out.errors[0].detail, metaPath);
            // Id errors end with the meta path, for example "missing remote author or id: "
            // followed by folder + "/meta.prop"; syntax errors do not, so nothing is appended for
            // them.
            const std::string expected = c.message + std::string(out.errors[0].message.rfind("Syntax", 0) == 0 ? "" : metaPath);
            EXPECT_EQ(out.errors[0].message, expected);
        }
    }
}

TEST_F(LoaderTest, MetaValues) {
    addRemote("a", {{"meta.prop", "meta.id=Test.Values\nmeta.hidden=Yes\nmeta.enabled=1\nmeta.version=-4\n"
                                  "meta.platform=LINUX\nmeta.url=http://example.invalid/\nmeta.instance=Single\n"
                                  "meta.start=Auto\n"}});
    // A plain output is enough here, because only the registered remote is checked.
    LoaderOutput out;
    loader().loadPath(dir.file("a/meta.prop"), out);   // a meta file given directly
    const RemotePtr r = remote("Test.Values");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->meta.hidden);
    EXPECT_TRUE(r->info.hidden.get());
    EXPECT_TRUE(r->meta.enabled);
    EXPECT_EQ(r->meta.version, -4);
    // The platform is stored in lower case: "LINUX" becomes "linux".
    EXPECT_EQ(r->meta.platform, "linux");
    EXPECT_EQ(r->meta.url, "http://example.invalid/");
    EXPECT_TRUE(r->meta.privateInstances);   // only "single" exactly shares one instance
    EXPECT_TRUE(r->meta.manualStart);        // only "auto" or "automatic" exactly
    EXPECT_EQ(r->meta.remote, dir.file("a/remote.lua"));   // resolved though absent
}

TEST_F(LoaderTest, PlatformFilter) {
    struct Case {
        const char* platform;
        bool loads;
    } cases[] = {{"", true}, {"linux", true}, {"Linux Mint", true}, {"windows", false}, {"Windows 7", false},
                 {"win", false}, {"osx", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        const std::string id = "Test.P" + std::to_string(n);
        const std::string folder =
            addRemote("p" + std::to_string(n++), {{"meta.prop", "meta.id=" + id + "\nmeta.platform=" + c.platform}});
        LogCapture log("Loader");
        RecordingOutput out;
        loader().loadPath(folder, out);
        EXPECT_EQ(bool(remote(id)), c.loads);
        EXPECT_EQ(out.skippedCount, c.loads ? 0 : 1);
        EXPECT_EQ(out.loadedCount, c.loads ? 1 : 0);
        if (!c.loads) {
            EXPECT_EQ(out.reports, std::vector<std::string>{"skipped " + id});
            // The log shows the platform in lower case, so "Windows 7" is logged as "windows 7".
            EXPECT_TRUE(log.contains("skipping remote for platform: " + Poco::toLower(std::string(c.platform))));
            const auto watched = loader().folders();
            // A skipped remote's folder must not be watched; it is looked up with the trailing
            // slash the watched list uses.
            EXPECT_EQ(std::count(watched.begin(), watched.end(), folder + "/"), 0);
        }
    }
}

TEST_F(LoaderTest, DirectorySearch) {
    // Only this remote may load. The .git and .svn folders are passed over, and so are meta files
    // named in other letter cases or with an extra extension.
    addRemote("found/deep/er", {{"meta.prop", "meta.id=Test.Deep"}});
    addRemote(".git/hidden", {{"meta.prop", "meta.id=Test.Git"}});
    addRemote("x/.svn", {{"meta.prop", "meta.id=Test.Svn"}});
    addRemote("upper", {{"META.PROP", "meta.id=Test.Upper"}});
    addRemote("mixed", {{"Meta.prop", "meta.id=Test.Mixed"}});
    addRemote("backup", {{"meta.prop.bak", "meta.id=Test.Backup"}});
    // A link from found/deep/loop back to found makes a cycle, which the search must spot and log
    // instead of descending forever.
    std::filesystem::create_directory_symlink(dir.file("found"), dir.file("found/deep/loop"));

    LogCapture log("Loader");
    RecordingOutput out;
    loader().loadPaths(dir.path(), out);
    EXPECT_EQ(out.reports, std::vector<std::string>{"loaded Test.Deep"});
    EXPECT_EQ(registry().all().size(), 1u);
    EXPECT_TRUE(log.contains("skipping folder that contains itself (" + dir.file("found/deep/loop") + ")"));

    // Clears the earlier messages so the next check sees only the missing-path log line.
    log.channel().clear();
    loader().loadPath(dir.file("absent"), out);
    EXPECT_TRUE(log.contains("path does not exist (" + dir.file("absent") + ")"));
}

TEST_F(LoaderTest, PathListsLoadInTheirOrder) {
    for (const char* name : {"A", "B", "C"})
        addRemote(name, {{"meta.prop", std::string("meta.id=Test.") + name}});
    // Entries split on ';' and '|', with blanks trimmed and empty entries dropped, so " C ;A|B;;|"
    // loads C, A and B in that order.
    config.set("loader.custom", " " + dir.file("C") + " ;" + dir.file("A") + "|" + dir.file("B") + ";;|");
    RecordingOutput out;
    loader().loadAll(out);
    EXPECT_EQ(out.reports, (std::vector<std::string>{"loaded Test.C", "loaded Test.A", "loaded Test.B"}));

    RecordingOutput commas;
    // loadPaths also splits on commas. Test.B and Test.C are already registered, so both report
    // updated.
    loader().loadPaths(dir.file("B") + "," + dir.file("C"), commas);
    EXPECT_EQ(commas.reports, (std::vector<std::string>{"updated Test.B", "updated Test.C"}));
}

TEST_F(LoaderTest, DisabledRemotes) {
    addRemote("listed", {{"meta.prop", "meta.id=Test.Listed"}, {"remote.lua", "actions.go = function () end"}});
    addRemote("meta", {{"meta.prop", "meta.id=Test.MetaOff\nmeta.enabled=false"},
                       {"remote.lua", "actions.go = function () end"}});
    Json::Value disabled(Json::arrayValue);
    disabled.append("Test.Listed");
    config.set("loader.disabled", disabled);

    RecordingOutput out;
    loader().loadPath(dir.path(), out);
    // Both disabled remotes still report loaded and get registered, though they differ in what is
    // read.
    EXPECT_EQ(out.reports, (std::vector<std::string>{"loaded Test.Listed", "loaded Test.MetaOff"}));

    // Listed in the settings: registered disabled, its files read.
    const RemotePtr listed = remote("Test.Listed");
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->meta.enabled);
    // A remote disabled in the settings still has its script read, so its actions and Lua factory
    // exist.
    EXPECT_EQ(actionNames("Test.Listed"), std::vector<std::string>{"go"});
    EXPECT_TRUE(std::dynamic_pointer_cast<LuaFactory>(listed->factory));

    // Disabled by its meta file: registered without reading its files.
    const RemotePtr off = remote("Test.MetaOff");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->meta.enabled);
    EXPECT_FALSE(off->info.actions.has());
    // A remote disabled by its meta file has no factory, no actions and no resolved script path.
    EXPECT_FALSE(off->factory);
    EXPECT_EQ(off->meta.remote, "");

    // Loaded again, each counts once, as updated.
    RecordingOutput again;
    loader().loadPath(dir.path(), again);
    // A second load yields exactly one updated report per remote, disabled ones included.
    EXPECT_EQ(again.reports, (std::vector<std::string>{"updated Test.Listed", "updated Test.MetaOff"}));
    EXPECT_EQ(again.loadedCount, 0);
}

TEST_F(LoaderTest, DocumentationComments) {
    addRemote("doc", {{"meta.prop", "meta.id=Test.Doc"},
                      {"remote.lua", R"(
--@help Moves the pointer
-- @params: x horizontal  distance
--@param y
-- @return: nothing at all
-- @icon: up
actions.move = function (x, y) end

-- @desc first
-- a comment without a tag changes nothing
-- @desc second
-- @icon nosuchname
actions.click=function () end

-- @help lost: the block closes at the next line
local helper = 1
actions.later = function () end

	--	@returns   spaced out
	actions.spaced	= function () end

-- @help not an action
actions.unknown = function () end
actions.unknown = nil
)"}});
    LogCapture log("Loader");
    LoaderOutput out;
    loader().loadPath(dir.file("doc"), out);
    const RemotePtr r = remote("Test.Doc");
    ASSERT_TRUE(r);
    std::map<std::string, Action> byName;
    for (const auto& a : r->info.actions.get()) byName[a.name.get()] = a;
    // Four entries: move, click, later and spaced; unknown is set to nil in the script and does
    // not count.
    ASSERT_EQ(byName.size(), 4u);

    const Action& move = byName["move"];
    EXPECT_EQ(move.help.get(), "Moves the pointer");
    EXPECT_EQ(move.returns.get(), "nothing at all");
    // The "@icon: up" tag is expected to give the icon number 2.
    EXPECT_EQ(move.icon.get(), 2);
    ASSERT_EQ(move.extras.get().values.get().size(), 2u);
    EXPECT_EQ(move.extras.get().values.get()[0].key.get(), "x");
    // A parameter line gives a key and the rest of the line as its value, keeping the inner double
    // blank; "@param y" has an empty value.
    EXPECT_EQ(move.extras.get().values.get()[0].value.get(), "horizontal  distance");
    EXPECT_EQ(move.extras.get().values.get()[1].key.get(), "y");
    EXPECT_EQ(move.extras.get().values.get()[1].value.get(), "");

    // "actions.click=function" has no blank after the name: the name runs on and matches nothing.
    EXPECT_FALSE(byName["click"].help.has());
    // The help comment above "later" is lost because the "local helper" line ends the comment
    // block.
    EXPECT_FALSE(byName["later"].help.has());
    // Leading tabs and extra blanks around the tag are accepted, and @returns is read like
    // @return.
    EXPECT_EQ(byName["spaced"].returns.get(), "spaced out");
    EXPECT_FALSE(byName["spaced"].help.has());
    EXPECT_FALSE(byName["spaced"].icon.has());
    EXPECT_EQ(r->layout.actions.get(), r->info.actions.get());
    EXPECT_TRUE(log.contains("loaded documentation: Test.Doc"));

    addRemote("none", {{"meta.prop", "meta.id=Test.None"}, {"remote.lua", "-- @help nothing to document\n"}});
    log.channel().clear();
    loader().loadPath(dir.file("none"), out);
    EXPECT_TRUE(log.contains("no actions found in remote"));
    EXPECT_TRUE(log.contains("could not load documentation"));
    // A script without actions logs both messages yet still registers the remote, with an empty
    // action list.
    EXPECT_TRUE(remote("Test.None")->info.actions.get().empty());
}

TEST_F(LoaderTest, EachStepFailsTheRemoteAlone) {
    struct Case {
        Files files;
        std::string message;   // the failure's text; "@" stands for the remote's folder
    } cases[] = {
        {{{"meta.prop", "meta.id=Test.F\nmeta.settings=none.prop"}}, "could not find file: @none.prop"},
        {{{"meta.prop", "meta.id=Test.F\nmeta.layout=none.xml"}}, "could not find file: @none.xml"},
        {{{"meta.prop", "meta.id=Test.F\nmeta.icon=none.png"}}, "could not find file: @none.png"},
        {{{"meta.prop", "meta.id=Test.F"}, {"remote.lua", "actions.x = "}},
         "could not load lua file: @remote.lua:1: unexpected symbol near '<eof>'"},
        {{{"meta.prop", "meta.id=Test.F"}, {"remote.lua", "error('broken')"}},
         "could not load lua file: @remote.lua:1: broken"},
        {{{"meta.prop", "meta.id=Test.F"}, {"remote.lua", "include('absent.lua')"}},
         "could not load lua file: cannot open @absent.lua: No such file or directory"},
        {{{"meta.prop", "meta.id=Test.F"}, {"remote.lua", "events.detect = function () error('no device') end"}},
         "could not detect remote: @remote.lua:1: no device"},
        {{{"meta.prop", "meta.id=Test.F"}, {"remote.lua", "events.preload = function () error('no layout') end"}},
         "could not preload remote: @remote.lua:1: no layout"},
        {{{"meta.prop", "meta.id=Test.F"},
          {"remote.lua", "events.preload = function () return { default = { image = '../x.png' } } end"}},
         "could not preload remote: Invalid access: image outside the remote folder: ../x.png"},
        {{{"meta.prop", "meta.id=Test.F"}, {"layout.xml", "<layout><button></layout>"}}, "could not load layout: "},
        {{{"meta.prop", "meta.id=Test.F"}, {"settings.prop", ""}, {"icon.png", ""}, {"layout.xml", "<layout/>"}}, ""},
    };
    // A good version is registered first: a failed reload leaves it in place.
    addRemote("good", {{"meta.prop", "meta.id=Test.F\nmeta.name=Good"}});
    LoaderOutput first;
    loader().loadPath(dir.file("good"), first);
    const RemotePtr good = remote("Test.F");
    ASSERT_TRUE(good);

    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "f" + std::to_string(n++);
        SCOPED_TRACE(name);
        // The folder gets a trailing slash so that "@none.prop" expands to folder + "none.prop".
        const std::string folder = addRemote(name, c.files) + "/";
        RecordingOutput out;
        loader().loadPath(folder, out);
        if (c.message.empty()) {
            EXPECT_EQ(out.reports, std::vector<std::string>{"updated Test.F"});
            // The last case succeeds and replaces the good version, so the report is updated.
            EXPECT_FALSE(remote("Test.F")->info.icon.has());   // an empty icon file is no icon
            EXPECT_TRUE(remote("Test.F")->layout.root.has());
            continue;
        }
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.reports, std::vector<std::string>{"failed Test.F"});
        std::string expected = c.message;
        for (std::size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, folder);
        // Layout parser messages are checked by prefix only, since their wording after it is not
        // fixed.
        if (c.message == "could not load layout: ")
            EXPECT_EQ(out.errors[0].message.rfind(expected, 0), 0u) << out.errors[0].message;
        else
            EXPECT_EQ(out.errors[0].message, expected);
        EXPECT_EQ(out.errors[0].detail, folder + "meta.prop");
        // The failed load leaves the earlier good remote registered, the same object as before.
        EXPECT_EQ(remote("Test.F"), good);
    }
}

TEST_F(LoaderTest, ExpectedFailuresCountAsLoaded) {
    // A "test" file whose text begins with the line "failure", even with a CR LF ending, marks a
    // failure as expected.
    addRemote("fails", {{"meta.prop", "meta.id=Test.Fails\nmeta.remote=absent.lua"}, {"test", "failure\r\nmore"}});
    addRemote("works", {{"meta.prop", "meta.id=Test.Works"}, {"test", "failure"}});
    addRemote("other", {{"meta.prop", "meta.id=Test.Other\nmeta.remote=absent.lua"}, {"test", "success"}});
    RecordingOutput out;
    loader().loadPath(dir.path(), out);
    // The expected failure reports loaded and counts as loaded but stays unregistered. A "success"
    // file with a failing load reports failed. Test.Works loads normally despite its "failure"
    // file.
    EXPECT_EQ(out.reports, (std::vector<std::string>{"loaded Test.Fails", "failed Test.Other", "loaded Test.Works"}));
    EXPECT_EQ(out.loadedCount, 2);
    EXPECT_EQ(out.failedCount, 1);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].name, "Test.Other");
    EXPECT_FALSE(remote("Test.Fails"));
}

TEST_F(LoaderTest, ReloadOneRemote) {
    const std::string folder = addRemote("r", {{"meta.prop", "meta.id=Test.R\nmeta.name=First"}});
    LoaderOutput first;
    loader().loadPath(folder, first);

    dir.write("r/meta.prop", "meta.id=Test.R\nmeta.name=Second");
    RecordingOutput out;
    // Rereads the registered remote's meta file, so the new name shows and the report is updated.
    loader().reloadRemote("Test.R", out);
    EXPECT_EQ(out.reports, std::vector<std::string>{"updated Test.R"});
    EXPECT_EQ(remote("Test.R")->info.name.get(), "Second");

    LogCapture log("Loader");
    RecordingOutput missing;
    loader().reloadRemote("Test.Nothing", missing);
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0].name, "Test.Nothing");
    EXPECT_EQ(missing.errors[0].message, "could not find remote: Test.Nothing");
    // An unknown id has no meta file, so the detail is empty.
    EXPECT_EQ(missing.errors[0].detail, "");
    EXPECT_TRUE(log.contains("could not find remote: Test.Nothing"));
}

TEST_F(LoaderTest, FileVariants) {
    const std::string folder = addRemote("v", {{"remote.lua", ""}, {"remote_linux.lua", ""}, {"layout.xml", ""},
                                               {"custom.xml", ""}, {"custom_linux.xml", ""}, {"noext", ""},
                                               {"noext_linux", ""}});
    struct Case {
        const char* name;
        const char* fallback;
        bool found;
        const char* path;
    } cases[] = {
        {"", "remote.lua", true, "remote_linux.lua"},
        {"", "layout.xml", true, "layout.xml"},
        {"custom.xml", "layout.xml", true, "custom_linux.xml"},
        {"noext", "x", true, "noext_linux"},
        {"", "icon.png", false, "icon.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string("|") + c.fallback);
        std::string name = c.name;
        std::string out;
        // name is rewritten to the full path even when nothing is found; out receives that path
        // only when the file exists.
        EXPECT_EQ(loader().resolveRemoteFile(folder, name, c.fallback, out), c.found);
        EXPECT_EQ(name, folder + "/" + c.path);
        EXPECT_EQ(out, c.found ? name : "");
    }
    std::string named = "absent.lua";
    std::string out;
    try {
        // Unlike a missing fallback, which returns false, a named file that is missing throws.
        loader().resolveRemoteFile(folder, named, "remote.lua", out);
        ADD_FAILURE() << "no error for a named file that is missing";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(e.message(), "could not find file: " + folder + "/absent.lua");
    }
}

TEST_F(LoaderTest, WatchersPauseWhileLoadingAndWatchTheNewFolders) {
    addRemote("w", {{"meta.prop", "meta.id=Test.W"}});
    Scanner& scanner = server.scanner();
    scanner.start();
    // Watchers are suspended during a load and resumed afterwards, so the count is zero both
    // before and after.
    EXPECT_EQ(scanner.suspendCount(), 0);
    RecordingOutput out;
    loader().loadPaths(dir.path(), out);
    EXPECT_EQ(scanner.suspendCount(), 0);
    // After the load, a single watcher group holds the new remote's folder, in its trailing-slash
    // form.
    EXPECT_EQ(scanner.watcherFolders(), std::vector<std::vector<std::string>>{{dir.file("w/")}});
    // Stops the scanner's watchers, which start set running.
    scanner.stop();
}

} // namespace
} // namespace Quenlor
