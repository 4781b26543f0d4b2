#pragma once
// TrayModel: what the tray program shows and does, apart from how the desktop shows it. It keeps
// the menu (status, start/stop server, manager, client, logs, the service items when the service is
// registered, exit), the status texts, icon image and tooltip, turns menu commands into actions and
// messages of the logger "Alerts" into notifications. A TrayIcon of the platform shows it; the
// program supplies the actions (TrayActions).

#include "platform/TrayIcon.h"

#include <Poco/Channel.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace Quenlor {

// What the tray's commands act on: the program implements it over its Server and the desktop.
class TrayActions {
public:
    virtual ~TrayActions();
    virtual bool serverRunning() = 0;
    virtual int connections() = 0;
    virtual void startServer() = 0;   // mode None
    virtual void stopServer() = 0;
    virtual void openUrl(const std::string& url) = 0;
    virtual void openFolder(const std::string& folder) = 0;
    virtual void serviceCommand(bool start) = 0;
    virtual void exit() = 0;
};

class TrayModel {
public:
    // Menu command ids.
    enum Id { EXIT = 1, TOGGLE_SERVER = 2, MANAGER = 3, STATUS = 4, LOGS = 5, STOP_SERVICE = 6, START_SERVICE = 7, CLIENT = 8 };
    static constexpr const char* TITLE = "Orvane Remote";
    // The pages open on the fixed port, whatever interfaces.http.port says.
    static constexpr const char* MANAGER_URL = "http://localhost:9510/web";
    static constexpr const char* CLIENT_URL = "http://localhost:9510/client";
    // What a tooltip and a notification hold at most (bytes, cut at a character boundary).
    static constexpr std::size_t TOOLTIP_CAPACITY = 127;
    static constexpr std::size_t BALLOON_TITLE_CAPACITY = 63;
    static constexpr std::size_t BALLOON_TEXT_CAPACITY = 255;

    // serviceRegistered: decided once, when the menu is built. The model installs itself as the
    // view's handler: the view (and with it any command still running on its thread) must end first.
    TrayModel(Platform::TrayIcon& view, TrayActions& actions, std::string logFolder, bool serviceRegistered);
    ~TrayModel();
    TrayModel(const TrayModel&) = delete;
    TrayModel& operator=(const TrayModel&) = delete;

    // Before the remotes are loaded: icon shown (or hidden), stopped image, "Initializing...",
    // the server item disabled.
    void initializing(bool iconVisible);
    // After the server started: a notification about transports that could not start (when
    // notifications are on), then the status.
    void loaded(bool anyUnableToStart, bool httpUnableToStart, bool notifications);
    // The status item, the server item, the image and the tooltip from the server's state.
    void updateStatus();
    // A menu command; unknown ids are ignored.
    void command(int id);
    // A double click on the icon or a click on a notification: the web manager.
    void activate();
    void showBalloon(const std::string& text, int kind);

    std::vector<Platform::TrayMenuItem> menu() const;

    static std::string statusText(bool running, int connections);
    // The notification kind of a log priority: warning 2, error 3, any other 1.
    static int balloonKind(int priority);
    // text cut to at most capacity bytes without splitting a UTF-8 character.
    static std::string cut(const std::string& text, std::size_t capacity);

private:
    void setItem(int id, const std::string& text, bool enabled);

    Platform::TrayIcon& _view;
    TrayActions& _actions;
    std::string _logFolder;
    mutable Poco::FastMutex _mutex;   // the menu and the tooltip; updates come from any thread
    std::vector<Platform::TrayMenuItem> _menu;
    std::string _tooltip;
};

// The log channel that turns messages of the logger "Alerts" into tray notifications.
class NotificationChannel : public Poco::Channel {
public:
    explicit NotificationChannel(TrayModel& model) : _model(model) {}
    void log(const Poco::Message& message) override;

private:
    TrayModel& _model;
};

} // namespace Quenlor
