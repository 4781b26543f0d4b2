/*
 * Records the last value given to each setter, behind one mutex, so a test can read back what the
 * program asked the tray to show. Balloons pile up in call order instead of replacing one another.
 */
#include "platform/fake/RecordingTrayIcon.h"

namespace Quenlor::Platform {

void RecordingTrayIcon::setVisible(bool visible) {
    std::lock_guard<std::mutex> lock(_mutex);
    _visible = visible;
}

void RecordingTrayIcon::setImage(Image image) {
    std::lock_guard<std::mutex> lock(_mutex);
    _image = image;
}

void RecordingTrayIcon::setTooltip(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _tooltip = text;
    // Counts every call, even one that repeats the current text, so tests can see redundant
    // updates.
    ++_tooltipChanges;
}

void RecordingTrayIcon::setMenu(const std::vector<TrayMenuItem>& items) {
    std::lock_guard<std::mutex> lock(_mutex);
    _menu = items;
}

void RecordingTrayIcon::showBalloon(const std::string& title, const std::string& text, int kind) {
    std::lock_guard<std::mutex> lock(_mutex);
    _balloons.push_back(Balloon{title, text, kind});
}

// Delegates without taking the lock itself, since visible() already locks the non-recursive mutex.
bool RecordingTrayIcon::shown() const { return visible(); }

bool RecordingTrayIcon::visible() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _visible;
}

TrayIcon::Image RecordingTrayIcon::image() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _image;
}

std::string RecordingTrayIcon::tooltip() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _tooltip;
}

int RecordingTrayIcon::tooltipChanges() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _tooltipChanges;
}

std::vector<TrayMenuItem> RecordingTrayIcon::menu() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _menu;
}

std::vector<RecordingTrayIcon::Balloon> RecordingTrayIcon::balloons() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _balloons;
}

} // namespace Quenlor::Platform
