#include "Libs/LibInput.h"

#include "Input/InputBuilder.h"
#include "Input/InputBuilderFactoryImpl.h"
#include "Libs/LibContext.h"
#include "Libs/LibHost.h"

#include <Poco/Exception.h>

namespace Quenlor {

LibInput::LibInput(LibHost* host) : LibObject(host) {}

LibInput::~LibInput() {
    if (!_held || !_host) return;
    try {
        if (auto factory = _host->inputFactory()) factory->releaseHeld();
    } catch (const std::exception& e) {
        _logger.warning(std::string("could not release held input: ") + e.what());
    }
}

std::shared_ptr<InputBuilder> LibInput::builder(LibContext& context) {
    LibHost* host = context.host();
    std::shared_ptr<InputBuilderFactoryImpl> factory = host ? host->inputFactory() : nullptr;
    if (!factory) throw Poco::NullPointerException();
    std::shared_ptr<InputBuilder> builder = factory->builder();
    if (!builder) throw Poco::Exception("No input builder available");
    return builder;
}

std::string nameArgument(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

} // namespace Quenlor
