#pragma once
// Helpers shared by the test programs: temporary folders and log capture.

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace Quenlor::Test {

// A folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }            // ends without a separator
    std::string file(const std::string& name) const;             // path + "/" + name
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string _path;
};

// A log channel that keeps every message it receives; attach it to a logger for the test's duration.
class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override;
    std::vector<Poco::Message> messages() const;
    std::vector<std::string> texts() const;
    bool contains(const std::string& text) const;   // any message whose text contains text
    void clear();

private:
    mutable Poco::FastMutex _mutex;
    std::vector<Poco::Message> _messages;
};

// Attaches a CaptureChannel to a named logger (level trace) and restores the logger afterwards.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger);
    ~LogCapture();
    CaptureChannel& channel() { return *_channel; }
    std::vector<std::string> texts() const { return _channel->texts(); }
    bool contains(const std::string& text) const { return _channel->contains(text); }

private:
    std::string _logger;
    Poco::AutoPtr<CaptureChannel> _channel;
    Poco::Channel::Ptr _previous;
    int _previousLevel;
};

// Reads a whole file; empty text when it cannot be read.
std::string readFile(const std::string& path);

} // namespace Quenlor::Test
