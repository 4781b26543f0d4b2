/*
 * Publishes a StatusNotifierItem and its dbusmenu on the user's session bus with sd-bus. open()
 * connects, takes a bus name that carries the pid, and exports the two objects from the vtables
 * below. It then listens for notification clicks, registers with the StatusNotifierWatcher, and
 * only after that starts the thread that runs run(). The Access callbacks answer property reads
 * and calls from the icon's fields and queue clicks in _due; run() processes bus messages under
 * _mutex and calls activated() or chosen() for the queued commands outside it. The setters change
 * fields under the same lock, emit the matching change signal and wake run() through an eventfd.
 */
#include "platform/linux/SniTrayIcon.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace Quenlor::Platform {

namespace {

// These are the object paths and interfaces the panel reaches. MENU_PATH is also the value of the
// Menu property.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
constexpr const char* TITLE = "Orvane Remote";

const char* iconName(TrayIcon::Image image) {
    return image == TrayIcon::Image::Running ? "network-transmit-receive" : "network-offline";
}

} // namespace

// The bus callbacks reach the private state through here; they run on the bus thread under the lock.
struct SniTrayIcon::Access {
    // userdata is the SniTrayIcon pointer that open() passed with each vtable and with the signal
    // match.
    static SniTrayIcon& of(void* userdata) { return *static_cast<SniTrayIcon*>(userdata); }

    static int string(sd_bus_message* reply, const std::string& value) { return sd_bus_message_append(reply, "s", value.c_str()); }

    // Property getters: each appends one value of the type its vtable entry declares to the reply
    // sd-bus is building.
    static int category(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return string(reply, "ApplicationStatus");
    }
    static int id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return string(reply, "quenlor");
    }
    static int title(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return string(reply, TITLE);
    }
    // Active asks the panel to show the item and Passive to hide it; setVisible announces changes
    // with NewStatus.
    static int status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        return string(reply, of(userdata)._visible ? "Active" : "Passive");
    }
    static int icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        return string(reply, iconName(of(userdata)._image));
    }
    static int emptyString(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return string(reply, "");
    }
    // An empty pixmap array, so the panel relies on IconName from the icon theme.
    static int emptyPixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "a(iiay)", 0);
    }
    static int toolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        SniTrayIcon& self = of(userdata);
        // The tooltip tuple holds the icon name, no pixmaps, the title, and the text from
        // setTooltip.
        return sd_bus_message_append(reply, "(sa(iiay)ss)", iconName(self._image), 0, TITLE, self._tooltip.c_str());
    }
    static int menuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "o", MENU_PATH);
    }
    // false, so a plain click arrives as Activate instead of only opening the menu.
    static int itemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 0);
    }
    // Queues 0, which run() turns into activated(). _due is safe to touch here because
    // sd_bus_process runs inside _mutex.
    static int activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        of(userdata)._due.push_back(0);
        return sd_bus_reply_method_return(m, nullptr);
    }
    // Accepts the call with an empty reply and does nothing.
    static int ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, nullptr); }

    // The menu: the root (id 0) holds one entry per item, id = position + 1.
    static int appendItem(sd_bus_message* reply, int dbusId, const TrayMenuItem& item) {
        // Each step runs only while the earlier ones succeeded, so the first negative sd-bus
        // result is returned and the message stays unfinished.
        int r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_append(reply, "i", dbusId);
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{sv}");
        if (r >= 0) {
            // Separators carry only their type; other items carry a label and an enabled flag,
            // which event() checks again on a click.
            if (item.separator())
                r = sd_bus_message_append(reply, "{sv}", "type", "s", "separator");
            else
                r = sd_bus_message_append(reply, "{sv}{sv}", "label", "s", item.text.c_str(), "enabled", "b", item.enabled ? 1 : 0);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        // No children: the menu is one level deep.
        if (r >= 0) r = sd_bus_message_append(reply, "av", 0);
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }
    // The requested parent, depth and property names are never read; the reply is always the whole
    // tree. It holds the revision last announced by LayoutUpdated, root 0, and one child per item,
    // e.g. ids 1, 2 and 3 for three items.
    static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error*) {
        SniTrayIcon& self = of(userdata);
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_append(reply, "u", self._revision);
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_append(reply, "ia{sv}", 0, 1, "children-display", "s", "submenu");
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
        for (std::size_t i = 0; r >= 0 && i < self._menu.size(); ++i) r = appendItem(reply, static_cast<int>(i + 1), self._menu[i]);
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_message_close_container(reply);
        // A null bus sends on the message's own bus, and the reply is unreferenced on every path.
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    // Empty answers: no per-item properties here, no group events, and no layout change before
    // showing.
    static int groupProperties(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "a(ia{sv})", 0); }
    // Only a "clicked" event yields a command, and only on an id from 1 to the menu size whose
    // item is neither a separator nor disabled. With three items, id 0 (the root) or 4 yields
    // nothing. An item whose own id is 0 is never queued, since 0 means activation. The reply is
    // sent before the command is queued.
    static int event(sd_bus_message* m, void* userdata, sd_bus_error*) {
        SniTrayIcon& self = of(userdata);
        int dbusId = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &dbusId, &name);
        if (r < 0) return r;
        int command = 0;
        if (name && std::string(name) == "clicked" && dbusId > 0 && static_cast<std::size_t>(dbusId) <= self._menu.size()) {
            const TrayMenuItem& item = self._menu[dbusId - 1];
            if (!item.separator() && item.enabled) command = item.id;
        }
        r = sd_bus_reply_method_return(m, nullptr);
        if (command) self._due.push_back(command);
        return r;
    }
    static int eventGroup(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "ai", 0); }
    static int aboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }
    static int aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "aiai", 0, 0); }
    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 3u);
    }
    static int textDirection(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return string(reply, "ltr");
    }
    static int menuStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return string(reply, "normal");
    }
    static int themePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "as", 0);
    }
    // A click on one of our notifications opens what a double click opens.
    static int actionInvoked(sd_bus_message*, void* userdata, sd_bus_error*) {
        of(userdata)._due.push_back(0);
        return 0;
    }
};

namespace {

// Properties marked CONST never change. Status, IconName and ToolTip can change, and NewStatus,
// NewIcon and NewToolTip announce it.
const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", SniTrayIcon::Access::category, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", SniTrayIcon::Access::id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", SniTrayIcon::Access::title, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", SniTrayIcon::Access::status, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", SniTrayIcon::Access::icon, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", SniTrayIcon::Access::emptyPixmaps, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", SniTrayIcon::Access::emptyString, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", SniTrayIcon::Access::emptyString, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", SniTrayIcon::Access::emptyString, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", SniTrayIcon::Access::toolTip, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", SniTrayIcon::Access::menuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", SniTrayIcon::Access::itemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", SniTrayIcon::Access::activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", SniTrayIcon::Access::ignore, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", SniTrayIcon::Access::ignore, 0),
    SD_BUS_METHOD("Scroll", "is", "", SniTrayIcon::Access::ignore, 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// On the dbusmenu interface, GetLayout and Event do the work, while the group calls and
// AboutToShow get empty answers.
const sd_bus_vtable MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", SniTrayIcon::Access::version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", SniTrayIcon::Access::textDirection, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", SniTrayIcon::Access::menuStatus, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", SniTrayIcon::Access::themePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", SniTrayIcon::Access::getLayout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", SniTrayIcon::Access::groupProperties, 0),
    SD_BUS_METHOD("Event", "isvu", "", SniTrayIcon::Access::event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", SniTrayIcon::Access::eventGroup, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", SniTrayIcon::Access::aboutToShow, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", SniTrayIcon::Access::aboutToShowGroup, 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

// Takes over the bus from open(); the destructor flushes and releases it.
SniTrayIcon::SniTrayIcon(sd_bus* bus) : _bus(bus) {}

// Each failed step returns null and fills in reason. The partly built icon is destroyed then, and
// its destructor releases the bus and any slots already added.
std::unique_ptr<SniTrayIcon> SniTrayIcon::open(std::string& reason) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        reason = "no session bus";
        return nullptr;
    }
    std::unique_ptr<SniTrayIcon> icon(new SniTrayIcon(bus));
    icon->_busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    r = sd_bus_request_name(bus, icon->_busName.c_str(), 0);
    // icon.get() stays valid as userdata because the object lives on the heap and only the
    // unique_ptr moves.
    if (r >= 0) r = sd_bus_add_object_vtable(bus, &icon->_itemSlot, ITEM_PATH, ITEM_INTERFACE, ITEM_VTABLE, icon.get());
    if (r >= 0) r = sd_bus_add_object_vtable(bus, &icon->_menuSlot, MENU_PATH, MENU_INTERFACE, MENU_VTABLE, icon.get());
    if (r >= 0)
        r = sd_bus_match_signal(bus, &icon->_actionSlot, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", SniTrayIcon::Access::actionInvoked, icon.get());
    if (r < 0) {
        reason = std::string("session bus refused the tray item: ") + strerror(-r);
        return nullptr;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Fails when no StatusNotifierWatcher is on the bus, meaning no panel shows items; the bus
    // error text then goes into reason.
    r = sd_bus_call_method(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", &error, nullptr, "s", icon->_busName.c_str());
    if (r < 0) {
        reason = std::string("no panel shows tray items (") + (error.message ? error.message : strerror(-r)) + ")";
        sd_bus_error_free(&error);
        return nullptr;
    }
    sd_bus_error_free(&error);
    // Non-blocking, so draining the counter in run() never blocks.
    icon->_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started only once everything is exported; the destructor joins the thread before the object
    // goes away.
    icon->_thread = std::thread([raw = icon.get()] { raw->run(); });
    return icon;
}

SniTrayIcon::~SniTrayIcon() {
    // The thread is stopped and joined before the slots go, so no callback runs against a
    // half-destroyed object. Slots go before the bus, and flush sends queued signals before
    // closing.
    _stop = true;
    wake();
    if (_thread.joinable()) _thread.join();
    sd_bus_slot_unref(_actionSlot);
    sd_bus_slot_unref(_menuSlot);
    sd_bus_slot_unref(_itemSlot);
    sd_bus_flush_close_unref(_bus);
    if (_wakeFd >= 0) close(_wakeFd);
}

void SniTrayIcon::wake() {
    // Adding 1 to the eventfd counter makes a poll in run() return; the write's result is unused,
    // since any nonzero count wakes it.
    if (_wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(_wakeFd, &one, sizeof(one));
}

void SniTrayIcon::run() {
    while (!_stop) {
        pollfd fds[2] = {};
        uint64_t timeout = 0;
        int r = 0;
        std::vector<int> due;
        {
            std::lock_guard<std::recursive_mutex> lock(_mutex);
            // sd_bus_process handles at most one message per call and runs the Access callbacks
            // here, under the lock. A positive result means more may be waiting, so the loop
            // repeats without polling.
            r = sd_bus_process(_bus, nullptr);
            if (r < 0) {
                Poco::Logger::get("TrayIcon").error("session bus lost: %s", std::string(strerror(-r)));
                return;
            }
            // Commands are taken under the lock and run outside it, so activated() and chosen() do
            // not hold up setters on other threads.
            due.swap(_due);
            if (r == 0) {
                fds[0].fd = sd_bus_get_fd(_bus);
                fds[0].events = static_cast<short>(sd_bus_get_events(_bus));
                // The timeout is an absolute CLOCK_MONOTONIC time in microseconds, or UINT64_MAX
                // when there is none.
                if (sd_bus_get_timeout(_bus, &timeout) < 0) timeout = UINT64_MAX;
            }
        }
        for (const int command : due) {
            if (command == 0)
                activated();
            else
                chosen(command);
        }
        if (r > 0) continue;
        // A setter writes to the eventfd to end the poll, so the next round recomputes the bus
        // events, including sending what the setter queued.
        fds[1].fd = _wakeFd;
        fds[1].events = POLLIN;
        int wait = -1;
        if (timeout != UINT64_MAX) {
            timespec clock{};
            clock_gettime(CLOCK_MONOTONIC, &clock);
            const uint64_t now = static_cast<uint64_t>(clock.tv_sec) * 1000000u + static_cast<uint64_t>(clock.tv_nsec) / 1000u;
            // Converts microseconds to milliseconds, rounding up so poll does not wake just short
            // of the deadline, and caps the wait at one minute. For example, 1500 µs left gives
            // (1500 + 999) / 1000 = 2 ms, a past deadline gives 0, and no timeout leaves -1, which
            // waits indefinitely.
            wait = timeout <= now ? 0 : static_cast<int>(std::min<uint64_t>((timeout - now + 999) / 1000, 60000));
        }
        // A poll failure other than EINTR ends the thread, as a bus error does above.
        if (poll(fds, 2, wait) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) {
            // Reads the counter back to 0 so the next poll does not return at once.
            uint64_t drained = 0;
            [[maybe_unused]] ssize_t n = read(_wakeFd, &drained, sizeof(drained));
        }
    }
}

// Setters follow one pattern: change the field under the lock, emit the change signal, then wake
// run() outside the lock so it sends that signal. An unchanged value returns before any signal.
void SniTrayIcon::setVisible(bool visible) {
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_visible == visible) return;
        _visible = visible;
        sd_bus_emit_signal(_bus, ITEM_PATH, ITEM_INTERFACE, "NewStatus", "s", visible ? "Active" : "Passive");
    }
    wake();
}

void SniTrayIcon::setImage(Image image) {
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_image == image) return;
        _image = image;
        sd_bus_emit_signal(_bus, ITEM_PATH, ITEM_INTERFACE, "NewIcon", nullptr);
    }
    wake();
}

void SniTrayIcon::setTooltip(const std::string& text) {
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // No comparison is made here, so every call emits NewToolTip.
        _tooltip = text;
        sd_bus_emit_signal(_bus, ITEM_PATH, ITEM_INTERFACE, "NewToolTip", nullptr);
    }
    wake();
}

void SniTrayIcon::setMenu(const std::vector<TrayMenuItem>& items) {
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // The lists match when id, text and enabled agree position by position. A changed list
        // bumps _revision, the number GetLayout then reports, and LayoutUpdated names parent 0,
        // the root.
        bool same = items.size() == _menu.size();
        for (std::size_t i = 0; same && i < items.size(); ++i)
            same = items[i].id == _menu[i].id && items[i].text == _menu[i].text && items[i].enabled == _menu[i].enabled;
        if (same) return;
        _menu = items;
        ++_revision;
        sd_bus_emit_signal(_bus, MENU_PATH, MENU_INTERFACE, "LayoutUpdated", "ui", _revision, 0);
    }
    wake();
}

void SniTrayIcon::showBalloon(const std::string& title, const std::string& text, int kind) {
    // Urgency: 0 low, 1 normal, 2 critical; errors are critical.
    const uint8_t urgency = kind == Error ? 2 : 1;
    // Error gets the error icon, Warning the warning icon, and anything else the information icon.
    const char* icon = kind == Error ? "dialog-error" : kind == Warning ? "dialog-warning" : "dialog-information";
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // An asynchronous call with no reply handler. Replacing id 0 asks for a new notification.
        // The single action "default", labelled Open, is what a click invokes, and it reaches
        // actionInvoked. -1 leaves the timeout to the notification server, and a failure is only
        // logged.
        int r = sd_bus_call_method_async(_bus, nullptr, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify", nullptr, nullptr, "susssasa{sv}i", TITLE, 0u, icon,
                                         title.c_str(), text.c_str(), 2, "default", "Open", 1, "urgency", "y", urgency, -1);
        if (r < 0) Poco::Logger::get("TrayIcon").warning("could not send a notification: %s", std::string(strerror(-r)));
    }
    wake();
}

bool SniTrayIcon::shown() const {
    // The lock is taken because the bus thread reads _visible in status().
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _visible;
}

} // namespace Quenlor::Platform
