#pragma once
// The firewall managers of Linux desktops: ufw (Debian, Ubuntu) and firewalld (Fedora, openSUSE).
// QUENLOR_UFW and QUENLOR_FIREWALL_CMD name other programs (used by the tests); an empty value means
// "not installed".

#include "platform/Firewall.h"

#include <string>

namespace Quenlor::Platform {

class LinuxFirewall : public Firewall {
public:
    Answer isPortAllowed(const std::string& programFile, int port, const std::string& localAddress) override;

    // Whether the output of "ufw status verbose" lets a TCP port in: inactive filters nothing; otherwise
    // the first rule that names the port (alone, with /tcp, or in a range) or Anywhere decides, and
    // without one the default incoming policy.
    static bool ufwAllows(const std::string& statusOutput, int port, bool& active);

private:
    Answer askUfw(const std::string& program, int port);
    Answer askFirewalld(const std::string& program, int port);
};

} // namespace Quenlor::Platform
