#pragma once
// ServiceControl: start and stop the installed background service of the server.
// Linux: a systemd user unit driven through "systemctl --user"; Windows: the service control manager.

#include <memory>
#include <string>

namespace Quenlor::Platform {

class ServiceControl {
public:
    enum class Status { NotInstalled, Running, Stopped };

    virtual ~ServiceControl();
    // Throws Poco::SystemException when the service manager cannot be reached.
    virtual Status status(const std::string& name) = 0;
    virtual void start(const std::string& name) = 0;
    virtual void stop(const std::string& name) = 0;

    // The implementation for the running system.
    static std::unique_ptr<ServiceControl> create();
};

} // namespace Quenlor::Platform
