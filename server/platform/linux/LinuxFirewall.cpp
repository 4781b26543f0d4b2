/*
 * Asks the Linux firewall manager that is found whether incoming TCP on a port would pass. locate
 * finds ufw first, then firewall-cmd. run executes the tool for at most about three seconds, with
 * one pipe for both output streams. askUfw or askFirewalld turns the tool's text into an Answer,
 * and the static ufwAllows parses ufw's status table without needing an instance. A Poco exception
 * thrown while locating or launching becomes an Answer whose detail is the exception's text.
 */
#include "platform/linux/LinuxFirewall.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Thread.h>

#include <sstream>
#include <thread>

namespace Quenlor::Platform {

namespace {

// One tool run: code stays -1 until an exit status is read, and output holds stdout and stderr
// together.
struct Run {
    int code = -1;
    std::string output;
};

// The program's path: QUENLOR_<variable> when set (empty: none), else the first match on the search path
// and the system folders, where firewall tools live but a user's path often does not look.
std::string locate(const std::string& name, const std::string& variable) {
    // has() is tested rather than emptiness, so a variable set to "" returns "" and the caller
    // treats that as not installed.
    if (Poco::Environment::has(variable)) return Poco::Environment::get(variable);
    std::string path = Poco::Environment::get("PATH", "");
    // The system folders come after the user's PATH, so a copy on PATH wins; a folder listed twice
    // is simply checked twice.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    Poco::StringTokenizer folders(path, ":", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        // A candidate that cannot be inspected is skipped like a missing one.
        try {
            Poco::File file(candidate);
            if (file.exists() && file.isFile() && file.canExecute()) return candidate;
        } catch (const Poco::Exception&) {
        }
    }
    return std::string();
}

// Runs a tool for at most a few seconds (a firewall manager waiting for a bus that never answers must
// not hold the start); stdout and stderr together.
Run run(const std::string& program, const std::vector<std::string>& args) {
    Run r;
    Poco::Pipe outPipe;
    // Both streams share one pipe, so output holds them interleaved in the order they were
    // written.
    Poco::ProcessHandle handle = Poco::Process::launch(program, args, nullptr, &outPipe, &outPipe);
    std::string output;
    // A separate reader keeps the pipe drained while this thread polls; otherwise a tool that
    // filled the pipe would stall until the time limit.
    std::thread reader([&outPipe, &output] {
        try {
            Poco::PipeInputStream in(outPipe);
            Poco::StreamCopier::copyToString(in, output);
        } catch (...) {
        }
    });
    int code = -1;
    // 150 checks 20 ms apart give the tool about three seconds before it is killed.
    for (int waited = 0; waited < 3000; waited += 20) {
        code = handle.tryWait();
        if (code != -1) break;
        Poco::Thread::sleep(20);
    }
    if (code == -1) {
        try {
            // A failed kill or wait leaves code at -1.
            Poco::Process::kill(handle);
            code = handle.wait();
        } catch (const Poco::Exception&) {
        }
    }
    // Joined last: the reader appends to output until end of file, and output is copied only after
    // that.
    reader.join();
    r.code = code;
    r.output = output;
    return r;
}

// Matches ufw's To column against a TCP port. "9512/tcp" and "9512" match 9512, "9000:9600/tcp"
// matches 9000 to 9600 inclusive, and "9512/udp" never matches. A name such as "OpenSSH" makes
// stoi throw, which counts as no match.
bool portInRule(const std::string& to, int port) {
    std::string target = to;
    const std::size_t slash = target.find('/');
    if (slash != std::string::npos) {
        if (target.substr(slash + 1) != "tcp") return false;
        target = target.substr(0, slash);
    }
    const std::size_t colon = target.find(':');
    try {
        if (colon == std::string::npos) return std::stoi(target) == port;
        return std::stoi(target.substr(0, colon)) <= port && port <= std::stoi(target.substr(colon + 1));
    } catch (const std::exception&) {
        return false;   // a named service ("OpenSSH") or something else
    }
}

} // namespace

// Rows count only after the "--" line under the table heading. The first row whose To is Anywhere
// or covers the port decides by its action word, and any word but ALLOW gives false. With no
// deciding row, an inactive or absent Status gives true and an active one gives the default
// incoming policy.
bool LinuxFirewall::ufwAllows(const std::string& statusOutput, int port, bool& active) {
    active = false;
    bool defaultAllows = false;
    std::istringstream lines(statusOutput);
    std::string line;
    bool rules = false;
    while (std::getline(lines, line)) {
        const std::string trimmed = Poco::trim(line);
        if (Poco::icompare(trimmed, 0, 7, "Status:") == 0) {
            active = trimmed.find("inactive") == std::string::npos;
            continue;
        }
        if (Poco::icompare(trimmed, 0, 8, "Default:") == 0) {
            // "Default: deny (incoming), allow (outgoing), ..."
            const std::size_t incoming = trimmed.find("(incoming)");
            if (incoming != std::string::npos) {
                // The text between "Default:" and "(incoming)" is tested: " deny " from "Default:
                // deny (incoming), allow (outgoing)" gives false.
                const std::string policy = trimmed.substr(8, incoming - 8);
                defaultAllows = policy.find("allow") != std::string::npos;
            }
            continue;
        }
        if (trimmed.compare(0, 2, "--") == 0) {
            rules = true;
            continue;
        }
        if (!rules || trimmed.empty()) continue;
        // "9512/tcp                   ALLOW IN    Anywhere"; IPv6 rows end in "(v6)" and say the same.
        Poco::StringTokenizer words(trimmed, " \t", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        if (words.count() < 2) continue;
        const std::string& to = words[0];
        const bool matches = to == "Anywhere" || portInRule(to, port);
        if (!matches) continue;
        std::size_t action = 1;
        // IPv6 rows read "9512/tcp (v6) ALLOW IN Anywhere (v6)", so the action word sits one place
        // further right.
        if (words[1] == "(v6)" && words.count() > 2) action = 2;
        return Poco::icompare(words[action], "ALLOW") == 0;
    }
    if (!active) return true;
    return defaultAllows;
}

// A nonzero exit code, or output without "Status:", returns an Answer carrying only the tool's
// trimmed output as detail.
LinuxFirewall::Answer LinuxFirewall::askUfw(const std::string& program, int port) {
    Answer answer;
    const Run r = run(program, {"status", "verbose"});
    bool active = false;
    if (r.code != 0 || r.output.find("Status:") == std::string::npos) {
        // ufw needs root to read its rules.
        answer.detail = "ufw could not be asked: " + Poco::trim(r.output);
        return answer;
    }
    answer.available = true;
    answer.allowed = ufwAllows(r.output, port, active);
    answer.detail = std::string("ufw ") + (active ? "active" : "inactive");
    return answer;
}

// Makes two runs: --state, then --query-port for the TCP port. Any state text other than exactly
// "running", including the empty output of a failed or killed run, counts as not running and
// allows the port. A query answer other than "yes" or "no" is returned as detail alone.
LinuxFirewall::Answer LinuxFirewall::askFirewalld(const std::string& program, int port) {
    Answer answer;
    const Run state = run(program, {"--state"});
    if (Poco::trim(state.output) != "running") {
        // firewalld installed but not running filters nothing.
        answer.available = true;
        answer.allowed = true;
        answer.detail = "firewalld not running";
        return answer;
    }
    const Run query = run(program, {"--query-port=" + std::to_string(port) + "/tcp"});
    const std::string said = Poco::trim(query.output);
    if (said != "yes" && said != "no") {
        answer.detail = "firewalld could not be asked: " + said;
        return answer;
    }
    answer.available = true;
    answer.allowed = said == "yes";
    answer.detail = "firewalld running";
    return answer;
}

// Only the port is consulted. ufw is asked when both managers are found.
LinuxFirewall::Answer LinuxFirewall::isPortAllowed(const std::string&, int port, const std::string&) {
    try {
        const std::string ufw = locate("ufw", "QUENLOR_UFW");
        if (!ufw.empty()) return askUfw(ufw, port);
        const std::string firewalld = locate("firewall-cmd", "QUENLOR_FIREWALL_CMD");
        if (!firewalld.empty()) return askFirewalld(firewalld, port);
    } catch (const Poco::Exception& e) {
        Answer failed;
        failed.detail = e.displayText();
        return failed;
    }
    Answer none;
    none.detail = "no firewall manager (ufw or firewalld) is installed";
    return none;
}

std::unique_ptr<Firewall> Firewall::create() { return std::make_unique<LinuxFirewall>(); }

} // namespace Quenlor::Platform
