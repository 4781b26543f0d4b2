/*
 * Starts a private dbus-daemon, reads its address from the daemon's standard output and exports it
 * as DBUS_SESSION_BUS_ADDRESS until the PrivateBus is destroyed, when the earlier value comes
 * back. The panel connects to that address, claims the StatusNotifierWatcher and Notifications
 * names and serves their methods on its own thread, recording each registration and notification
 * under a mutex so the test thread can read copies. The free functions open client connections,
 * read a tray item's string properties and dbusmenu layout, and send it click events. The panel
 * and connectBus need a running bus, so the PrivateBus is created first.
 */
#include "support/SessionBus.h"

#include <Poco/PipeStream.h>

#include <cstdlib>
#include <systemd/sd-bus.h>

namespace Quenlor::Test {

PrivateBus::PrivateBus() {
    Poco::Pipe out;
    // --print-address=1 makes the daemon write its address to descriptor 1, which is the out pipe;
    // its standard error goes to the errors member.
    handle = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch("dbus-daemon", {"--session", "--nofork", "--print-address=1"}, nullptr, &out, &errors));
    Poco::PipeInputStream in(out);
    // Blocks until the daemon prints its address line; the address is empty if the pipe closes
    // first.
    std::getline(in, address);
    // Saved before the variable is overwritten so the destructor can put it back.
    previous = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    // An empty saved value means the variable is removed, so one that was set but empty before is
    // removed too.
    if (previous.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    // The environment is restored first; waiting after the kill reaps the daemon.
    Poco::Process::kill(*handle);
    handle->wait();
}

// Returns a started connection the caller owns, or null when creating or starting it fails.
sd_bus* connectBus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    sd_bus_set_address(bus, address.c_str());
    // Marks the connection as a bus client so sd_bus_start performs the Hello exchange and
    // receives a unique name.
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

StandInPanel::StandInPanel(const std::string& address) : bus(connectBus(address)) {
    // Static because sd-bus keeps pointers to the vtables for as long as the objects stay
    // registered; this is passed as userdata to both callbacks.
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
    // sd_bus_process returns a positive value when it handled something, so the loop runs again at
    // once; at zero it waits at most 50 ms, which bounds how long a stop request goes unnoticed; a
    // negative value ends the thread.
    thread = std::thread([this] {
        while (!stop) {
            int r = sd_bus_process(bus, nullptr);
            if (r > 0) continue;
            if (r < 0) break;
            sd_bus_wait(bus, 50000);
        }
    });
}

StandInPanel::~StandInPanel() {
    // The thread is joined before the connection is released, so it never touches a freed bus.
    stop = true;
    thread.join();
    sd_bus_flush_close_unref(bus);
}

int StandInPanel::registerItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<StandInPanel*>(userdata);
    const char* service = nullptr;
    sd_bus_message_read(m, "s", &service);
    // The callback runs on the bus thread while the test thread may be reading through
    // registered().
    std::lock_guard<std::mutex> lock(self.mutex);
    self.items.push_back(service ? service : "");
    return sd_bus_reply_method_return(m, nullptr);
}

int StandInPanel::notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<StandInPanel*>(userdata);
    const char *app = "", *icon = "", *summary = "", *body = "";
    uint32_t replaces = 0;
    // Only the first five arguments are read; actions, hints and timeout are left in the message.
    sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    std::lock_guard<std::mutex> lock(self.mutex);
    self.notes.push_back(std::string(app) + "|" + icon + "|" + summary + "|" + body);
    // Replies with a constant id of type u.
    return sd_bus_reply_method_return(m, "u", 7u);
}

std::vector<std::string> StandInPanel::registered() {
    std::lock_guard<std::mutex> lock(mutex);
    return items;
}

std::vector<std::string> StandInPanel::notifications() {
    std::lock_guard<std::mutex> lock(mutex);
    return notes;
}

std::string stringProperty(sd_bus* bus, const std::string& service, const char* path, const char* interface, const char* name) {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string out = "<error>";
    // Yields "<error>" when the property call fails; free and sd_bus_error_free accept the
    // untouched null and empty values.
    if (sd_bus_get_property_string(bus, service.c_str(), path, interface, name, &error, &value) >= 0) out = value;
    free(value);
    sd_bus_error_free(&error);
    return out;
}

std::vector<std::string> menuLabels(sd_bus* bus, const std::string& service) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::vector<std::string> labels;
    // GetLayout from the root (id 0), with depth -1 and an empty property list, which asks for
    // every property.
    if (sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply, "iias", 0, -1, 0) < 0) {
        labels.push_back(std::string("<error ") + (error.message ? error.message : "") + ">");
        sd_bus_error_free(&error);
        return labels;
    }
    uint32_t revision = 0;
    int32_t id = 0;
    sd_bus_message_read(reply, "u", &revision);
    // The reply is the revision, then the root as a struct of id, properties and children; only
    // the root's children are listed.
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &id);
    sd_bus_message_skip(reply, "a{sv}");
    sd_bus_message_enter_container(reply, 'a', "v");
    // Each child is a variant holding the same struct; entries nested below a child are skipped
    // with its av.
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
                // A "type" property turns the entry into "-", otherwise the label text is kept.
                // Example: "Open", a separator and a disabled "Quit" give {"Open", "-", "Quit
                // (off)"}.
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

bool clickMenu(sd_bus* bus, const std::string& service, int id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Event with the id, "clicked", an empty string variant and timestamp 0; only the call's
    // success is reported.
    const int r = sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error, nullptr, "isvu", id,
                                     "clicked", "s", "", 0u);
    sd_bus_error_free(&error);
    return r >= 0;
}

} // namespace Quenlor::Test
