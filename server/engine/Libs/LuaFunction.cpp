#include "Libs/LuaFunction.h"

#include <Poco/Exception.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace Quenlor {

int runGuarded(lua_State* L, lua_CFunction body) {
    std::string message;
    try {
        return body(L);
    } catch (const Poco::Exception& e) {
        message = e.displayText();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (const char* text) {
        message = text ? text : "";
    } catch (...) {
        // LuaJIT raises its errors as foreign exceptions, which have no C++ exception object: let them go on.
        if (!std::current_exception()) throw;
        message = "caught (...)";
    }
    lua_pushlstring(L, message.data(), message.size());
    return -1;
}

} // namespace Quenlor
