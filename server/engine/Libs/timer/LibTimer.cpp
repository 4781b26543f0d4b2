#include "Libs/timer/LibTimer.h"

#include "Core/Clock.h"
#include "Libs/Callback.h"
#include "Libs/LibHost.h"

#include <Poco/Clock.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>

namespace Quenlor {

namespace {

bool digitsAt(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The parser alone takes nearly any text (it skips what it does not expect), so the shape is checked
// first: YYYY-MM-DDTHH:MM:SS, then nothing, "Z", or a sign with hh, hhmm or hh:mm.
bool isInstantText(const std::string& t) {
    if (t.size() < 19) return false;
    if (!digitsAt(t, 0, 4) || t[4] != '-' || !digitsAt(t, 5, 2) || t[7] != '-' || !digitsAt(t, 8, 2) ||
        t[10] != 'T' || !digitsAt(t, 11, 2) || t[13] != ':' || !digitsAt(t, 14, 2) || t[16] != ':' ||
        !digitsAt(t, 17, 2))
        return false;
    const std::string zone = t.substr(19);
    if (zone.empty() || zone == "Z") return true;
    if (zone[0] != '+' && zone[0] != '-') return false;
    if (zone.size() == 3) return digitsAt(zone, 1, 2);
    if (zone.size() == 5) return digitsAt(zone, 1, 4);
    return zone.size() == 6 && digitsAt(zone, 1, 2) && zone[3] == ':' && digitsAt(zone, 4, 2);
}

} // namespace

LibTimerTask::LibTimerTask(LibTimer& timer, int id, bool oneShot, std::shared_ptr<LuaCallback> callback)
    : _timer(timer), _id(id), _oneShot(oneShot), _callback(std::move(callback)) {}

void LibTimerTask::run() { _timer.run(*this); }

LibTimer::LibTimer(LibHost* host) : LibObject(host) {}

LibTimer::~LibTimer() {
    cancelAll();
    // Joins the thread after a running task finished; outside the lock, which that task may be waiting for.
    _timer.reset();
}

int LibTimer::timeout(std::shared_ptr<LuaCallback> callback, long milliseconds) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    auto task = addLocked(std::move(callback), true);
    Poco::Clock due;
    due += static_cast<Poco::Clock::ClockDiff>(std::max(0L, milliseconds)) * 1000;
    timerLocked().schedule(task, due);
    return task->id();
}

int LibTimer::interval(std::shared_ptr<LuaCallback> callback, long milliseconds) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    auto task = addLocked(std::move(callback), false);
    // A period of 0 would fire without pause and flood the instance's event loop.
    timerLocked().schedule(task, 0, std::max(1L, milliseconds));
    return task->id();
}

int LibTimer::schedule(std::shared_ptr<LuaCallback> callback, const Poco::Timestamp& instant) {
    // The delay is measured on the server's clock; the timer thread then waits it out in real time.
    const Poco::Timestamp::TimeDiff delay = std::max<Poco::Timestamp::TimeDiff>(0, instant - now());
    Poco::FastMutex::ScopedLock lock(_mutex);
    auto task = addLocked(std::move(callback), false);
    Poco::Clock due;
    due += delay;
    timerLocked().schedule(task, due);
    return task->id();
}

void LibTimer::cancel(int id) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    const auto it = _tasks.find(id);
    if (it != _tasks.end()) cancelLocked(it);
}

void LibTimer::cancelAll() {
    Poco::FastMutex::ScopedLock lock(_mutex);
    while (!_tasks.empty()) cancelLocked(_tasks.begin());
}

Poco::Timestamp LibTimer::now() const { return _host ? _host->clock().now() : Poco::Timestamp(); }

std::size_t LibTimer::pending() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _tasks.size();
}

Poco::Timestamp LibTimer::parseInstant(const std::string& text) {
    static const char* const message = "date/time needs to be in ISO8601 format";
    if (!isInstantText(text)) throw Poco::SyntaxException(message);
    Poco::DateTime dateTime;
    int zone = 0;
    try {
        Poco::DateTimeParser::parse("%Y-%m-%dT%H:%M:%S%z", text, dateTime, zone);
    } catch (const Poco::Exception&) {
        throw Poco::SyntaxException(message);
    }
    dateTime.makeUTC(zone);
    return dateTime.timestamp();
}

void LibTimer::run(LibTimerTask& task) {
    // Under the lock, so that a task cancelled by the script (or by the end of the instance) never fires
    // afterwards; the agent only queues the call.
    Poco::FastMutex::ScopedLock lock(_mutex);
    const auto it = _tasks.find(task.id());
    if (it == _tasks.end() || it->second.get() != &task) return;
    CallbackRunner* agent = task.callback() ? task.callback()->runner() : nullptr;
    if (agent) {
        try {
            agent->fire(task.callback(), nullptr);
        } catch (const Poco::Exception& e) {
            _logger.error("could not fire timer callback: " + e.displayText());
        } catch (const std::exception& e) {
            _logger.error(std::string("could not fire timer callback: ") + e.what());
        }
    } else {
        _logger.warning("timer callback has no agent to run it");
    }
    if (task.oneShot()) cancelLocked(it);
}

Poco::AutoPtr<LibTimerTask> LibTimer::addLocked(std::shared_ptr<LuaCallback> callback, bool oneShot) {
    const int id = _nextId++;
    Poco::AutoPtr<LibTimerTask> task(new LibTimerTask(*this, id, oneShot, std::move(callback)));
    _tasks[id] = task;
    return task;
}

void LibTimer::cancelLocked(Tasks::iterator it) {
    Poco::AutoPtr<LibTimerTask> task = it->second;
    _tasks.erase(it);
    task->cancel();
    const auto& callback = task->callback();
    CallbackRunner* agent = callback ? callback->runner() : nullptr;
    if (!agent) return;
    try {
        // Releases the function's reference on the instance's own thread.
        agent->cancel(callback);
    } catch (const Poco::Exception& e) {
        _logger.error("could not release timer callback: " + e.displayText());
    } catch (const std::exception& e) {
        _logger.error(std::string("could not release timer callback: ") + e.what());
    }
}

Poco::Util::Timer& LibTimer::timerLocked() {
    if (!_timer) _timer = std::make_unique<Poco::Util::Timer>();
    return *_timer;
}

} // namespace Quenlor
