#pragma once
// A desktop for the window tests on an X display: a small window manager that keeps the usual hints
// (jwm), and application windows the test opens itself (the helper program quenlor_test_window).

#include "support/TestSupport.h"

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace Quenlor::Test {

class WindowManager {
public:
    // Throws std::runtime_error when jwm is missing or does not come up within ten seconds.
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    TempDir _folder;
    std::unique_ptr<Poco::ProcessHandle> _process;
};

class TestWindow {
public:
    // program: the helper, or a copy of it under another name. Throws std::runtime_error when the
    // window does not come up.
    TestWindow(const std::string& display, const std::string& title, const std::string& className, int x, int y, int width,
               int height, const std::string& program = defaultProgram());
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    unsigned long handle() const { return _handle; }
    int pid() const { return static_cast<int>(_process->id()); }
    // True once the window said it was asked to close (and ends) within the time.
    bool closesWithin(int milliseconds);

    static std::string defaultProgram();

private:
    std::unique_ptr<Poco::ProcessHandle> _process;
    std::unique_ptr<Poco::Pipe> _input;
    std::unique_ptr<Poco::Pipe> _output;
    unsigned long _handle = 0;
    std::atomic<bool> _closed{false};
    std::thread _reader;
};

// "Absolute upper-left X/Y" of a window as xwininfo reports it; {-1, -1} when it cannot tell.
std::pair<int, int> windowPosition(const std::string& display, unsigned long window);

} // namespace Quenlor::Test
