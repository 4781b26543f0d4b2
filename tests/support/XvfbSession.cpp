/*
 * Starts an Xvfb server on a display number that nothing else holds, confirms the server is this
 * process's own and accepts clients, and stops it on destruction. It also keeps the colour window
 * helper running for as long as a ColourWindow lives. Xvfb and the probes run through /bin/sh with
 * exec, so the launched process id is that of the program itself, which the lock-file check relies
 * on. ColourWindow waits for a READY line and keeps the helper alive until its input pipe is
 * closed.
 */
#include "support/XvfbSession.h"

#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QUENLOR_BINARY_DIR
#define QUENLOR_BINARY_DIR "."
#endif

namespace Quenlor::Test {

namespace {

bool answers(const std::string& display) {
    // Exit code 0 from xdpyinfo means a client could connect; its output is thrown away.
    Poco::Process::Args args{"-c", "exec xdpyinfo -display " + display + " >/dev/null 2>&1"};
    Poco::ProcessHandle probe = Poco::Process::launch("/bin/sh", args);
    return probe.wait() == 0;
}

// The process id written in the display's lock file (0 when there is none).
long lockOwner(int number) {
    // Reads the first number in /tmp/.X<n>-lock; a missing or unreadable file leaves pid at 0.
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    long pid = 0;
    lock >> pid;
    return pid;
}

} // namespace

bool XvfbSession::installed() {
    // command -v succeeds only when Xvfb is found on PATH.
    Poco::Process::Args args{"-c", "command -v Xvfb >/dev/null 2>&1"};
    return Poco::Process::launch("/bin/sh", args).wait() == 0;
}

XvfbSession::XvfbSession(int only) {
    // Several test programs may look for a display at once: a number whose Xvfb is not ours is skipped.
    const int first = only >= 0 ? only : 90 + static_cast<int>(Poco::Process::id() % 50);
    // Without only, the scan starts at 90 plus the process id modulo 50 and runs up to 399; a pid
    // of 12345 starts at 135. With only, just that one number is tried.
    const int last = only >= 0 ? only + 1 : 400;
    for (int number = first; number < last; ++number) {
        // A number is skipped when its lock file or socket exists, whether from a running display
        // or one left behind.
        if (Poco::File("/tmp/.X" + std::to_string(number) + "-lock").exists() ||
            Poco::File("/tmp/.X11-unix/X" + std::to_string(number)).exists())
            continue;
        const std::string display = ":" + std::to_string(number);
        // -nolisten tcp keeps the server on its local socket, and -noreset keeps it from resetting
        // when the last client, such as an xdpyinfo probe, disconnects.
        Poco::Process::Args args{"-c", "exec Xvfb " + display + " -screen 0 " + std::to_string(width) + "x" +
                                           std::to_string(height) + "x24 -nolisten tcp -noreset >/dev/null 2>&1"};
        auto process = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch("/bin/sh", args));
        // Up to 200 attempts 50 ms apart, about 10 s; the loop stops early when the process exits,
        // for example after losing the number to another program.
        for (int attempt = 0; attempt < 200 && Poco::Process::isRunning(*process); ++attempt) {
            // The lock owner must be this process's child, so an Xvfb started elsewhere on the
            // same number is never adopted, and it must also answer a client.
            if (lockOwner(number) == process->id() && answers(display)) {
                _display = display;
                _process = std::move(process);
                return;
            }
            Poco::Thread::sleep(50);
        }
        // A server still running but never ready is killed, reaped and reported; one that exited
        // is reaped, and the next number is tried.
        if (Poco::Process::isRunning(*process)) {
            Poco::Process::kill(*process);
            process->wait();
            throw std::runtime_error("Xvfb on " + display + " did not answer within 10 s");
        }
        process->wait();
    }
    throw std::runtime_error("no free X display number for Xvfb (is Xvfb installed?)");
}

XvfbSession::~XvfbSession() {
    if (!_process) return;
    // requestTermination asks the server to exit, and wait reaps it before the destructor returns.
    Poco::Process::requestTermination(_process->id());
    _process->wait();
}

ColourWindow::ColourWindow(const std::string& display, int x, int y, int width, int height, std::uint32_t colour) {
    _input = std::make_unique<Poco::Pipe>();
    // output is local because it is only needed for the READY line; the window lives as long as
    // _input stays open.
    Poco::Pipe output;
    // The colour is passed as six lowercase hex digits, so 0xFF8000 becomes "ff8000".
    Poco::Process::Args args{display, std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height),
                             Poco::format("%06x", static_cast<unsigned>(colour))};
    _process = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(QUENLOR_BINARY_DIR "/bin/quenlor_colour_window", args, _input.get(), &output, nullptr));
    Poco::PipeInputStream from(output);
    std::string line;
    std::getline(from, line);
    if (Poco::trim(line) != "READY") throw std::runtime_error("colour window did not start: " + line);
}

ColourWindow::~ColourWindow() {
    // The helper keeps its window until its input ends.
    _input->close();
    _process->wait();
}

} // namespace Quenlor::Test
