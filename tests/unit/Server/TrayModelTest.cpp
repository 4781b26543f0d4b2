// The tray's logic without a desktop: status texts, the menu and its states, commands, tooltip and
// notification rules, and the "Alerts" channel.

#include "Server/TrayModel.h"
#include "platform/fake/RecordingTrayIcon.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

using namespace Quenlor;
using Platform::RecordingTrayIcon;
using Platform::TrayIcon;

namespace {

// Records every action as a string so the tests can compare the exact sequence, and reports back
// whatever running flag and count the test sets; start and stop also flip the running flag, so a
// second toggle sees the server the first one started.
struct RecordingActions : TrayActions {
    bool running = false;
    int count = 0;
    std::vector<std::string> calls;
    bool serverRunning() override { return running; }
    int connections() override { return count; }
    void startServer() override {
        calls.push_back("start");
        running = true;
    }
    void stopServer() override {
        calls.push_back("stop");
        running = false;
    }
    void openUrl(const std::string& url) override { calls.push_back("open " + url); }
    void openFolder(const std::string& folder) override { calls.push_back("folder " + folder); }
    void serviceCommand(bool start) override { calls.push_back(start ? "start service" : "stop service"); }
    void exit() override { calls.push_back("exit"); }
};

// Flattens a menu into one string per item: the text, then " (disabled)" when not enabled, then "
// #id" when the id is non-zero, so separators read as a bare "-"; the disabled status item with id
// 4 becomes "Status (disabled) #4".
std::vector<std::string> texts(const std::vector<Platform::TrayMenuItem>& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.text + (item.enabled ? "" : " (disabled)") + (item.id ? " #" + std::to_string(item.id) : ""));
    return out;
}

} // namespace

// A stopped server ignores the count (3 still gives "Server stopped"); a running one says "No
// connections" for 0 and otherwise the count with "connection(s)", with no singular form for 1.
TEST(TrayModel, StatusTexts) {
    EXPECT_EQ(TrayModel::statusText(false, 0), "Server stopped");
    EXPECT_EQ(TrayModel::statusText(false, 3), "Server stopped");
    EXPECT_EQ(TrayModel::statusText(true, 0), "No connections");
    EXPECT_EQ(TrayModel::statusText(true, 1), "1 connection(s)");
    EXPECT_EQ(TrayModel::statusText(true, 2), "2 connection(s)");
}

// A registered service adds only the Start Service and Stop Service items (ids 7 and 6) and a
// separator before Exit; the items before them keep their order and ids.
TEST(TrayModel, MenuHasTheServiceItemsOnlyWhenTheServiceIsRegistered) {
    RecordingTrayIcon icon;
    RecordingActions actions;
    TrayModel plain(icon, actions, "/logs/", false);
    EXPECT_EQ(texts(plain.menu()), (std::vector<std::string>{"Status (disabled) #4", "-", "Start Server #2", "Manager... #3",
                                                             "Client... #8", "-", "Logs... #5", "-", "Exit #1"}));
    TrayModel withService(icon, actions, "/logs/", true);
    EXPECT_EQ(texts(withService.menu()),
              (std::vector<std::string>{"Status (disabled) #4", "-", "Start Server #2", "Manager... #3", "Client... #8", "-",
                                        "Logs... #5", "-", "Start Service #7", "Stop Service #6", "-", "Exit #1"}));
}

TEST(TrayModel, InitializingThenStatusFollowsTheServerAndItsConnections) {
    RecordingTrayIcon icon;
    RecordingActions actions;
    TrayModel model(icon, actions, "/logs/", false);
    // While loading, the menu's first item shows "Initializing..." and the server toggle is
    // disabled, whatever the actions report.
    model.initializing(false);
    EXPECT_FALSE(icon.visible()) << "general.icon false keeps the icon hidden";
    EXPECT_EQ(icon.image(), TrayIcon::Image::Stopped);
    EXPECT_EQ(icon.tooltip(), "Initializing...");
    EXPECT_EQ(texts(icon.menu())[0], "Initializing... (disabled) #4");
    EXPECT_EQ(texts(icon.menu())[2], "Start Server (disabled) #2") << "no toggling while loading";

    actions.running = true;
    actions.count = 2;
    // No start problem is reported, so there is no balloon even with notifications on; the running
    // flag and count are read from the actions here, and the tooltip joins a started/stopped
    // heading with the status text.
    model.loaded(false, false, true);
    EXPECT_TRUE(icon.balloons().empty());
    EXPECT_EQ(icon.image(), TrayIcon::Image::Running);
    EXPECT_EQ(icon.tooltip(), "Server Started\n2 connection(s)");
    EXPECT_EQ(texts(icon.menu())[0], "2 connection(s) (disabled) #4");
    EXPECT_EQ(texts(icon.menu())[2], "Stop Server #2");

    // The tooltip is only set again when its text changes.
    const int changes = icon.tooltipChanges();
    model.updateStatus();
    EXPECT_EQ(icon.tooltipChanges(), changes);
    actions.count = 0;
    // Dropping the count to 0 changes the text, so this call makes exactly one more write.
    model.updateStatus();
    EXPECT_EQ(icon.tooltip(), "Server Started\nNo connections");
    EXPECT_EQ(icon.tooltipChanges(), changes + 1);

    // The server is running, so the toggle stops it; the image, tooltip and toggle label all
    // switch back at once, without a separate updateStatus call.
    model.command(TrayModel::TOGGLE_SERVER);
    EXPECT_EQ(icon.image(), TrayIcon::Image::Stopped);
    EXPECT_EQ(icon.tooltip(), "Server Stopped\nServer stopped");
    EXPECT_EQ(texts(icon.menu())[2], "Start Server #2");
}

TEST(TrayModel, CommandsAndActivation) {
    RecordingTrayIcon icon;
    RecordingActions actions;
    TrayModel model(icon, actions, "/data/logs/", true);
    // Chosen in the view, as a user would.
    for (int id : std::vector<int>{TrayModel::TOGGLE_SERVER, TrayModel::TOGGLE_SERVER, TrayModel::MANAGER, TrayModel::CLIENT, TrayModel::LOGS,
                   TrayModel::START_SERVICE, TrayModel::STOP_SERVICE, TrayModel::STATUS, 99, TrayModel::EXIT})
        icon.choose(id);
    // Activating the icon opens the manager page, the same URL as MANAGER, and is recorded after
    // exit.
    icon.activate();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"start", "stop", "open http://localhost:9510/web", "open http://localhost:9510/client",
                                                       "folder /data/logs/", "start service", "stop service", "exit",
                                                       "open http://localhost:9510/web"}));
}

// In each case, "any" marks that a start problem happened and "http" that the web part failed; a
// balloon appears only when both a problem and notifications are on, and the web failure gets its
// own text.
TEST(TrayModel, StartProblemsBecomeErrorNotificationsWhenNotificationsAreOn) {
    struct Case {
        bool any, http, notifications;
        std::string text;   // empty: no notification
    } cases[] = {
        {false, false, true, ""},
        {true, true, true, "Could not start web manager. Check the server log files..."},
        {true, false, true, "A problem occured while starting the server. Click this message to find out more."},
        {true, true, false, ""},
    };
    for (const auto& c : cases) {
        RecordingTrayIcon icon;
        RecordingActions actions;
        // Set before loaded so the tooltip reads "Server Started" once the balloon is shown.
        actions.running = true;
        TrayModel model(icon, actions, "/logs/", false);
        model.loaded(c.any, c.http, c.notifications);
        if (c.text.empty()) {
            EXPECT_TRUE(icon.balloons().empty());
            continue;
        }
        ASSERT_EQ(icon.balloons().size(), 1u);
        EXPECT_EQ(icon.balloons()[0].title, "Orvane Remote");
        EXPECT_EQ(icon.balloons()[0].text, c.text);
        EXPECT_EQ(icon.balloons()[0].kind, TrayIcon::Error);
        // The error balloon does not take the place of the status in the tooltip.
        EXPECT_EQ(icon.tooltip(), "Server Started\nNo connections");
    }
}

TEST(TrayModel, AlertsBecomeNotificationsByPriorityOtherLoggersDoNot) {
    RecordingTrayIcon icon;
    RecordingActions actions;
    TrayModel model(icon, actions, "/logs/", false);
    // The channel is handed to an AutoPtr, which releases it when the test ends.
    Poco::AutoPtr<NotificationChannel> channel(new NotificationChannel(model));
    struct Case {
        std::string source;
        Poco::Message::Priority priority;
        int kind;   // 0: none
    } cases[] = {
        {"Alerts", Poco::Message::PRIO_WARNING, TrayIcon::Warning},
        {"Alerts", Poco::Message::PRIO_ERROR, TrayIcon::Error},
        {"Alerts", Poco::Message::PRIO_INFORMATION, TrayIcon::Information},
        {"Alerts", Poco::Message::PRIO_CRITICAL, TrayIcon::Information},
        {"Alerts", Poco::Message::PRIO_NOTICE, TrayIcon::Information},
        {"Agent", Poco::Message::PRIO_ERROR, 0},
        {"AlertsX", Poco::Message::PRIO_ERROR, 0},
    };
    // Counts the balloons expected so far, so a message that should be dropped fails the size
    // check at once.
    std::size_t expected = 0;
    for (const auto& c : cases) {
        // Only the exact source "Alerts" is shown ("AlertsX" and "Agent" are not); warning and
        // error keep their kind, and every other priority tested, critical included, becomes
        // Information.
        channel->log(Poco::Message(c.source, "disk almost full", c.priority));
        if (c.kind) ++expected;
        ASSERT_EQ(icon.balloons().size(), expected) << c.source;
        if (c.kind) {
            EXPECT_EQ(icon.balloons().back().kind, c.kind);
            EXPECT_EQ(icon.balloons().back().text, "disk almost full");
        }
    }
    // The server was never started here, so the refreshed tooltip shows the stopped state.
    EXPECT_EQ(icon.tooltip(), "Server Stopped\nServer stopped") << "an alert also refreshes the status";
}

// cut keeps at most n bytes and drops a trailing multi-byte UTF-8 sequence that would not fit
// whole: a two-byte character after "ab" at limit 3 leaves "ab", and a three-byte one after "a"
// needs limit 4 to survive.
TEST(TrayModel, LongTextsAreCutWithoutSplittingACharacter) {
    EXPECT_EQ(TrayModel::cut("abc", 5), "abc");
    EXPECT_EQ(TrayModel::cut("abcdef", 3), "abc");
    EXPECT_EQ(TrayModel::cut("ab\xC3\xA9", 3), "ab");            // é would be split
    EXPECT_EQ(TrayModel::cut("a\xE2\x82\xAC" "b", 3), "a");      // € would be split
    EXPECT_EQ(TrayModel::cut("a\xE2\x82\xAC" "b", 4), "a\xE2\x82\xAC");
    RecordingTrayIcon icon;
    RecordingActions actions;
    TrayModel model(icon, actions, "/logs/", false);
    // Single-byte text has no sequence to protect, so the cut lands exactly on
    // BALLOON_TEXT_CAPACITY bytes.
    model.showBalloon(std::string(400, 'x'), TrayIcon::Information);
    EXPECT_EQ(icon.balloons().back().text.size(), TrayModel::BALLOON_TEXT_CAPACITY);
}
