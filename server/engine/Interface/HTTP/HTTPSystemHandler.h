#pragma once
// HTTPSystemHandler: the web manager's system API under /system/<command>/<arguments...>: status,
// settings, start and stop, remotes and their files, the log view, agent requests, updates, and the
// credential flows of online services.

#include "Interface/HTTP/HTTPHandler.h"

#include <Poco/Message.h>

#include <functional>

#include <string>
#include <utility>
#include <vector>

namespace Quenlor {

class HTTPSystemHandler : public HTTPHandler {
public:
    explicit HTTPSystemHandler(HTTPInterface& iface);

    // The log view: newest first, at most limit messages of priority number level or lower (more
    // severe), whose text contains filter ignoring letter case (when filter is not empty).
    static Json::Value logView(const std::vector<Poco::Message>& messages, int limit, int level, const std::string& filter);
    // Whether a ZIP entry name would land inside the folder it is extracted to.
    static bool safeEntryName(const std::string& name);
    // The folder name an uploaded file name gives: its plain base name without extension; empty
    // when nothing usable is left.
    static std::string folderNameOf(const std::string& fileName);
    // Replaces a file's content: a temporary file beside it, then renamed over it.
    static void replaceFile(const std::string& path, const std::string& content);

protected:
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
    std::size_t bodyLimit(const Poco::Net::HTTPServerRequest& request) const override;

private:
    using Arguments = std::vector<std::string>;
    using Query = std::vector<std::pair<std::string, std::string>>;

    std::string run(const std::string& command, const Arguments& args, const Query& query, const std::string& body,
                    Poco::Net::HTTPServerResponse& response);
    std::string installZip(const Query& query, const std::string& body, Poco::Net::HTTPServerResponse& response);
    std::string remoteSettings(const Arguments& args, const std::string& body);

    // Stop and restart are queued once the answer is out: stopping closes this very connection.
    std::function<void()> _afterAnswer;
};

} // namespace Quenlor
