// The tray icon on a private session bus: a stand-in panel watcher and notification service that the
// test registers see the item appear with its menu, a menu click come back as a command, and a
// notification sent. Without a watcher the icon runs headless.

#include "platform/TrayIcon.h"
#include "support/TestSupport.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <thread>

using Quenlor::Platform::TrayIcon;
using Quenlor::Platform::TrayMenuItem;
using Quenlor::Test::LogCapture;

namespace {

bool eventually(const std::function<bool()>& f, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (f()) return true;
        Poco::Thread::sleep(10);
    }
    return f();
}

// A private session bus for the test (what dbus-run-session gives a program).
struct PrivateBus {
    PrivateBus() {
        Poco::Pipe out;
        handle = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch("dbus-daemon", {"--session", "--nofork", "--print-address=1"}, nullptr, &out, &errors));
        Poco::PipeInputStream in(out);
        std::getline(in, address);
        previous = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        if (previous.empty())
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
        Poco::Process::kill(*handle);
        handle->wait();
    }
    std::string address, previous;
    Poco::Pipe errors;   // what the daemon says about its limits stays out of the test's output
    std::unique_ptr<Poco::ProcessHandle> handle;
};

sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// The panel's watcher and the notification service, on their own connection and thread.
struct StandInPanel {
    explicit StandInPanel(const std::string& address) : bus(connect(address)) {
        static const sd_bus_vtable watcher[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", StandInPanel::registerItem, 0),
            SD_BUS_VTABLE_END,
        };
        static const sd_bus_vtable notifications[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", StandInPanel::notify, 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
        sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
        sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", watcher, this);
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", notifications, this);
        thread = std::thread([this] {
            while (!stop) {
                int r = sd_bus_process(bus, nullptr);
                if (r > 0) continue;
                if (r < 0) break;
                sd_bus_wait(bus, 50000);
            }
        });
    }
    ~StandInPanel() {
        stop = true;
        thread.join();
        sd_bus_flush_close_unref(bus);
    }
    static int registerItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<StandInPanel*>(userdata);
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        std::lock_guard<std::mutex> lock(self.mutex);
        self.items.push_back(service ? service : "");
        return sd_bus_reply_method_return(m, nullptr);
    }
    static int notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<StandInPanel*>(userdata);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        uint32_t replaces = 0;
        sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        std::lock_guard<std::mutex> lock(self.mutex);
        self.notes.push_back(std::string(app) + "|" + icon + "|" + summary + "|" + body);
        return sd_bus_reply_method_return(m, "u", 7u);
    }
    std::vector<std::string> registered() {
        std::lock_guard<std::mutex> lock(mutex);
        return items;
    }
    std::vector<std::string> notifications() {
        std::lock_guard<std::mutex> lock(mutex);
        return notes;
    }
    sd_bus* bus;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> items, notes;
};

std::string stringProperty(sd_bus* bus, const std::string& service, const char* path, const char* interface, const char* name) {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string out = "<error>";
    if (sd_bus_get_property_string(bus, service.c_str(), path, interface, name, &error, &value) >= 0) out = value;
    free(value);
    sd_bus_error_free(&error);
    return out;
}

// The labels of the menu's entries as GetLayout gives them ("-" for separators, "(off)" when disabled).
std::vector<std::string> menuLabels(sd_bus* bus, const std::string& service) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::vector<std::string> labels;
    if (sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply, "iias", 0, -1, 0) < 0) {
        labels.push_back(std::string("<error ") + (error.message ? error.message : "") + ">");
        sd_bus_error_free(&error);
        return labels;
    }
    uint32_t revision = 0;
    int32_t id = 0;
    sd_bus_message_read(reply, "u", &revision);
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &id);
    sd_bus_message_skip(reply, "a{sv}");
    sd_bus_message_enter_container(reply, 'a', "v");
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        sd_bus_message_read(reply, "i", &id);
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        std::string label;
        bool enabled = true;
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(reply, "s", &key);
            const std::string k = key;
            if (k == "label" || k == "type") {
                const char* text = nullptr;
                sd_bus_message_read(reply, "v", "s", &text);
                label = k == "type" ? "-" : text;
            } else if (k == "enabled") {
                int on = 1;
                sd_bus_message_read(reply, "v", "b", &on);
                enabled = on != 0;
            } else {
                sd_bus_message_skip(reply, "v");
            }
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        labels.push_back(label + (enabled ? "" : " (off)"));
    }
    sd_bus_message_unref(reply);
    return labels;
}

} // namespace

TEST(SniTrayIcon, WithoutASessionBusOrAPanelTheIconRunsHeadlessAndSaysSoOnce) {
    PrivateBus session;
    for (const std::string& address : {std::string("unix:path=/nonexistent/quenlor-bus"), session.address}) {
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        LogCapture log("TrayIcon");
        auto icon = TrayIcon::create();
        icon->setVisible(true);
        icon->setVisible(true);
        icon->showBalloon("Orvane Remote", "nobody sees this", TrayIcon::Warning);
        EXPECT_FALSE(icon->shown());
        const std::string reason = address == session.address ? "no panel shows tray items" : "no session bus";
        int said = 0;
        for (const auto& t : log.texts()) said += t.rfind("running without a tray icon: " + reason, 0) == 0;
        EXPECT_EQ(said, 1) << reason;
    }
}

TEST(SniTrayIcon, TheItemAppearsWithItsMenuReportsClicksAndSendsNotifications) {
    PrivateBus session;
    StandInPanel panel(session.address);
    auto icon = TrayIcon::create();
    std::atomic<int> command{0}, activations{0};
    icon->setHandlers([&](int id) { command = id; }, [&] { ++activations; });
    ASSERT_EQ(panel.registered().size(), 1u);
    const std::string service = panel.registered()[0];
    EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

    icon->setVisible(true);
    icon->setImage(TrayIcon::Image::Running);
    icon->setTooltip("Server Started\nNo connections");
    icon->setMenu({{4, "No connections", false}, {0, "-", true}, {2, "Stop Server", true}, {0, "-", true}, {1, "Exit", true}});
    EXPECT_TRUE(icon->shown());

    sd_bus* client = connect(session.address);
    ASSERT_TRUE(client);
    EXPECT_EQ(stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status"), "Active");
    EXPECT_EQ(stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id"), "quenlor");
    EXPECT_EQ(stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Title"), "Orvane Remote");
    EXPECT_EQ(menuLabels(client, service), (std::vector<std::string>{"No connections (off)", "-", "Stop Server", "-", "Exit"}));

    // The panel's menu reports a click on "Exit" (entry 5) and on the disabled status entry (ignored).
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(client, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error, nullptr, "isvu", 1,
                                 "clicked", "s", "", 0u), 0);
    EXPECT_GE(sd_bus_call_method(client, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error, nullptr, "isvu", 5,
                                 "clicked", "s", "", 0u), 0);
    EXPECT_TRUE(eventually([&] { return command == 1; }));
    EXPECT_GE(sd_bus_call_method(client, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", &error,
                                 nullptr, "ii", 0, 0), 0);
    EXPECT_TRUE(eventually([&] { return activations == 1; }));
    sd_bus_error_free(&error);

    icon->showBalloon("Orvane Remote", "Could not start web manager. Check the server log files...", TrayIcon::Error);
    ASSERT_TRUE(eventually([&] { return panel.notifications().size() == 1; }));
    EXPECT_EQ(panel.notifications()[0], "Orvane Remote|dialog-error|Orvane Remote|Could not start web manager. Check the server log files...");

    icon->setVisible(false);
    EXPECT_TRUE(eventually([&] {
        return stringProperty(client, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status") == "Passive";
    }));
    sd_bus_flush_close_unref(client);
    icon.reset();
}
