#pragma once
// TrayIcon: the program's icon in the desktop's panel, with its menu, tooltip and notifications.
// The tray's logic (TrayModel) decides what it shows; this only shows it and reports the user's
// choices. Linux: a StatusNotifierItem on the session bus and desktop notifications; Windows:
// Shell_NotifyIcon. Without a panel or session bus it shows nothing and says so once in the log.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quenlor::Platform {

struct TrayMenuItem {
    int id = 0;              // the command id reported when chosen; 0 for separators
    std::string text;        // "-" marks a separator
    bool enabled = true;
    bool separator() const { return text == "-"; }
};

class TrayIcon {
public:
    enum class Image { Stopped, Running };
    // Notification kinds, as the tray's balloons number them.
    enum Kind { Information = 1, Warning = 2, Error = 3 };

    virtual ~TrayIcon();

    virtual void setVisible(bool visible) = 0;
    virtual void setImage(Image image) = 0;
    virtual void setTooltip(const std::string& text) = 0;
    virtual void setMenu(const std::vector<TrayMenuItem>& items) = 0;
    virtual void showBalloon(const std::string& title, const std::string& text, int kind) = 0;
    // True while the desktop shows the icon.
    virtual bool shown() const = 0;

    // Where the view reports a chosen menu command and an activation (double click, a clicked
    // notification). Called on the view's own thread.
    void setHandlers(std::function<void(int)> command, std::function<void()> activate) {
        std::lock_guard<std::mutex> lock(_handlersMutex);
        _command = std::move(command);
        _activate = std::move(activate);
    }

    // The implementation for the running desktop.
    static std::unique_ptr<TrayIcon> create();

protected:
    void chosen(int id) const {
        std::function<void(int)> command;
        {
            std::lock_guard<std::mutex> lock(_handlersMutex);
            command = _command;
        }
        if (command) command(id);
    }
    void activated() const {
        std::function<void()> activate;
        {
            std::lock_guard<std::mutex> lock(_handlersMutex);
            activate = _activate;
        }
        if (activate) activate();
    }

private:
    mutable std::mutex _handlersMutex;
    std::function<void(int)> _command;
    std::function<void()> _activate;
};

} // namespace Quenlor::Platform
