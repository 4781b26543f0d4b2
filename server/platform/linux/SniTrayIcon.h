#pragma once
// The tray icon as a StatusNotifierItem on the session bus (the panel's watcher shows it), its menu
// as a com.canonical.dbusmenu object, and notifications through org.freedesktop.Notifications.
// One thread serves the bus; the setters change the state under a lock and signal the panel.

#include "platform/TrayIcon.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace Quenlor::Platform {

class SniTrayIcon : public TrayIcon {
public:
    // Connects to the session bus and registers with the panel's watcher; null (with reason set)
    // when there is no session bus or no watcher.
    static std::unique_ptr<SniTrayIcon> open(std::string& reason);
    ~SniTrayIcon() override;

    void setVisible(bool visible) override;
    void setImage(Image image) override;
    void setTooltip(const std::string& text) override;
    void setMenu(const std::vector<TrayMenuItem>& items) override;
    void showBalloon(const std::string& title, const std::string& text, int kind) override;
    bool shown() const override;

    // The bus name the item is registered under.
    const std::string& busName() const { return _busName; }

    // Reached from the bus callbacks.
    struct Access;

private:
    explicit SniTrayIcon(sd_bus* bus);
    void run();
    void wake();

    sd_bus* _bus;
    std::string _busName;
    int _wakeFd = -1;
    std::atomic<bool> _stop{false};
    std::thread _thread;
    mutable std::recursive_mutex _mutex;   // the bus and the state below; callbacks run under it
    // Clicks the bus delivered, run by the bus thread once it let go of the lock: a command may stop the
    // server, which waits for threads that may be updating the menu meanwhile. 0 is an activation.
    std::vector<int> _due;
    bool _visible = false;
    Image _image = Image::Stopped;
    std::string _tooltip;
    std::vector<TrayMenuItem> _menu;
    unsigned _revision = 1;
    sd_bus_slot* _itemSlot = nullptr;
    sd_bus_slot* _menuSlot = nullptr;
    sd_bus_slot* _actionSlot = nullptr;
};

} // namespace Quenlor::Platform
