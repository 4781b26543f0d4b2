// The http library: web requests (synchronous, or with a callback on the instance's event loop),
// URL and HTML codings, and SSDP discovery.

#include "Libs/Callback.h"
#include "Libs/LibContext.h"
#include "Libs/LibTasks.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"
#include "Libs/http/HttpClient.h"
#include "Libs/http/HttpCoding.h"
#include "Libs/http/LibHttp.h"
#include "Libs/http/Ssdp.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor {

namespace {

// Taking the length keeps embedded NUL bytes. luaL_checklstring also accepts numbers and raises a
// Lua error for other types.
std::string checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

void pushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// The table being filled must sit at the top of the stack; the value is pushed above it and then
// popped into it.
void setText(lua_State* L, const char* key, const std::string& value) {
    pushText(L, value);
    lua_setfield(L, -2, key);
}

void setNumber(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

// Leaves the new table on the stack. rawset overwrites, so for an SSDP answer that repeats a name,
// the last value wins.
void pushHeaders(lua_State* L, const std::vector<std::pair<std::string, std::string>>& headers) {
    lua_newtable(L);
    for (const auto& header : headers) {
        pushText(L, header.first);
        pushText(L, header.second);
        lua_rawset(L, -3);
    }
}

// length becomes -1 when the server announced none, as HttpResponse sets it.
void pushResponse(lua_State* L, const HttpResponse& response) {
    lua_newtable(L);
    setText(L, "method", response.method);
    setText(L, "host", response.host);
    setNumber(L, "port", response.port);
    setText(L, "path", response.path);
    setNumber(L, "status", response.status);
    setText(L, "reason", response.reason);
    setNumber(L, "length", static_cast<double>(response.length));
    setText(L, "mime", response.mime);
    pushHeaders(L, response.headers);
    lua_setfield(L, -2, "headers");
    setText(L, "content", response.content);
}

void pushResponders(lua_State* L, const std::vector<Ssdp::Responder>& responders) {
    // The answers go at Lua indices 1 to n, in arrival order.
    lua_createtable(L, static_cast<int>(responders.size()), 0);
    int index = 0;
    for (const Ssdp::Responder& responder : responders) {
        lua_newtable(L);
        setText(L, "address", responder.address);
        setNumber(L, "port", responder.port);
        setNumber(L, "status", responder.status);
        setText(L, "reason", responder.reason);
        setText(L, "location", responder.header("location"));
        setText(L, "st", responder.header("st"));
        setText(L, "usn", responder.header("usn"));
        setText(L, "server", responder.header("server"));
        pushHeaders(L, responder.headers);
        lua_setfield(L, -2, "headers");
        lua_rawseti(L, -2, ++index);
    }
}

// What a callback of the library receives: the error text or nil, then the result or nil.
class HttpCallbackArgs : public CallbackArgs {
public:
    // Kind selects the callback's second argument: the body text, the response table or the list
    // of answers.
    enum class Kind { Body, Response, Responders };

    explicit HttpCallbackArgs(Kind kind) : kind(kind) {}

    Kind kind;
    bool failed = false;
    std::string error;
    HttpResponse response;
    std::vector<Ssdp::Responder> responders;
};

// Any other CallbackArgs gets no arguments. A failure gives (error, nil) and a success gives (nil,
// result), always two values.
int pushCallbackArguments(lua_State* L, const CallbackArgs& args) {
    const auto* result = dynamic_cast<const HttpCallbackArgs*>(&args);
    if (!result) return 0;
    if (result->failed) {
        pushText(L, result->error);
        lua_pushnil(L);
        return 2;
    }
    lua_pushnil(L);
    switch (result->kind) {
    case HttpCallbackArgs::Kind::Body: pushText(L, result->response.content); break;
    case HttpCallbackArgs::Kind::Response: pushResponse(L, result->response); break;
    case HttpCallbackArgs::Kind::Responders: pushResponders(L, result->responders); break;
    }
    return 2;
}

// The context of the running script, or null in a state without one (requests then run without
// credentials and cannot be aborted).
std::shared_ptr<LibContext> optionalContext(lua_State* L) {
    // The global "context" is checked as userdata first, so a state without one runs requests with
    // no host and no tracker.
    lua_getfield(L, LUA_GLOBALSINDEX, "context");
    const bool hasContext = lua_isuserdata(L, -1);
    lua_pop(L, 1);
    return hasContext ? LibContext::fromState(L) : nullptr;
}

// Runs work on the instance's task manager and hands its result to the function at callbackIndex.
void runWithCallback(lua_State* L, int callbackIndex, HttpCallbackArgs::Kind kind,
                     std::function<void(HttpCallbackArgs&, LibHost*, LibHttp*)> work) {
    // Unlike executeNow, this needs a context: fromState is called without the optionalContext
    // check.
    const auto context = LibContext::fromState(L);
    lua_pushvalue(L, callbackIndex);
    // fromTop takes the function copied to the top by the previous line.
    auto callback = LuaCallback::fromTop(L, &pushCallbackArguments, *context);
    LibHost* host = context->host();
    LibHttp* tracker = &context->libs().http();
    // The task holds no reference to the context: the end of the instance waits for its tasks.
    context->libs().tasks().start([kind, work = std::move(work), callback, host, tracker] {
        auto args = std::make_shared<HttpCallbackArgs>(kind);
        // Only Poco and standard exceptions become the callback's error text; any other exception
        // escapes the task.
        try {
            work(*args, host, tracker);
        } catch (const Poco::Exception& e) {
            args->failed = true;
            args->error = e.displayText();
        } catch (const std::exception& e) {
            args->failed = true;
            args->error = e.what();
        }
        // Without a runner, the callback is never called and the result is dropped.
        if (CallbackRunner* runner = callback->runner()) {
            runner->fire(callback, args);
            runner->cancel(callback);   // it never fires again
        }
    });
}

// Any failure propagates as an exception to the calling Lua function instead of being returned.
HttpResponse executeNow(lua_State* L, const HttpRequest& request) {
    const auto context = optionalContext(L);
    return HttpClient::execute(request, context ? context->host() : nullptr, context ? &context->libs().http() : nullptr);
}

void requestWithCallback(lua_State* L, int callbackIndex, HttpCallbackArgs::Kind kind, const HttpRequest& request) {
    // The lambda holds its own copy of the request, since the task may outlive this call.
    runWithCallback(L, callbackIndex, kind, [request](HttpCallbackArgs& args, LibHost* host, LibHttp* tracker) {
        args.response = HttpClient::execute(request, host, tracker);
    });
}

// A non-function at that index counts as no callback, so the call runs synchronously.
bool hasCallback(lua_State* L, int index) { return lua_gettop(L) >= index && lua_isfunction(L, index); }

// get(url [, callback])
int get(lua_State* L) {
    HttpRequest request;
    request.url = checkText(L, 1);
    if (hasCallback(L, 2)) {
        requestWithCallback(L, 2, HttpCallbackArgs::Kind::Body, request);
        return 0;
    }
    // Only the body is returned; status and headers need request.
    pushText(L, executeNow(L, request).content);
    return 1;
}

// post(url, content [, callback])
int post(lua_State* L) {
    HttpRequest request;
    request.method = "POST";
    request.url = checkText(L, 1);
    luaL_checkany(L, 2);
    request.hasContent = true;
    // Any Lua value is accepted as the body and turned into text by luaToText.
    request.content = LuaValues::luaToText(L, 2);
    if (hasCallback(L, 3)) {
        requestWithCallback(L, 3, HttpCallbackArgs::Kind::Body, request);
        return 0;
    }
    pushText(L, executeNow(L, request).content);
    return 1;
}

HttpRequest readOptions(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TTABLE);
    HttpRequest request;
    std::string scheme = "http", host, path;
    double port = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // Keys that are not strings are skipped. The method is upper-cased, so "post" sends POST.
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string key = lua_tostring(L, -2);
            if (key == "method")
                request.method = Poco::toUpper(LuaValues::luaToText(L, -1));
            else if (key == "url")
                request.url = LuaValues::luaToText(L, -1);
            else if (key == "scheme")
                scheme = LuaValues::luaToText(L, -1);
            else if (key == "host")
                host = LuaValues::luaToText(L, -1);
            else if (key == "port")
                port = lua_tonumber(L, -1);
            else if (key == "path")
                path = LuaValues::luaToText(L, -1);
            else if (key == "mime")
                request.contentType = LuaValues::luaToText(L, -1);
            else if (key == "timeout")
                request.timeout = lua_tonumber(L, -1);
            else if (key == "connect")
                request.connect = LuaValues::luaToText(L, -1);
            else if (key == "content") {
                request.hasContent = true;
                request.content = LuaValues::luaToText(L, -1);
            } else if (key == "insecure")
                request.insecure = lua_toboolean(L, -1) != 0;
            else if (key == "maxsize") {
                const double size = lua_tonumber(L, -1);
                // Non-positive or non-finite sizes keep the 16 MiB default, and larger values are
                // capped at 4e9 bytes.
                if (size > 0 && std::isfinite(size)) request.maxBody = static_cast<std::size_t>(std::min(size, 4.0e9));
            } else if (key == "headers" && lua_istable(L, -1)) {
                // The nested table's absolute index stays valid while its own lua_next pushes keys
                // and values above it.
                const int headers = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, headers) != 0) {
                    request.headers.emplace_back(LuaValues::luaToText(L, -2), LuaValues::luaToText(L, -1));
                    lua_pop(L, 1);
                }
            }
        }
        lua_pop(L, 1);
    }
    // A missing, zero or negative timeout falls back to 60 seconds.
    if (request.timeout <= 0) request.timeout = HttpRequest::defaultTimeout;
    if (request.url.empty()) {
        if (host.empty()) throw Poco::InvalidArgumentException("the request names neither url nor host");
        request.url = scheme + "://" + host;
        if (port > 0) request.url += ":" + std::to_string(static_cast<long>(port));
        request.url += path.empty() || path[0] != '/' ? "/" + path : path;
    }
    return request;
}

// request(options [, callback])
int request(lua_State* L) {
    const HttpRequest options = readOptions(L, 1);
    if (hasCallback(L, 2)) {
        requestWithCallback(L, 2, HttpCallbackArgs::Kind::Response, options);
        return 0;
    }
    pushResponse(L, executeNow(L, options));
    return 1;
}

// urlencode(text or table): form encoding; a table becomes "name=value&..." by name order.
int urlencode(lua_State* L) {
    if (!lua_istable(L, 1)) {
        pushText(L, HttpCoding::formEncode(checkText(L, 1)));
        return 1;
    }
    // A std::map orders pairs by name. Keys that become the same text collapse to one pair; which
    // value survives depends on lua_next's order.
    std::map<std::string, std::string> pairs;
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        pairs[LuaValues::luaToText(L, -2)] = LuaValues::luaToText(L, -1);
        lua_pop(L, 1);
    }
    pushText(L, HttpCoding::formEncode(std::vector<std::pair<std::string, std::string>>(pairs.begin(), pairs.end())));
    return 1;
}

int urlcomponentencode(lua_State* L) {
    pushText(L, HttpCoding::componentEncode(checkText(L, 1)));
    return 1;
}

int urldecode(lua_State* L) {
    pushText(L, HttpCoding::urlDecode(checkText(L, 1)));
    return 1;
}

int encode(lua_State* L) {
    pushText(L, HttpCoding::htmlEncode(checkText(L, 1)));
    return 1;
}

int decode(lua_State* L) {
    pushText(L, HttpCoding::htmlDecode(checkText(L, 1)));
    return 1;
}

// discover([target or options] [, callback]): the answers to an SSDP search.
int discover(lua_State* L) {
    Ssdp::Search search;
    int callbackIndex = 0;
    const int top = lua_gettop(L);
    // Arguments are scanned up to the first function. A table and a string may both set the
    // target, and the later one wins.
    for (int i = 1; i <= top && !callbackIndex; ++i) {
        if (lua_isfunction(L, i)) {
            callbackIndex = i;
        } else if (lua_istable(L, i)) {
            lua_getfield(L, i, "target");
            if (!lua_isnil(L, -1)) search.target = LuaValues::luaToText(L, -1);
            lua_getfield(L, i, "address");
            if (!lua_isnil(L, -1)) search.address = LuaValues::luaToText(L, -1);
            lua_getfield(L, i, "timeout");
            if (lua_isnumber(L, -1)) search.timeout = lua_tonumber(L, -1);
            lua_getfield(L, i, "mx");
            if (lua_isnumber(L, -1)) search.mx = static_cast<int>(lua_tonumber(L, -1));
            lua_pop(L, 4);
        } else if (lua_type(L, i) == LUA_TSTRING) {
            search.target = lua_tostring(L, i);
        }
    }
    // A CR or LF would end the HOST or ST line inside the datagram and start a new header line.
    if (search.target.find_first_of("\r\n") != std::string::npos || search.address.find_first_of("\r\n") != std::string::npos)
        throw Poco::InvalidArgumentException("a search target is one line");
    if (callbackIndex) {
        runWithCallback(L, callbackIndex, HttpCallbackArgs::Kind::Responders,
                        [search](HttpCallbackArgs& args, LibHost*, LibHttp*) { args.responders = Ssdp::discover(search); });
        return 0;
    }
    pushResponders(L, Ssdp::discover(search));
    return 1;
}

} // namespace

int openHttp(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"get", &luaEntry<&get>},
        {"post", &luaEntry<&post>},
        {"request", &luaEntry<&request>},
        {"decode", &luaEntry<&decode>},
        {"encode", &luaEntry<&encode>},
        {"urlencode", &luaEntry<&urlencode>},
        {"urlcomponentencode", &luaEntry<&urlcomponentencode>},
        {"urldecode", &luaEntry<&urldecode>},
        {"discover", &luaEntry<&discover>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    // With a null name, luaL_register fills the table on top of the stack instead of creating a
    // global. That table is the module's one return value.
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
