// The tray icon on a private session bus: a stand-in panel watcher and notification service that the
// test registers see the item appear with its menu, a menu click come back as a command, and a
// notification sent. Without a watcher the icon runs headless.

#include "platform/TrayIcon.h"
#include "support/SessionBus.h"
#include "support/TestSupport.h"

#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <systemd/sd-bus.h>

using Quenlor::Platform::TrayIcon;
using Quenlor::Platform::TrayMenuItem;
using namespace Quenlor::Test;

namespace {

// Polls the predicate every 10 ms until it holds or timeoutMs has passed, then asks once more so
// that a condition that turned true during the last sleep still counts. With the default 5000 that
// is up to 500 polls plus the final check, and false comes back only if every check failed.
bool eventually(const std::function<bool()>& f, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (f()) return true;
        Poco::Thread::sleep(10);
    }
    return f();
}

} // namespace

TEST(SniTrayIcon, WithoutASessionBusOrAPanelTheIconRunsHeadlessAndSaysSoOnce) {
    PrivateBus session;
    // The same steps run twice. The first address names a socket path that cannot exist, so there
    // is no session bus at all. The second is the private bus with nothing registered as a panel.
    // Each round expects its own reason.
    for (const std::string& address : {std::string("unix:path=/nonexistent/quenlor-bus"), session.address}) {
        // Overwrite is 1, so each round replaces the variable and the TrayIcon created in this
        // round sees this round's address.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The capture lives only for one round, so the count below sees only the messages of this
        // round's icon.
        LogCapture log("TrayIcon");
        auto icon = TrayIcon::create();
        icon->setVisible(true);
        // The repeated setVisible and the balloon test the "once" in the name: further calls on a
        // headless icon must not log the reason again.
        icon->setVisible(true);
        icon->showBalloon("Orvane Remote", "nobody sees this", TrayIcon::Warning);
        EXPECT_FALSE(icon->shown());
        const std::string reason = address == session.address ? "no panel shows tray items" : "no session bus";
        int said = 0;
        // rfind with position 0 is a starts-with test. Each matching line adds 1, so exactly one
        // message may begin with the prefix and this round's reason.
        for (const auto& t : log.texts()) said += t.rfind("running without a tray icon: " + reason, 0) == 0;
        EXPECT_EQ(said, 1) << reason;
    }
}

TEST(SniTrayIcon, TheItemAppearsWithItsMenuReportsClicksAndSendsNotifications) {
    PrivateBus session;
    // The panel is set up before the icon, so the icon finds it on creation and registers exactly
    // one item.
    StandInPanel panel(session.address);
    auto icon = TrayIcon::create();
    std::atomic<int> command{0}, activations{0};
    // The counters are atomic and read back through eventually, because a click or an activation
    // arrives over the bus and the test does not expect it to be handled before the call returns.
    icon->setHandlers([&](int id) { command = id; }, [&] { ++activations; });
    ASSERT_EQ(panel.registered().size(), 1u);
    const std::string service = panel.registered()[0];
    EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

    icon->setVisible(true);
    icon->setImage(TrayIcon::Image::Running);
    icon->setTooltip("Server Started\nNo connections");
    // Only the first entry has false in its third field. It is the entry that reads back below as
    // "No connections (off)" and that the click test treats as disabled.
    icon->setMenu({{4, "No connections", false}, {0, "-", true}, {2, "Stop Server", true}, {0, "-", true}, {1, "Exit", true}});
    EXPECT_TRUE(icon->shown());

    sd_bus* client = connectBus(session.address);
    ASSERT_TRUE(client);
    EXPECT_EQ(stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status"), "Active");
    EXPECT_EQ(stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id"), "quenlor");
    EXPECT_EQ(stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"), "Orvane Remote");
    EXPECT_EQ(menuLabels(client, service), (std::vector<std::string>{"No connections (off)", "-", "Stop Server", "-", "Exit"}));

    // The panel's menu reports a click on "Exit" (entry 5) and on the disabled status entry (ignored).
    EXPECT_TRUE(clickMenu(client, service, 1));
    // Entries on the bus count from 1 in menu order, so entry 5 is Exit with command id 1. The
    // click on entry 1 must produce no command, so command can only become 1 through Exit.
    EXPECT_TRUE(clickMenu(client, service, 5));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_TRUE(eventually([&] { return command == 1; }));
    // Calls the item's Activate method directly with two int arguments, both 0. This must reach
    // the second handler exactly once.
    EXPECT_GE(sd_bus_call_method(client, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", &error,
                                 nullptr, "ii", 0, 0), 0);
    EXPECT_TRUE(eventually([&] { return activations == 1; }));
    // Frees whatever the Activate call may have stored in error; freeing an untouched error is
    // harmless.
    sd_bus_error_free(&error);

    icon->showBalloon("Orvane Remote", "Could not start web manager. Check the server log files...", TrayIcon::Error);
    ASSERT_TRUE(eventually([&] { return panel.notifications().size() == 1; }));
    // The panel records each notification as one '|'-joined string. The Error level appears there
    // as the icon name dialog-error.
    EXPECT_EQ(panel.notifications()[0], "Orvane Remote|dialog-error|Orvane Remote|Could not start web manager. Check the server log files...");

    icon->setVisible(false);
    // Hiding keeps the item on the bus and only changes its Status to Passive, so the same service
    // is still queried.
    EXPECT_TRUE(eventually([&] {
        return stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status") == "Passive";
    }));
    // The client connection is closed before the icon is destroyed. The panel and the bus,
    // declared earlier, are destroyed after the icon.
    sd_bus_flush_close_unref(client);
    icon.reset();
}
