#pragma once
// A private session bus for a test (what dbus-run-session gives a program), a stand-in panel on it
// (the StatusNotifierWatcher and the notification service, which record what they are told), and
// readers for a tray item's properties and menu.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <systemd/sd-bus.h>


namespace Quenlor::Test {

// Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS of this process at it until destroyed.
struct PrivateBus {
    PrivateBus();
    ~PrivateBus();
    std::string address, previous;
    Poco::Pipe errors;   // what the daemon says about its limits stays out of the test's output
    std::unique_ptr<Poco::ProcessHandle> handle;
};

// A client connection to the bus at address; null when it cannot connect.
sd_bus* connectBus(const std::string& address);

struct StandInPanel {
    explicit StandInPanel(const std::string& address);
    ~StandInPanel();
    // The bus names of the items registered so far, and the notifications ("app|icon|summary|body").
    std::vector<std::string> registered();
    std::vector<std::string> notifications();

    static int registerItem(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int notify(sd_bus_message* m, void* userdata, sd_bus_error*);
    sd_bus* bus;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> items, notes;
};

std::string stringProperty(sd_bus* bus, const std::string& service, const char* path, const char* interface, const char* name);
// The labels of a tray item's menu entries ("-" for separators, " (off)" added when disabled).
std::vector<std::string> menuLabels(sd_bus* bus, const std::string& service);
// Reports a click on menu entry id (position + 1); false when the call failed.
bool clickMenu(sd_bus* bus, const std::string& service, int id);

} // namespace Quenlor::Test
