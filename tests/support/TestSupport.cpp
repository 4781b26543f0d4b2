/*
 * Helpers for test files and logs. TempDir makes a uniquely named directory, writes and reads
 * files inside it and removes it with its contents on destruction. CaptureChannel stores Poco log
 * messages under a mutex. LogCapture points one named logger at a fresh capture channel at trace
 * level and restores the logger's previous channel and level on destruction, moving the channel to
 * a program-wide list that keeps it alive until the program ends.
 */
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Quenlor::Test {

TempDir::TempDir() {
    _path = Poco::TemporaryFile::tempName();
    Poco::File(_path).createDirectories();
}

TempDir::~TempDir() {
    try {
        // Removes the directory recursively; errors are swallowed so the destructor never throws.
        Poco::File(_path).remove(true);
    } catch (...) {
    }
}

std::string TempDir::file(const std::string& name) const { return _path + "/" + name; }

void TempDir::write(const std::string& name, const std::string& content) const {
    Poco::Path p(file(name));
    // Creates missing parent folders, so names such as "sub/file" work; trunc replaces an existing
    // file.
    Poco::File(p.parent()).createDirectories();
    std::ofstream out(p.toString(), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.toString());
    out << content;
}

std::string TempDir::read(const std::string& name) const { return readFile(file(name)); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives no characters, so the result is empty.
    ss << in.rdbuf();
    return ss.str();
}

void CaptureChannel::log(const Poco::Message& msg) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _messages.push_back(msg);
}

std::vector<Poco::Message> CaptureChannel::messages() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _messages;
}

std::vector<std::string> CaptureChannel::texts() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    std::vector<std::string> out;
    for (const auto& m : _messages) out.push_back(m.getText());
    return out;
}

bool CaptureChannel::contains(const std::string& text) const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    for (const auto& m : _messages)
        if (m.getText().find(text) != std::string::npos) return true;
    return false;
}

void CaptureChannel::clear() {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _messages.clear();
}

namespace {

// Channels of finished captures, released when the test program ends: a server thread of the test may
// still be inside a channel's log() when its capture goes, but none is left by then.
class RetiredChannels {
public:
    void keep(const Poco::AutoPtr<CaptureChannel>& channel) {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _channels.push_back(channel);
    }

private:
    Poco::FastMutex _mutex;
    std::vector<Poco::AutoPtr<CaptureChannel>> _channels;
};

RetiredChannels& retiredChannels() {
    // A function-local static, built on first use and released only when the program ends.
    static RetiredChannels channels;
    return channels;
}

} // namespace

LogCapture::LogCapture(const std::string& logger) : _logger(logger), _channel(new CaptureChannel) {
    Poco::Logger& l = Poco::Logger::get(_logger);
    // The previous channel and level are saved before anything changes so the destructor can
    // restore both.
    _previous = l.getChannel();
    _previousLevel = l.getLevel();
    l.setChannel(_channel);
    // Trace is the lowest priority, so every message reaches the capture whatever level the logger
    // had.
    l.setLevel(Poco::Message::PRIO_TRACE);
}

LogCapture::~LogCapture() {
    Poco::Logger& l = Poco::Logger::get(_logger);
    l.setChannel(_previous);
    l.setLevel(_previousLevel);
    // A server thread may still be inside this channel's log(): the small object lives on.
    retiredChannels().keep(_channel);
}

} // namespace Quenlor::Test
