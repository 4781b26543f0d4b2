/*
 * Answers the system API, where the path's second segment names the command: status, config, stop,
 * log, remote add, save, agent and others. Every answer gets the no-cache and any-origin headers
 * and passes the login check first. handle splits the URI into the command, the remaining segments
 * and the query, and reads a body only when the command needs one, with a larger limit for a zip
 * upload. It handles connect and disconnect itself with a redirect; otherwise run picks the
 * command and its text becomes the answer. Commands that stop or restart the host set
 * _afterAnswer, which handle calls only after the answer is sent.
 */
#include "Interface/HTTP/HTTPSystemHandler.h"

#include "Config/EngineConfig2.h"
#include "Interface/HTTP/HTTPHost.h"
#include "Interface/HTTP/HTTPInterface.h"
#include "Interface/HTTP/HTTPManagerHandler.h"

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

#include <sstream>

namespace Quenlor {

namespace {

// An archive may unpack to at most this much: a small upload must not fill the disk.
constexpr Poco::UInt64 MAX_UNPACKED = 256ull << 20;

// Pretty-prints with three-space indentation; every JSON answer of this handler goes through it.
std::string styled(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, value);
}

// The size test comes first, so compare never gets an offset before the start of text.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Collects what the decompressor reports instead of throwing.
struct ZipErrors {
    std::string first;
    // Only the first error is kept, as "message (entry name)"; later ones are ignored, so the
    // reported cause is the earliest.
    void onError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& info) {
        if (first.empty()) first = info.second + " (" + info.first.getFileName() + ")";
    }
};

} // namespace

HTTPSystemHandler::HTTPSystemHandler(HTTPInterface& iface) : HTTPHandler(iface, Poco::Logger::get("HTTPSystemHandler")) {}

// Walks the messages newest first and keeps up to limit texts whose priority number is at most
// level. When filter is set, a text must also contain it, ignoring case. For example, level 3
// keeps Poco's fatal, critical and error messages (priorities 1 to 3). total is the number kept,
// not the number of messages.
Json::Value HTTPSystemHandler::logView(const std::vector<Poco::Message>& messages, int limit, int level, const std::string& filter) {
    Json::Value data(Json::arrayValue);
    const std::string wanted = Poco::toLower(filter);
    int taken = 0;
    for (auto it = messages.rbegin(); it != messages.rend() && taken < limit; ++it) {
        if (static_cast<int>(it->getPriority()) > level) continue;
        if (!wanted.empty() && Poco::toLower(it->getText()).find(wanted) == std::string::npos) continue;
        data.append(it->getText());
        ++taken;
    }
    Json::Value answer(Json::objectValue);
    answer["total"] = taken;
    answer["data"] = data;
    return answer;
}

// Rejects an empty name, an embedded NUL, an absolute path (a leading slash or backslash, or a
// drive letter as in "C:x") and any ".." segment. Backslashes count as slashes, so "a\..\b" fails,
// while "a/..b" passes because "..b" is a segment of its own.
bool HTTPSystemHandler::safeEntryName(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() > 1 && name[1] == ':') return false;   // a drive letter
    std::string part;
    std::istringstream parts(name);
    std::string normalised = name;
    for (char& c : normalised)
        if (c == '\\') c = '/';
    std::size_t start = 0;
    // The last segment is checked too: for "a/.." the final find fails, but the tail ".." is
    // compared before the break.
    while (start <= normalised.size()) {
        const std::size_t end = normalised.find('/', start);
        const std::string segment = normalised.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// Keeps the last path component and drops only its last extension: "C:\x\pack.zip" gives "pack"
// and "a.b.zip" gives "a.b". The result is empty, meaning unusable, for names that start with a
// dot, such as ".zip" (its dot is at 0, so nothing is cut), and for "." and "..".
std::string HTTPSystemHandler::folderNameOf(const std::string& fileName) {
    std::string name = fileName;
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty() || name == "." || name == ".." || name[0] == '.' || name.find('\0') != std::string::npos) return std::string();
    return name;
}

// Writes the content to a sibling temporary file named with eight characters of a random UUID,
// then renames it onto path. The file at path is therefore never left partly written by this
// method.
void HTTPSystemHandler::replaceFile(const std::string& path, const std::string& content) {
    const std::string temporary =
        path + ".tmp-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString().substr(0, 8);
    try {
        {
            Poco::FileOutputStream out(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.close();
            // close() flushes, so good() checked after it also catches a failed final flush.
            if (!out.good()) throw Poco::WriteFileException(temporary);
        }
        Poco::File(temporary).renameTo(path);
    } catch (...) {
        try {
            Poco::File(temporary).remove();
        } catch (const Poco::Exception&) {
        }
        throw;
    }
}

// Only "remote/add" gets MAX_UPLOAD: the command is matched ignoring case and "add" exactly, as in
// handle. Every other request is held to MAX_BODY.
std::size_t HTTPSystemHandler::bodyLimit(const Poco::Net::HTTPServerRequest& request) const {
    std::vector<std::string> segments;
    Poco::URI(request.getURI()).getPathSegments(segments);
    const bool upload = segments.size() > 2 && Poco::toLower(segments[1]) == "remote" && segments[2] == "add";
    return upload ? MAX_UPLOAD : MAX_BODY;
}

void HTTPSystemHandler::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    HTTPManagerHandler::setNoCache(response);
    response.set("Access-Control-Allow-Origin", "*");
    // The system API asks for the manager's login when it is on, like the manager's pages.
    if (!checkLogin(request, response)) return;
    const Poco::URI uri(request.getURI());
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    const Query query = uri.getQueryParameters();
    // Segment 0 is skipped: for "/x/Log/50/3" the command is "log" and the args are {"50", "3"}.
    const std::string command = segments.size() > 1 ? Poco::toLower(segments[1]) : std::string();
    Arguments args(segments.size() > 2 ? segments.begin() + 2 : segments.end(), segments.end());

    std::string body;
    // A body is read only for an upload, for save, or when the content type is JSON. Otherwise it
    // stays empty, which config takes as a request to read.
    const bool upload = command == "remote" && !args.empty() && args[0] == "add";
    if (upload)
        body = readBody(request, MAX_UPLOAD);
    else if (command == "save" || request.getContentType().find("application/json") != std::string::npos)
        body = readBody(request);

    EngineConfig2& settings = _iface.httpHost().settings();
    // Stores the first query parameter under args[0], as parsed JSON when it parses and as the
    // plain string otherwise. It then saves the settings and sends the browser back to the
    // manager's connect page.
    if (command == "connect" && !args.empty() && !query.empty()) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(query.front().second);
        if (!Json::parseFromStream(builder, in, &value, &errors)) value = query.front().second;
        settings.setConnectSettings(args[0], value);
        settings.save();
        redirect(response, "/web/#/status/connect");
        return;
    }
    if (command == "disconnect" && !args.empty()) {
        settings.removeConnectSettings(args[0]);
        settings.save();
        redirect(response, "/web/#/status/connect");
        return;
    }
    // These are defaults that run may change (installZip sets JSON); send reads both back from the
    // response.
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("text/plain");
    const std::string output = command.empty() ? std::string() : run(command, args, query, body, response);
    send(response, response.getStatus(), response.getContentType(), output);
    // Stop and restart run only here, after send, so the reply to the request that asked for them
    // has already been written.
    if (_afterAnswer) _afterAnswer();
}

// Each command returns the text to answer; an empty string serves both as "done" and as "ignored".
std::string HTTPSystemHandler::run(const std::string& command, const Arguments& args, const Query& query,
                                   const std::string& body, Poco::Net::HTTPServerResponse& response) {
    HTTPHost& host = _iface.httpHost();
    if (command == "status") return styled(host.status());
    if (command == "config") {
        EngineConfig2& settings = host.settings();
        if (body.empty()) return settings.toText();
        if (settings.updateFromText(body)) settings.save();
        return std::string();
    }
    if (command == "stop") {
        _afterAnswer = [&host] { host.stopAsync(); };
        return std::string();
    }
    if (command == "toggle") {
        // Toggle starts the host at once but stops it only after the answer, as stop does.
        if (host.running())
            _afterAnswer = [&host] { host.stopAsync(); };
        else
            host.startNow();
        return std::string();
    }
    if (command == "restart") {
        _afterAnswer = [&host] { host.restartAsync(); };
        return std::string();
    }
    if (command == "reload") {
        if (!args.empty())
            host.reloadRemote(args[0]);
        else
            host.loadRemotes();
        return std::string();
    }
    if (command == "load") {
        host.loadRemotes();
        return std::string();
    }
    if (command == "detect") {
        host.inspectNetwork();
        return std::string();
    }
    if (command == "log") {
        // Invalid numbers end the request with an empty answer.
        int limit = 200, level = 0;
        // tryParse takes ',' as the thousands separator, so "1,000" reads as 1000.
        if (args.size() > 0 && !Poco::NumberParser::tryParse(args[0], limit, ',')) return std::string();
        if (args.size() > 1 && !Poco::NumberParser::tryParse(args[1], level, ',')) return std::string();
        return styled(logView(host.logMessages(), limit, level, args.size() > 2 ? args[2] : std::string()));
    }
    if (command == "remotes") return styled(host.describeRemotes());
    if (command == "remote" && !args.empty() && args[0] == "add") return installZip(query, body, response);
    if (command == "remote-settings") return remoteSettings(args, body);
    if (command == "edit" && args.size() >= 2) {
        // An empty path or a missing file answers with nothing.
        const std::string path = host.remoteFile(args[0], args[1]);
        if (path.empty() || !Poco::File(path).exists()) return std::string();
        Poco::FileInputStream in(path);
        std::string content;
        Poco::StreamCopier::copyToString(in, content);
        return content;
    }
    if (command == "save" && args.size() >= 2) {
        const std::string path = host.remoteFile(args[0], args[1]);
        if (path.empty()) return std::string();
        // The body replaces the whole file, even when it is empty.
        replaceFile(path, body);
        _logger.information("saved %s of %s", args[1], args[0]);
        // Script, layout and meta file are reloaded by the folder watcher; settings are read here.
        if (args[1] == "properties") host.reloadRemote(args[0]);
        return std::string();
    }
    if (command == "agent" && args.size() >= 2) {
        if (args[0] == "load") {
            host.agentLoad(args[1]);
        } else if (args[0] == "run" && args.size() >= 3) {
            // args[2] becomes the action's name and every further segment becomes a value of its
            // extras, in order: "agent/run/a1/play/x/y" runs "play" on "a1" with the values x and
            // y.
            Action action;
            action.name.set(args[2]);
            if (args.size() > 3) {
                auto& values = action.extras.mutate().values.mutate();
                for (std::size_t i = 3; i < args.size(); ++i) {
                    KeyValue value;
                    value.value.set(args[i]);
                    values.push_back(value);
                }
            }
            host.agentRun(args[1], action);
        }
        return std::string();
    }
    if (command == "update") return styled(host.updateResponse(false));
    if (command == "update-force") return styled(host.updateResponse(true));
    if (command == "update-clear") {
        host.clearPendingUpdate();
        return std::string();
    }
    // "stop-connection", "stop-instance", "stop-connections", "stop-instances" and unknown commands
    // answer with nothing.
    return std::string();
}

// Reads the body twice: first as a listing, then to unpack. The listing pass checks every entry
// name, adds up the uncompressed sizes and counts meta.prop files, so nothing is written unless
// all checks pass. The target folder is loader.custom plus a folder named from the first query
// value, e.g. "pack" for "pack.zip". Each failure that arrives as an exception is answered with
// status error and a msg rather than thrown on.
std::string HTTPSystemHandler::installZip(const Query& query, const std::string& body, Poco::Net::HTTPServerResponse& response) {
    Json::Value answer(Json::objectValue);
    response.setContentType("application/json");
    try {
        std::istringstream listing(body);
        Poco::Zip::ZipArchive archive(listing);
        int remotes = 0;
        Poco::UInt64 unpacked = 0;
        for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
            const std::string& name = it->second.getFileName();
            // Nothing of a hostile archive is written: every entry is checked before any is extracted.
            if (!safeEntryName(name)) throw Poco::DataFormatException("entry outside the remote's folder", name);
            // The sizes summed here are the ones the archive's headers state.
            unpacked += it->second.getUncompressedSize();
            if (it->second.isFile() && endsWith(name, "meta.prop")) ++remotes;
        }
        if (unpacked > MAX_UNPACKED) throw Poco::DataFormatException("archive unpacks to more than 256 MiB");
        // An archive without any meta.prop file is refused before any folder is created.
        if (remotes == 0) {
            const std::string message = "Failed, no remotes loaded";
            _logger.error(message);
            answer["status"] = "error";
            answer["msg"] = message;
            return styled(answer);
        }
        const std::string folderName = folderNameOf(query.empty() ? std::string() : query.front().second);
        if (folderName.empty()) throw Poco::InvalidArgumentException("no usable file name given");
        const std::string custom = _iface.httpHost().settings().getString("loader.custom");
        if (custom.empty()) throw Poco::IllegalStateException("no custom remotes folder (loader.custom)");
        // makeDirectory makes the setting count as a folder even without a trailing separator, so
        // pushDirectory appends beneath it.
        Poco::Path target(Poco::Path(custom).makeDirectory());
        target.pushDirectory(folderName);
        Poco::File(target).createDirectories();

        std::istringstream in(body);
        Poco::Zip::Decompress decompress(in, target);
        ZipErrors errors;
        // Errors of single entries are collected instead of thrown, and decompression goes on. The
        // first collected error then fails the upload, after the delegate is removed.
        decompress.EError += Poco::delegate(&errors, &ZipErrors::onError);
        decompress.decompressAllFiles();
        decompress.EError -= Poco::delegate(&errors, &ZipErrors::onError);
        if (!errors.first.empty()) throw Poco::DataFormatException(errors.first);

        // The answer's loaded is loadFolder's own count, not the meta.prop count taken above.
        const int loaded = _iface.httpHost().loadFolder(target.toString());
        const std::string message = "Successfully loaded " + std::to_string(loaded) + " remotes";
        _logger.information(message);
        answer["status"] = "success";
        answer["loaded"] = loaded;
        answer["path"] = target.toString();
        answer["msg"] = message;
    } catch (const Poco::Exception& e) {
        const std::string message = "Failed to process zip file: " + e.displayText();
        _logger.error(message);
        answer["status"] = "error";
        answer["msg"] = message;
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to process zip file: ") + e.what();
        _logger.error(message);
        answer["status"] = "error";
        answer["msg"] = message;
    }
    return styled(answer);
}

// Expects a JSON array of objects with a key and an optional value. A string value is taken as it
// is; null or missing becomes empty; any other value is written as styled JSON. Every value then
// loses its trailing line breaks, so {"key":"n","value":5} gives ("n", "5"). One bad item changes
// nothing, because setRemoteSettings is called only after every item has passed.
std::string HTTPSystemHandler::remoteSettings(const Arguments& args, const std::string& body) {
    if (args.empty()) return std::string();
    Json::Value values;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(body);
    // A body that is not a JSON array of {key, value} changes nothing.
    if (!Json::parseFromStream(builder, in, &values, &errors) || !values.isArray()) return std::string();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& item : values) {
        if (!item.isObject() || !item.isMember("key")) return std::string();
        const Json::Value& value = item["value"];
        pairs.emplace_back(item["key"].asString(), value.isString() ? value.asString() : (value.isNull() ? std::string() : value.toStyledString()));
    }
    for (auto& [key, value] : pairs)
        while (!value.empty() && value.back() == '\n') value.pop_back();
    _iface.httpHost().setRemoteSettings(args[0], pairs);
    return std::string();
}

} // namespace Quenlor
