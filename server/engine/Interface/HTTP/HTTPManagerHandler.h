#pragma once
// HTTPManagerHandler: the web manager's files, served from the manager folder by a fixed list of
// request paths, never cached by the browser.

#include "Interface/HTTP/HTTPHandler.h"

#include <map>
#include <string>

namespace Quenlor {

class HTTPManagerHandler : public HTTPHandler {
public:
    explicit HTTPManagerHandler(HTTPInterface& iface);

    // Request path -> file of the manager folder.
    static const std::map<std::string, std::string>& files();
    // The three headers that keep browsers from caching manager answers.
    static void setNoCache(Poco::Net::HTTPServerResponse& response);

protected:
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Quenlor
