// The XDG autostart entry that starts the tray program at login.

#include "platform/AutoStart.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

using Quenlor::Platform::AutoStart;
using Quenlor::Test::TempDir;

// The entry sits at autostart/quenlor.desktop under the given folder. Enabling writes it, taking
// Name from the folder that holds the program. The Exec path is quoted, with " and $ escaped by a
// backslash, and no .tmp file is left behind. Enabling again replaces it. Disabling removes it, or
// does nothing when it is absent.
TEST(AutoStart, WritesTheDesktopEntryWhenEnabledAndRemovesItWhenNot) {
    TempDir dir;
    auto entry = AutoStart::create(dir.file("config"));
    const std::string file = dir.file("config/autostart/quenlor.desktop");
    EXPECT_EQ(entry->location(), file);

    entry->update(false, "/opt/q/Quenlor");   // nothing there: nothing to remove, no error
    EXPECT_FALSE(Poco::File(file).exists());

    entry->update(true, "/opt/Orvane Remote/Quen\"lor$");
    const std::string text = dir.read("config/autostart/quenlor.desktop");
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Orvane Remote\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Orvane Remote/Quen\\\"lor\\$\"\n"), std::string::npos) << text;
    EXPECT_FALSE(Poco::File(file + ".tmp").exists());

    entry->update(true, "/opt/q/Quenlor");   // replaced
    EXPECT_NE(dir.read("config/autostart/quenlor.desktop").find("\nExec=\"/opt/q/Quenlor\"\n"), std::string::npos);

    entry->update(false, "/opt/q/Quenlor");
    EXPECT_FALSE(Poco::File(file).exists());
}

TEST(AutoStart, AnEntryThatCannotBeWrittenFails) {
    TempDir dir;
    dir.write("config", "a file where the folder should be");
    // A file where the config folder belongs blocks the write, and update throws Poco::Exception.
    EXPECT_THROW(AutoStart::create(dir.file("config"))->update(true, "/opt/q/Quenlor"), Poco::Exception);
}
