/*
 * Builds the log table: trace, info, warn and error each write their single string argument to the
 * instance's script logger at their own priority.
 */
#include "Libs/LibContext.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/log/LibLog.h"

#include <Poco/Message.h>

#include <string>

namespace Quenlor {

namespace {

template <Poco::Message::Priority priority>
int write(lua_State* L) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const auto context = LibContext::fromState(L);
    Poco::Logger& logger = context->libs().log().scriptLogger();
    // Poco priorities grow as severity falls, so the message is built only when the logger's level
    // admits it; the length keeps embedded zero bytes.
    if (logger.getLevel() >= priority) logger.log(Poco::Message(logger.name(), std::string(text, length), priority));
    return 0;
}

} // namespace

int openLog(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"trace", &luaEntry<&write<Poco::Message::PRIO_TRACE>>},
        {"info", &luaEntry<&write<Poco::Message::PRIO_INFORMATION>>},
        {"warn", &luaEntry<&write<Poco::Message::PRIO_WARNING>>},
        {"error", &luaEntry<&write<Poco::Message::PRIO_ERROR>>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
