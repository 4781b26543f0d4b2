#include "Libs/LibTasks.h"

#include <Poco/Exception.h>

namespace Quenlor {

LibTasks::LibTasks(LibHost* host, std::size_t minThreads, std::size_t maxThreads, std::chrono::milliseconds idleTime)
    : LibObject(host), _minThreads(minThreads), _maxThreads(std::max<std::size_t>(1, maxThreads)), _idleTime(idleTime) {}

LibTasks::~LibTasks() { stop(); }

void LibTasks::start(std::function<void()> work) {
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) throw Poco::IllegalStateException("the instance is ending");
        joinFinishedLocked(done);
        _work.push_back(std::move(work));
        if (_idle > 0) {
            _wake.notify_one();
        } else if (_threads.size() < _maxThreads) {
            const std::size_t id = _nextId++;
            _threads.emplace(id, std::thread([this, id] { runThread(id); }));
        }
    }
    for (std::thread& thread : done) thread.join();
}

void LibTasks::stop() {
    std::map<std::size_t, std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        _work.clear();
        _finished.clear();
        threads.swap(_threads);
        _wake.notify_all();
    }
    for (auto& entry : threads) {
        if (!entry.second.joinable()) continue;
        // Never the calling thread itself (work that ended the last use of its instance).
        if (entry.second.get_id() == std::this_thread::get_id())
            entry.second.detach();
        else
            entry.second.join();
    }
}

std::size_t LibTasks::threadCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _threads.size() - _finished.size();
}

std::size_t LibTasks::queued() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _work.size();
}

void LibTasks::joinFinishedLocked(std::vector<std::thread>& out) {
    for (const std::size_t id : _finished) {
        const auto it = _threads.find(id);
        if (it == _threads.end()) continue;
        out.push_back(std::move(it->second));
        _threads.erase(it);
    }
    _finished.clear();
}

void LibTasks::runThread(std::size_t id) {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_stopping) return;
        if (_work.empty()) {
            ++_idle;
            const bool woken = _wake.wait_for(lock, _idleTime, [this] { return _stopping || !_work.empty(); });
            --_idle;
            if (!woken && _threads.size() - _finished.size() > _minThreads) {
                // Idle too long and not one of the threads kept: end, to be joined by the next start or stop.
                _finished.push_back(id);
                return;
            }
            continue;
        }
        std::function<void()> work = std::move(_work.front());
        _work.pop_front();
        lock.unlock();
        try {
            work();
        } catch (const Poco::Exception& e) {
            _logger.error("background task failed: " + e.displayText());
        } catch (const std::exception& e) {
            _logger.error(std::string("background task failed: ") + e.what());
        } catch (...) {
            _logger.error("background task failed");
        }
        work = nullptr;   // what the work held goes before the lock is taken again
        lock.lock();
    }
}

} // namespace Quenlor
