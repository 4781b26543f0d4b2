#pragma once
// Firewall: whether the system's firewall lets clients reach a TCP port of this program.
// Linux: asks the firewall manager that is present (ufw or firewalld); Windows: the firewall's
// IsPortAllowed.

#include <memory>
#include <string>

namespace Quenlor::Platform {

class Firewall {
public:
    struct Answer {
        bool available = false;   // a firewall manager was found and answered
        bool allowed = false;     // it lets the port through (also when it filters nothing)
        std::string detail;       // what was asked and what it said, for the log
    };

    virtual ~Firewall();
    virtual Answer isPortAllowed(const std::string& programFile, int port, const std::string& localAddress) = 0;

    // The implementation for the running system.
    static std::unique_ptr<Firewall> create();
};

} // namespace Quenlor::Platform
