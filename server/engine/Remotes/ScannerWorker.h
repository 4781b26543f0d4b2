#pragma once
// The scanner's worker: reloads a changed remote folder after stopping every running instance.

#include <Poco/Logger.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <string>

namespace Quenlor {

// Stops every running instance of every remote (the server's current agent client).
class IInstanceStopper {
public:
    virtual ~IInstanceStopper();
    virtual void stopAllInstances() = 0;
};

// Loads one remote folder again (the loader, with a console output).
class IFolderReloader {
public:
    virtual ~IFolderReloader();
    virtual void reloadFolder(const std::string& folder) = 0;
};

// A folder to reload.
class ScannerEvent : public Poco::Notification {
public:
    explicit ScannerEvent(const std::string& folder) : _folder(folder) {}
    const std::string& folder() const { return _folder; }

private:
    std::string _folder;
};

// Ends the worker.
class ScannerStop : public Poco::Notification {};

class ScannerWorker : public Poco::Runnable {
public:
    ScannerWorker(Poco::NotificationQueue& queue, IInstanceStopper& stopper, IFolderReloader& reloader);
    void run() override;

private:
    Poco::NotificationQueue& _queue;
    IInstanceStopper& _stopper;
    IFolderReloader& _reloader;
    Poco::Logger& _logger;
};

} // namespace Quenlor
