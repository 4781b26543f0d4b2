// The firewall check on Linux: what ufw's status says about a port, and which manager is asked.

#include "platform/linux/LinuxFirewall.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace Quenlor;
using Platform::LinuxFirewall;
using Quenlor::Test::TempDir;

namespace {

// The status of an active ufw up to the rules table, with incoming denied by default; cases append
// rule lines after it.
const char* const RULES_HEADER = "Status: active\nLogging: on (low)\nDefault: deny (incoming), allow (outgoing), "
                                 "disabled (routed)\nNew profiles: skip\n\nTo                         Action      From\n"
                                 "--                         ------      ----\n";

} // namespace

TEST(LinuxFirewall, UfwStatusDecidesByTheFirstRuleNamingThePort) {
    // A ufw that is inactive allows everything. A rule for 9512 allows it when it names tcp, no
    // protocol, or a range holding the port. udp alone and a named service do not count. Of two
    // rules for the port, the first decides. A rule for Anywhere from a LAN source allows, as does
    // a default of allow with no rules.
    struct Case {
        const char* name;
        std::string status;
        bool active;
        bool allowed;
    } cases[] = {
        {"inactive filters nothing", "Status: inactive\n", false, true},
        {"active, no rule: default deny", RULES_HEADER + std::string("22/tcp                     ALLOW IN    Anywhere\n"),
         true, false},
        {"port with tcp", RULES_HEADER + std::string("9512/tcp                   ALLOW IN    Anywhere\n"), true, true},
        {"port alone", RULES_HEADER + std::string("9512                       ALLOW IN    Anywhere\n"), true, true},
        {"udp only is no tcp rule", RULES_HEADER + std::string("9512/udp                   ALLOW IN    Anywhere\n"),
         true, false},
        {"range", RULES_HEADER + std::string("9500:9600/tcp              ALLOW IN    Anywhere\n"), true, true},
        {"first rule wins", RULES_HEADER + std::string("9512/tcp                   DENY IN     Anywhere\n"
                                                       "9512/tcp                   ALLOW IN    Anywhere\n"),
         true, false},
        {"anywhere from the LAN", RULES_HEADER + std::string("Anywhere                   ALLOW IN    192.168.1.0/24\n"),
         true, true},
        {"default allow", "Status: active\nDefault: allow (incoming), allow (outgoing)\n\nTo  Action  From\n--  ------  ----\n",
         true, true},
        {"named service does not match", RULES_HEADER + std::string("OpenSSH                    ALLOW IN    Anywhere\n"),
         true, false},
    };
    for (const auto& c : cases) {
        // active starts opposite to the expected value, so the second check proves ufwAllows sets
        // it in every case.
        bool active = !c.active;
        EXPECT_EQ(LinuxFirewall::ufwAllows(c.status, 9512, active), c.allowed) << c.name;
        EXPECT_EQ(active, c.active) << c.name;
    }
}

TEST(LinuxFirewall, AsksTheManagerThatIsInstalled) {
    TempDir dir;
    // Writes an executable shell script that prints a fixed answer and exits with a chosen status.
    const auto script = [&](const std::string& name, const std::string& body) {
        dir.write(name, "#!/bin/sh\n" + body);
        Poco::File(dir.file(name)).setExecutable(true);
        return dir.file(name);
    };
    // A ufw that fails with exit 1 leaves the check unavailable. A firewalld that says not running
    // with exit 252 is available and allowed. A running firewalld is asked with --state and then
    // --query-port=9512/tcp.
    struct Case {
        const char* name;
        std::string ufw, firewalld;   // the programs; empty: not installed
        bool available, allowed;
        const char* detail;
    } cases[] = {
        {"none installed", "", "", false, false, "no firewall manager"},
        {"ufw inactive", script("ufw-off", "echo 'Status: inactive'\n"), "", true, true, "ufw inactive"},
        {"ufw allows", script("ufw-on", std::string("printf '") + RULES_HEADER + "9512/tcp ALLOW IN Anywhere\\n'\n"), "",
         true, true, "ufw active"},
        {"ufw needs root", script("ufw-root", "echo 'ERROR: You need to be root to run this script'; exit 1\n"), "",
         false, false, "ufw could not be asked"},
        {"firewalld not running", "", script("fw-off", "echo 'not running'; exit 252\n"), true, true,
         "firewalld not running"},
        {"firewalld open port", "",
         script("fw-yes", "case \"$1\" in --state) echo running;; --query-port=9512/tcp) echo yes;; *) echo no;; esac\n"),
         true, true, "firewalld running"},
        {"firewalld closed port", "",
         script("fw-no", "case \"$1\" in --state) echo running;; *) echo no; exit 1;; esac\n"), true, false,
         "firewalld running"},
    };
    // Both variables are set before each case, so each check sees only that case's programs. Both
    // are cleared after the loop.
    for (const auto& c : cases) {
        ::setenv("QUENLOR_UFW", c.ufw.c_str(), 1);
        ::setenv("QUENLOR_FIREWALL_CMD", c.firewalld.c_str(), 1);
        const auto answer = LinuxFirewall().isPortAllowed("/usr/bin/Quenlor", 9512, "192.168.1.20");
        EXPECT_EQ(answer.available, c.available) << c.name;
        EXPECT_EQ(answer.allowed, c.allowed) << c.name;
        // The detail must contain the expected words; on failure the whole detail is printed.
        EXPECT_NE(answer.detail.find(c.detail), std::string::npos) << c.name << ": " << answer.detail;
    }
    ::unsetenv("QUENLOR_UFW");
    ::unsetenv("QUENLOR_FIREWALL_CMD");
}
