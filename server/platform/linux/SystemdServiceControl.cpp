// The service on Linux is the systemd user unit "<name>.service", driven through "systemctl --user".
// QUENLOR_SYSTEMCTL names another systemctl program (used by the tests).

#include "platform/ServiceControl.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <map>
#include <sstream>

namespace Quenlor::Platform {

// The base destructor is defined here, next to create(), which is the only place this file makes a
// ServiceControl.
ServiceControl::~ServiceControl() = default;

namespace {

struct Result {
    int code = -1;
    std::string output;
};

// The program comes from QUENLOR_SYSTEMCTL, or is "systemctl", and always gets "--user" first.
// Stdout and stderr share one pipe, so output holds both. The pipe is read to its end before
// waiting, so a child with a lot of output cannot block on a full pipe. A failed launch becomes a
// SystemException naming the program; a nonzero exit is only recorded in code for the caller.
Result systemctl(const std::vector<std::string>& args) {
    const std::string program = Poco::Environment::get("QUENLOR_SYSTEMCTL", "systemctl");
    std::vector<std::string> all{"--user"};
    all.insert(all.end(), args.begin(), args.end());
    Poco::Pipe outPipe;
    Result r;
    try {
        Poco::ProcessHandle ph = Poco::Process::launch(program, all, nullptr, &outPipe, &outPipe);
        Poco::PipeInputStream in(outPipe);
        Poco::StreamCopier::copyToString(in, r.output);
        r.code = ph.wait();
    } catch (const Poco::Exception& e) {
        throw Poco::SystemException("cannot run " + program, e.displayText());
    }
    return r;
}

class SystemdServiceControl : public ServiceControl {
public:
    Status status(const std::string& name) override {
        Result r = systemctl({"show", "--property=LoadState,ActiveState", unit(name)});
        if (r.code != 0) throw Poco::SystemException("cannot reach the user service manager", Poco::trim(r.output));
        std::map<std::string, std::string> props;
        // Lines look like "LoadState=loaded" and "ActiveState=active". A line without '=' is
        // skipped.
        Poco::StringTokenizer lines(r.output, "\n", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        for (const auto& line : lines) {
            auto eq = line.find('=');
            if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
        }
        // A missing LoadState line also counts as not installed, because operator[] yields an
        // empty string for it.
        if (props["LoadState"] == "not-found" || props["LoadState"].empty()) return Status::NotInstalled;
        const std::string& active = props["ActiveState"];
        // "activating" and "reloading" count as running. Anything else, such as "inactive",
        // "failed" or "deactivating", is Stopped.
        return (active == "active" || active == "activating" || active == "reloading") ? Status::Running : Status::Stopped;
    }

    void start(const std::string& name) override { run("start", name); }

    void stop(const std::string& name) override { run("stop", name); }

private:
    static std::string unit(const std::string& name) { return name + ".service"; }

    // A nonzero exit throws, with systemctl's trimmed output as the detail, e.g. "cannot stop
    // foo.service".
    static void run(const std::string& verb, const std::string& name) {
        Result r = systemctl({verb, unit(name)});
        if (r.code != 0) throw Poco::SystemException("cannot " + verb + " " + unit(name), Poco::trim(r.output));
    }
};

} // namespace

std::unique_ptr<ServiceControl> ServiceControl::create() { return std::make_unique<SystemdServiceControl>(); }

} // namespace Quenlor::Platform
