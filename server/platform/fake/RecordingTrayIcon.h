#pragma once
// A tray icon for tests: keeps what it was told to show and lets the test play the user.

#include "platform/TrayIcon.h"

#include <mutex>

namespace Quenlor::Platform {

class RecordingTrayIcon : public TrayIcon {
public:
    struct Balloon {
        std::string title, text;
        int kind = 0;
    };

    void setVisible(bool visible) override;
    void setImage(Image image) override;
    void setTooltip(const std::string& text) override;
    void setMenu(const std::vector<TrayMenuItem>& items) override;
    void showBalloon(const std::string& title, const std::string& text, int kind) override;
    bool shown() const override;

    // The user chooses a menu item, or double-clicks the icon.
    void choose(int id) const { chosen(id); }
    void activate() const { activated(); }

    bool visible() const;
    Image image() const;
    std::string tooltip() const;
    int tooltipChanges() const;
    std::vector<TrayMenuItem> menu() const;
    std::vector<Balloon> balloons() const;

private:
    mutable std::mutex _mutex;
    bool _visible = false;
    Image _image = Image::Stopped;
    std::string _tooltip;
    int _tooltipChanges = 0;
    std::vector<TrayMenuItem> _menu;
    std::vector<Balloon> _balloons;
};

} // namespace Quenlor::Platform
