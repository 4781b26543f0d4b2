#pragma once
// A tray icon that shows nothing: used when there is no session bus or no panel to show one in.

#include "platform/TrayIcon.h"

#include <atomic>

namespace Quenlor::Platform {

class HeadlessTrayIcon : public TrayIcon {
public:
    explicit HeadlessTrayIcon(const std::string& reason);
    void setVisible(bool visible) override;
    void setImage(Image) override {}
    void setTooltip(const std::string&) override {}
    void setMenu(const std::vector<TrayMenuItem>&) override {}
    void showBalloon(const std::string& title, const std::string& text, int kind) override;
    bool shown() const override { return false; }

private:
    std::string _reason;
    std::atomic<bool> _said{false};
};

} // namespace Quenlor::Platform
