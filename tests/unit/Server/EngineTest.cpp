/*
 * Tests how engine paths are chosen, how the bounded log buffer keeps messages, and how Engine
 * initialization feeds those paths into config and logging. EnginePaths::compute derives every
 * path from the program file, the service flag and a data folder candidate. When that data folder
 * cannot be created, it falls back to the program folder. dataFolderCandidate picks the candidate
 * from environment variables. An Engine is the registered instance only while it lives, and after
 * initialize its log lines go both to the log file and to a BufferChannel that flushLog makes
 * readable.
 */
#include "Server/BufferChannel.h"
#include "Server/Engine.h"
#include "Server/EnginePaths.h"
#include "Server/Server.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace Quenlor;
using Quenlor::Test::TempDir;

TEST(EnginePaths, DataFolderThatCanBeCreatedHoldsLogsSettingsAndCustomRemotes) {
    TempDir dir;
    const std::string program = dir.file("bin/Quenlor");
    const std::string data = dir.file("data/Orvane Remote/");
    // Service mode changes only the log file name; both modes share the settings in the data
    // folder and the remotes in the program folder.
    for (bool service : {false, true}) {
        EnginePaths p = EnginePaths::compute(program, service, data);
        // compute creates the data folder, which did not exist in the fresh temp dir.
        EXPECT_TRUE(Poco::File(data).isDirectory());
        EXPECT_EQ(p.programFile, program);
        EXPECT_EQ(p.logFile, data + (service ? "Service.log" : "Server.log"));
        EXPECT_EQ(p.settingsFile, data + "Server.config");   // the service reads the same settings
        // The Manager and Remotes folders sit next to the program file, in bin/.
        EXPECT_EQ(p.managerFolder, dir.file("bin/Manager/"));
        EXPECT_EQ(p.remoteFolders, std::vector<std::string>{dir.file("bin/Remotes/")});
        EXPECT_EQ(p.customRemotesFolder, data + "Remotes/Custom/");
    }
}

TEST(EnginePaths, UnusableDataFolderMovesEverythingToTheProgramFolder) {
    TempDir dir;
    dir.write("blocker", "a file where a folder should be");
    const std::string program = dir.file("bin/Quenlor");
    // Both cases fall back: a data path under a regular file, which cannot become a folder, and an
    // empty candidate.
    for (const std::string& data : {dir.file("blocker/Orvane Remote/"), std::string()}) {
        SCOPED_TRACE(data);
        EnginePaths p = EnginePaths::compute(program, false, data);
        EXPECT_EQ(p.logFile, dir.file("bin/Server.log"));
        EXPECT_EQ(p.settingsFile, dir.file("bin/Server.config"));
        // In the fallback the custom folder is bin/Custom/, not Remotes/Custom/ as it is in the
        // data folder.
        EXPECT_EQ(p.customRemotesFolder, dir.file("bin/Custom/"));
        EXPECT_EQ(p.remoteFolders, std::vector<std::string>{dir.file("bin/Remotes/")});
    }
}

TEST(EnginePaths, DataFolderCandidateFollowsTheEnvironment) {
    // A nullptr unsets the variable. QUENLOR_DATA_DIR comes first, then XDG_DATA_HOME with the
    // folder name added, then HOME/.local/share, and otherwise the result is empty; a trailing
    // slash is added, so "/srv/q" gives "/srv/q/".
    struct Env {
        const char* data;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/srv/q", "/x", "/home/u", "/srv/q/"},
        {nullptr, "/x", "/home/u", "/x/Orvane Remote/"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/Orvane Remote/"},
        {nullptr, nullptr, nullptr, ""},
    };
    const char* saved[3] = {std::getenv("QUENLOR_DATA_DIR"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME")};
    // setenv may invalidate pointers returned by getenv, so the old values are copied into strings
    // before anything changes.
    std::string keep[3];
    for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
    auto put = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
    for (const auto& c : cases) {
        put("QUENLOR_DATA_DIR", c.data);
        put("XDG_DATA_HOME", c.xdg);
        put("HOME", c.home);
        EXPECT_EQ(EnginePaths::dataFolderCandidate(), c.expected);
    }
    // Restores every variable and unsets those that were absent before.
    put("QUENLOR_DATA_DIR", saved[0] ? keep[0].c_str() : nullptr);
    put("XDG_DATA_HOME", saved[1] ? keep[1].c_str() : nullptr);
    put("HOME", saved[2] ? keep[2].c_str() : nullptr);
}

TEST(BufferChannel, KeepsTheNewestMessagesInArrivalOrder) {
    Poco::AutoPtr<BufferChannel> buffer(new BufferChannel);
    // 1005 messages go into the default buffer: the 5 oldest are dropped, leaving messages 6 to
    // 1005.
    for (int i = 1; i <= 1005; ++i) buffer->log(Poco::Message("t", std::to_string(i), Poco::Message::PRIO_INFORMATION));
    auto held = buffer->messages();
    ASSERT_EQ(held.size(), 1000u);
    EXPECT_EQ(held.front().getText(), "6");
    EXPECT_EQ(held.back().getText(), "1005");

    // With capacity 2, "c" evicts "a", so "b" comes first.
    Poco::AutoPtr<BufferChannel> small(new BufferChannel(2));
    for (const char* t : {"a", "b", "c"}) small->log(Poco::Message("t", t, Poco::Message::PRIO_INFORMATION));
    ASSERT_EQ(small->size(), 2u);
    EXPECT_EQ(small->messages()[0].getText(), "b");
}

namespace {

// Puts the program in bin/ and the data folder in data/ under the temp dir, not in service mode.
EnginePaths pathsIn(const TempDir& dir) { return EnginePaths::compute(dir.file("bin/Quenlor"), false, dir.file("data/")); }

} // namespace

TEST(Engine, InitializeLogsItsLinesInOrderToTheFileAndTheBuffer) {
    TempDir dir;
    {
        Engine engine;
        EXPECT_EQ(Engine::instance(), &engine);
        // Before initialize there is no buffer channel, so asking for it throws.
        EXPECT_THROW(engine.bufferChannel(), Poco::NullPointerException);
        engine.initialize(pathsIn(dir));
        ASSERT_TRUE(engine.server());
        EXPECT_EQ(engine.config().getString("log.path"), dir.file("data/Server.log"));
        EXPECT_EQ(engine.config().getString("manager.path"), dir.file("bin/Manager/"));
        EXPECT_EQ(engine.config().getString("loader.custom"), dir.file("data/Remotes/Custom/"));
        EXPECT_EQ(engine.config().getStringList("loader.paths"), std::vector<std::string>{dir.file("bin/Remotes/")});
        // The MAC is optional; when present it has 17 characters, six hex pairs and five
        // separators.
        const std::string mac = engine.config().getString("interfaces.ad.mac");
        if (!mac.empty()) {
            EXPECT_EQ(mac.size(), 17u);
        }

        engine.flushLog();
        std::vector<std::string> lines;
        for (const auto& m : engine.bufferChannel().messages()) lines.push_back(m.getText());
        const std::vector<std::string> expected = {
            "(I) Engine: initialized (production release 876)",
            "(I) Engine: app: " + dir.file("bin/Quenlor"),
            "(I) Engine: manager: " + dir.file("bin/Manager/"),
            "(I) Engine: config: " + dir.file("data/Server.config"),
            "(I) Engine: logs: " + dir.file("data/Server.log"),
            "(I) Engine: remotes: " + dir.file("bin/Remotes/"),
            "(I) Engine: custom: " + dir.file("data/Remotes/Custom/"),
            "(I) Engine: created the folder for your own remotes: " + dir.file("data/Remotes/Custom/"),
        };
        ASSERT_GE(lines.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // "YYYY-MM-DD HH:MM:SS " precedes each formatted line
            ASSERT_GT(lines[i].size(), 20u);
            EXPECT_EQ(lines[i].substr(20), expected[i]);
        }
        // Trace is below the default level, so the buffer keeps exactly the expected lines.
        Poco::Logger::get("Engine").trace("hidden at information level");
        engine.flushLog();
        EXPECT_EQ(engine.bufferChannel().size(), expected.size());
    }
    // After the engine is destroyed, the log file holds its lines and Engine::instance() is null
    // again.
    EXPECT_NE(Quenlor::Test::readFile(dir.file("data/Server.log")).find("Engine: custom: "), std::string::npos);
    EXPECT_TRUE(Poco::File(dir.file("data/Remotes/Custom/")).isDirectory()) << "ready for the user's own remotes";
    EXPECT_EQ(Engine::instance(), nullptr);
}

TEST(Engine, TraceSettingLowersTheLevelAndDisabledLoggingWritesNothing) {
    TempDir dir;
    {
        // log.trace lowers the level, so a trace line from any logger reaches the buffer.
        dir.write("data/Server.config", R"({"log":{"trace":true}})");
        Engine engine;
        engine.initialize(pathsIn(dir));
        Poco::Logger::get("Somewhere").trace("a trace line");
        engine.flushLog();
        bool found = false;
        for (const auto& m : engine.bufferChannel().messages()) found |= m.getText().find("a trace line") != std::string::npos;
        EXPECT_TRUE(found);
    }
    TempDir quiet;
    {
        // With log.enable false, even an error is not buffered and no log file is created.
        quiet.write("data/Server.config", R"({"log":{"enable":false}})");
        Engine engine;
        engine.initialize(pathsIn(quiet));
        Poco::Logger::get("Engine").error("nobody hears this");
        engine.flushLog();
        EXPECT_EQ(engine.bufferChannel().size(), 0u);
    }
    EXPECT_FALSE(Poco::File(quiet.file("data/Server.log")).exists());
}
