/*
 * Runs a small X desktop for window tests: a jwm window manager and helper windows, each a child
 * process. WindowManager writes a minimal jwm configuration into its own temporary folder, starts
 * jwm on the display and polls the root window until jwm has set its _NET_SUPPORTING_WM_CHECK
 * property. TestWindow starts the helper with pipes, reads its READY word and window handle, then
 * leaves a thread watching the helper's later output for CLOSED. windowPosition and the startup
 * checks use output(), which runs a shell command line and returns its standard output.
 */
#include "support/DesktopSession.h"

#include <Poco/PipeStream.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include <sstream>
#include <stdexcept>

#ifndef QUENLOR_BINARY_DIR
// Without a build setting, the helper's default path is taken relative to the current directory.
#define QUENLOR_BINARY_DIR "."
#endif

namespace Quenlor::Test {

namespace {

// The standard output of a shell command line.
std::string output(const std::string& command) {
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch("/bin/sh", {"-c", command}, nullptr, &out, nullptr);
    Poco::PipeInputStream from(out);
    std::stringstream text;
    // All output is read before waiting, so a command that prints a lot never blocks on a full
    // pipe while this side waits for it to end.
    text << from.rdbuf();
    process.wait();
    return text.str();
}

} // namespace

WindowManager::WindowManager(const std::string& display) {
    // `command -v` prints nothing when jwm is not on the PATH.
    if (output("command -v jwm").empty()) throw std::runtime_error("jwm is not installed");
    // No tray, no menus, nothing started: just the window management.
    _folder.write("jwmrc", "<?xml version=\"1.0\"?>\n<JWM>\n<FocusModel>click</FocusModel>\n</JWM>\n");
    // exec replaces the shell with jwm, so the handle's process id is jwm's own and the
    // destructor's termination request reaches jwm itself.
    _process = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        "/bin/sh", {"-c", "exec jwm -display " + display + " -f '" + _folder.file("jwmrc") + "' >/dev/null 2>&1"}));
    // Up to 200 checks 50 ms apart, about ten seconds. The loop stops early if jwm has already
    // exited.
    for (int attempt = 0; attempt < 200 && Poco::Process::isRunning(*_process); ++attempt) {
        // xprop's output contains "window id" only once jwm has set the property; its errors go to
        // /dev/null.
        if (output("xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
            std::string::npos)
            return;
        Poco::Thread::sleep(50);
    }
    // jwm is killed first, so the wait that reaps it cannot block.
    if (Poco::Process::isRunning(*_process)) Poco::Process::kill(*_process);
    _process->wait();
    throw std::runtime_error("jwm did not come up on " + display);
}

WindowManager::~WindowManager() {
    Poco::Process::requestTermination(_process->id());
    _process->wait();
}

std::string TestWindow::defaultProgram() { return QUENLOR_BINARY_DIR "/bin/quenlor_test_window"; }

TestWindow::TestWindow(const std::string& display, const std::string& title, const std::string& className, int x, int y,
                       int width, int height, const std::string& program) {
    _input = std::make_unique<Poco::Pipe>();
    _output = std::make_unique<Poco::Pipe>();
    _process = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        program, {display, title, className, std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)},
        _input.get(), _output.get(), nullptr));
    std::string word;
    {
        Poco::PipeInputStream from(*_output);
        from >> word >> _handle;
    }
    // The input is closed before the wait, the same order the destructor uses.
    if (word != "READY" || !_handle) {
        _input->close();
        _process->wait();
        throw std::runtime_error("test window did not start: " + word);
    }
    // What the window says later arrives while the test does other things.
    _reader = std::thread([this] {
        Poco::PipeInputStream from(*_output);
        std::string line;
        while (std::getline(from, line))
            if (Poco::trim(line) == "CLOSED") _closed = true;
    });
}

TestWindow::~TestWindow() {
    // The helper is reaped before the join, because the reader only ends when the helper's output
    // closes.
    _input->close();
    _process->wait();
    _reader.join();
}

bool TestWindow::closesWithin(int milliseconds) {
    // Waits in 10 ms steps and returns at once if _closed is already set. With 0 it sleeps once,
    // 10 ms, before the final check.
    for (int waited = 0; waited <= milliseconds && !_closed; waited += 10) Poco::Thread::sleep(10);
    return _closed;
}

std::pair<int, int> windowPosition(const std::string& display, unsigned long window) {
    std::istringstream lines(output("xwininfo -display " + display + " -id " + std::to_string(window)));
    int x = -1, y = -1;
    std::string line;
    while (std::getline(lines, line)) {
        line = Poco::trim(line);
        // 22 is the length of the prefix "Absolute upper-left X:", and stoi skips the spaces that
        // follow it. Without such lines, for example for an unknown window, x and y stay -1.
        if (line.rfind("Absolute upper-left X:", 0) == 0) x = std::stoi(line.substr(22));
        if (line.rfind("Absolute upper-left Y:", 0) == 0) y = std::stoi(line.substr(22));
    }
    return {x, y};
}

} // namespace Quenlor::Test
