/*
 * Serves the web manager's static files from a fixed table of request paths. Each request gets the
 * no-cache headers first and must then pass checkLogin. Its path, with any query dropped, is then
 * looked up in the table. A hit goes to serveFile with the mapped file and a miss is answered by
 * notFound; only the bare "/web" is redirected instead.
 */
#include "Interface/HTTP/HTTPManagerHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

namespace Quenlor {

HTTPManagerHandler::HTTPManagerHandler(HTTPInterface& iface) : HTTPHandler(iface, Poco::Logger::get("HTTPManagerHandler")) {}

// The table is built once, on the first call, as a function-local static. "/web/" maps to the
// start page and the favicon to its img path; every other entry maps to itself.
const std::map<std::string, std::string>& HTTPManagerHandler::files() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t{{"/web/", "/default.html"}, {"/favicon.ico", "/img/favicon.ico"}};
        // Served under their own path.
        for (const char* path : {
                 "/bootstrap/assets/html5shiv.js", "/bootstrap/assets/respond.min.js", "/bootstrap/css/bootstrap.min.css",
                 "/bootstrap/fonts/glyphicons-halflings-regular.eot", "/bootstrap/fonts/glyphicons-halflings-regular.svg",
                 "/bootstrap/fonts/glyphicons-halflings-regular.ttf", "/bootstrap/fonts/glyphicons-halflings-regular.woff",
                 "/bootstrap/js/bootstrap.min.js", "/codemirror/codemirror-compressed.js", "/codemirror/codemirror.css",
                 "/font-awesome/css/font-awesome.min.css", "/font-awesome/fonts/FontAwesome.otf",
                 "/font-awesome/fonts/fontawesome-webfont.eot", "/font-awesome/fonts/fontawesome-webfont.svg",
                 "/font-awesome/fonts/fontawesome-webfont.ttf", "/font-awesome/fonts/fontawesome-webfont.woff",
                 "/font-awesome/fonts/fontawesome-webfont.woff2", "/jquery/jquery.min.js", "/jquery/jquery.taphold.js",
                 "/ractive/ractive.js", "/ractive/ractive-events-tap.js", "/lodash/lodash.compat.js", "/img/noicon.png",
                 "/img/brand.png", "/img/loader.gif", "/sha256.js", "/default.js", "/default.css", "/client.js", "/client.css",
                 "/ov/ov.icons.js", "/ov/ov.events.js", "/ov/ov.enums.js", "/ov/ov.util.js", "/ov/ov.render.js",
                 "/ov/ov.store.js", "/ov/ov.client.js"})
            t[path] = path;
        return t;
    }();
    return table;
}

void HTTPManagerHandler::setNoCache(Poco::Net::HTTPServerResponse& response) {
    response.set("Cache-Control", "no-cache, no-store, must-revalidate");
    response.set("Pragma", "no-cache");
    response.set("Expires", "0");
}

void HTTPManagerHandler::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // The headers are set before the login check, so a login challenge or refusal goes out with
    // them too.
    setNoCache(response);
    if (!checkLogin(request, response)) return;
    // Only the path is looked up: "/default.js?x=1" finds "/default.js".
    const std::string path = Poco::URI(request.getURI()).getPath();
    // The bare "/web" is not in the table; it is redirected to "/web/", which the table maps to
    // "/default.html".
    if (path == "/web") {
        redirect(response, "/web/");
        return;
    }
    const auto it = files().find(path);
    if (it == files().end()) {
        notFound(request, response);
        return;
    }
    // The mapped name is passed, not the request path: for "/web/" that is "/default.html".
    serveFile(request, response, it->second);
}

} // namespace Quenlor
