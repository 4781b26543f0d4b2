/*
 * Keeps the tray icon's menu, image and tooltip in step with the server and turns menu clicks into
 * TrayActions calls. The constructor builds the menu, adds the service items only when a service
 * is registered, and gives the view handlers that capture this model, so it must outlive their
 * use. _mutex guards the menu and the cached tooltip; each update edits them under the lock,
 * copies the menu, and calls the view after the lock is released. NotificationChannel turns
 * "Alerts" log messages into balloons and refreshes the status.
 */
#include "Server/TrayModel.h"

#include <Poco/Message.h>

namespace Quenlor {

TrayActions::~TrayActions() = default;

TrayModel::TrayModel(Platform::TrayIcon& view, TrayActions& actions, std::string logFolder, bool serviceRegistered)
    : _view(view), _actions(actions), _logFolder(std::move(logFolder)) {
    // Separators share id 0, and the STATUS entry starts disabled because it is a text line, not a
    // command.
    _menu = {{STATUS, "Status", false}, {0, "-", true},          {TOGGLE_SERVER, "Start Server", true},
             {MANAGER, "Manager...", true}, {CLIENT, "Client...", true}, {0, "-", true},
             {LOGS, "Logs...", true}};
    if (serviceRegistered) {
        _menu.push_back({0, "-", true});
        _menu.push_back({START_SERVICE, "Start Service", true});
        _menu.push_back({STOP_SERVICE, "Stop Service", true});
    }
    _menu.push_back({0, "-", true});
    _menu.push_back({EXIT, "Exit", true});
    _view.setHandlers([this](int id) { command(id); }, [this] { activate(); });
}

TrayModel::~TrayModel() = default;

std::vector<Platform::TrayMenuItem> TrayModel::menu() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _menu;
}

// Edits every item with the given id; callers hold _mutex while calling it.
void TrayModel::setItem(int id, const std::string& text, bool enabled) {
    for (auto& item : _menu) {
        if (item.id != id) continue;
        item.text = text;
        item.enabled = enabled;
    }
}

std::string TrayModel::statusText(bool running, int connections) {
    if (!running) return "Server stopped";
    if (connections > 0) return std::to_string(connections) + " connection(s)";
    return "No connections";
}

// Any priority other than warning or error, fatal and critical included, gives an information
// balloon.
int TrayModel::balloonKind(int priority) {
    if (priority == Poco::Message::PRIO_WARNING) return Platform::TrayIcon::Warning;
    if (priority == Poco::Message::PRIO_ERROR) return Platform::TrayIcon::Error;
    return Platform::TrayIcon::Information;
}

// Cuts to at most capacity bytes without splitting a UTF-8 character. For "aé" (61 C3 A9) with
// capacity 2, text[2] is the continuation byte A9, so end steps back to 1 and "a" is returned.
std::string TrayModel::cut(const std::string& text, std::size_t capacity) {
    if (text.size() <= capacity) return text;
    std::size_t end = capacity;
    // Step back over continuation bytes to the start of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void TrayModel::initializing(bool iconVisible) {
    std::vector<Platform::TrayMenuItem> items;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        setItem(STATUS, "Initializing...", false);
        setItem(TOGGLE_SERVER, "Start Server", false);
        _tooltip = "Initializing...";
        items = _menu;
    }
    _view.setVisible(iconVisible);
    _view.setImage(Platform::TrayIcon::Image::Stopped);
    _view.setMenu(items);
    _view.setTooltip("Initializing...");
}

void TrayModel::loaded(bool anyUnableToStart, bool httpUnableToStart, bool notifications) {
    if (anyUnableToStart && notifications) {
        if (httpUnableToStart)
            showBalloon("Could not start web manager. Check the server log files...", Platform::TrayIcon::Error);
        else
            showBalloon("A problem occured while starting the server. Click this message to find out more.", Platform::TrayIcon::Error);
    }
    updateStatus();
}

void TrayModel::updateStatus() {
    const bool running = _actions.serverRunning();
    // Connections are counted only while running; the tooltip is cut to the icon's capacity and
    // sent to the view only when it differs from the cached one.
    const std::string status = statusText(running, running ? _actions.connections() : 0);
    const std::string tooltip = cut(std::string(running ? "Server Started" : "Server Stopped") + "\n" + status, TOOLTIP_CAPACITY);
    std::vector<Platform::TrayMenuItem> items;
    bool tooltipChanged = false;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        setItem(STATUS, status, false);
        setItem(TOGGLE_SERVER, running ? "Stop Server" : "Start Server", true);
        items = _menu;
        tooltipChanged = tooltip != _tooltip;
        if (tooltipChanged) _tooltip = tooltip;
    }
    _view.setMenu(items);
    _view.setImage(running ? Platform::TrayIcon::Image::Running : Platform::TrayIcon::Image::Stopped);
    if (tooltipChanged) _view.setTooltip(tooltip);
}

void TrayModel::command(int id) {
    switch (id) {
    case EXIT: _actions.exit(); break;
    case TOGGLE_SERVER:
        if (_actions.serverRunning())
            _actions.stopServer();
        else
            _actions.startServer();
        break;
    case MANAGER: _actions.openUrl(MANAGER_URL); break;
    case CLIENT: _actions.openUrl(CLIENT_URL); break;
    case LOGS: _actions.openFolder(_logFolder); break;
    case START_SERVICE: _actions.serviceCommand(true); break;
    case STOP_SERVICE: _actions.serviceCommand(false); break;
    // Unknown ids return without a refresh; every handled command refreshes the status afterwards,
    // so the menu shows the state seen after the action.
    default: return;
    }
    updateStatus();
}

void TrayModel::activate() { _actions.openUrl(MANAGER_URL); }

void TrayModel::showBalloon(const std::string& text, int kind) {
    _view.showBalloon(cut(TITLE, BALLOON_TITLE_CAPACITY), cut(text, BALLOON_TEXT_CAPACITY), kind);
}

void NotificationChannel::log(const Poco::Message& message) {
    // Only messages whose source is "Alerts" reach the tray; all others are ignored.
    if (message.getSource() != "Alerts") return;
    _model.showBalloon(message.getText(), TrayModel::balloonKind(message.getPriority()));
    _model.updateStatus();
}

} // namespace Quenlor
