// The socket library: socket.new makes a "Socket", a TCP (or UDP) client whose connecting, reading and
// writing happen on the instance's socket thread; a script never waits for the network. What happens
// on the socket reaches the script through its callbacks, on the instance's event loop, in order:
//
//   local s = libs.socket.new("tcp")
//   s:ondata(function(data) ... end)          -- data as a string; s:ondata(f, "buffer") gives Buffers
//   s:onconnect(function() s:write("hello\n") end)
//   s:onclose(function() ... end)             -- after onconnect, once, whoever closed it
//   s:onerror(function(message) ... end)      -- connect failures and broken connections
//   s:connect("192.168.1.20", 4998, 3000)     -- host, port, timeout in ms (10000 by default)

#include "Libs/Libraries.h"
#include "Libs/LibContext.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaUserdata.h"
#include "Libs/buffer/ByteBuffer.h"
#include "Libs/socket/LibSocket.h"

#include <Poco/Exception.h>

#include <memory>
#include <string>

namespace Quenlor {

namespace {

// The native object of a "Socket": its channel in the instance's socket state. The state may be gone
// before the object (the instance ended): then the channel was closed with it.
struct SocketHandle {
    static constexpr const char* luaTypeName = "Socket";

    SocketHandle(std::weak_ptr<LibContext> context, std::shared_ptr<SocketChannel> channel)
        : context(std::move(context)), channel(std::move(channel)) {}
    ~SocketHandle() {
        if (auto owner = context.lock()) owner->libs().socket().abandon(channel);
    }

    std::weak_ptr<LibContext> context;
    std::shared_ptr<SocketChannel> channel;
};

using Userdata = LuaUserdata<SocketHandle>;

int pushText(lua_State* L, const CallbackArgs& args) {
    const auto* socketArgs = dynamic_cast<const SocketArgs*>(&args);
    if (!socketArgs) return 0;
    lua_pushlstring(L, socketArgs->text.data(), socketArgs->text.size());
    return 1;
}

int pushBuffer(lua_State* L, const CallbackArgs& args) {
    const auto* socketArgs = dynamic_cast<const SocketArgs*>(&args);
    if (!socketArgs) return 0;
    ByteBuffer::push(L, std::make_unique<ByteBuffer>(socketArgs->text));
    return 1;
}

// new([kind]): a socket of kind "tcp" (the default) or "udp".
int newSocket(lua_State* L) {
    const std::string kind = luaL_optstring(L, 1, "tcp");
    if (kind != "tcp" && kind != "udp") luaL_argerror(L, 1, "socket kind must be \"tcp\" or \"udp\"");
    const auto context = LibContext::fromState(L);
    auto channel = context->libs().socket().create(kind == "udp" ? SocketChannel::Kind::Udp : SocketChannel::Kind::Tcp);
    Userdata::push(L, std::make_unique<SocketHandle>(context, std::move(channel)));
    return 1;
}

// Sets (or with nil, removes) the callback of an event; returns the socket.
int setCallback(lua_State* L, SocketChannel::Event event, LuaCallback::ArgumentPusher pusher) {
    SocketHandle& handle = Userdata::check(L, 1);
    const auto context = LibContext::fromState(L);
    if (!lua_isnil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    std::shared_ptr<LuaCallback> callback;
    if (!lua_isnil(L, 2)) {
        lua_pushvalue(L, 2);
        callback = LuaCallback::fromTop(L, pusher, *context);
    }
    context->libs().socket().setCallback(handle.channel, event, std::move(callback));
    lua_pushvalue(L, 1);
    return 1;
}

int onConnect(lua_State* L) { return setCallback(L, SocketChannel::Event::Connect, nullptr); }
int onClose(lua_State* L) { return setCallback(L, SocketChannel::Event::Close, nullptr); }
int onError(lua_State* L) { return setCallback(L, SocketChannel::Event::Error, &pushText); }

// ondata(function [, "buffer"]): each arriving chunk (each datagram for UDP) as a string, or as a Buffer.
int onData(lua_State* L) {
    LuaCallback::ArgumentPusher pusher = &pushText;
    if (!lua_isnoneornil(L, 3)) {
        const std::string form = luaL_checkstring(L, 3);
        if (form == "buffer")
            pusher = &pushBuffer;
        else if (form != "string")
            luaL_argerror(L, 3, "data form must be \"string\" or \"buffer\"");
        lua_settop(L, 2);
    }
    return setCallback(L, SocketChannel::Event::Data, pusher);
}

// connect(host, port [, timeout]): starts connecting and returns the socket; onconnect or onerror tells how it went.
int connect(lua_State* L) {
    SocketHandle& handle = Userdata::check(L, 1);
    const std::string host = luaL_checkstring(L, 2);
    const lua_Integer port = luaL_checkinteger(L, 3);
    if (port < 1 || port > 65535) luaL_argerror(L, 3, "port must be 1 to 65535");
    const lua_Integer timeout = luaL_optinteger(L, 4, LibSocket::defaultConnectTimeoutMs);
    if (host.empty()) luaL_argerror(L, 2, "host must not be empty");
    const auto context = LibContext::fromState(L);
    context->libs().socket().connect(handle.channel, host, static_cast<unsigned short>(port), static_cast<long>(timeout));
    lua_pushvalue(L, 1);
    return 1;
}

// write(data, ...): strings and Buffers, queued in order; returns the number of bytes queued. Writes
// made while the socket is still connecting go out once it is connected.
int write(lua_State* L) {
    SocketHandle& handle = Userdata::check(L, 1);
    std::string bytes;
    const int top = lua_gettop(L);
    for (int i = 2; i <= top; ++i) {
        if (ByteBuffer* buffer = ByteBuffer::test(L, i)) {
            bytes += buffer->bytes();
        } else {
            std::size_t length = 0;
            const char* text = luaL_checklstring(L, i, &length);
            bytes.append(text, length);
        }
    }
    const auto context = LibContext::fromState(L);
    const auto size = bytes.size();
    context->libs().socket().write(handle.channel, std::move(bytes));
    lua_pushinteger(L, static_cast<lua_Integer>(size));
    return 1;
}

int close(lua_State* L) {
    SocketHandle& handle = Userdata::check(L, 1);
    const auto context = LibContext::fromState(L);
    context->libs().socket().close(handle.channel);
    return 0;
}

int connected(lua_State* L) {
    SocketHandle& handle = Userdata::check(L, 1);
    const auto context = LibContext::fromState(L);
    lua_pushboolean(L, context->libs().socket().connected(handle.channel));
    return 1;
}

} // namespace

int openSocket(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"connect", &luaEntry<&connect>},
        {"onconnect", &luaEntry<&onConnect>},
        {"write", &luaEntry<&write>},
        {"ondata", &luaEntry<&onData>},
        {"onclose", &luaEntry<&onClose>},
        {"onerror", &luaEntry<&onError>},
        {"close", &luaEntry<&close>},
        {"connected", &luaEntry<&connected>},
        {nullptr, nullptr},
    };
    static const luaL_Reg functions[] = {
        {"new", &luaEntry<&newSocket>},
        {nullptr, nullptr},
    };
    Userdata::registerType(L, methods);
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
