#pragma once
// What the input libraries (keyboard, mouse, joystick, digitizer) share: the process's input builder,
// fetched anew for every use, and the instance's note that it held keys or buttons, so they are
// released when the instance stops.

#include "Libs/Libs.h"

#include <lua.hpp>

#include <memory>
#include <string>

namespace Quenlor {

class InputBuilder;
class LibContext;

class LibInput : public LibObject {
public:
    explicit LibInput(LibHost* host);
    // Releases every key and button still held when this instance pressed any.
    ~LibInput() override;

    // The instance pressed something that may stay held.
    void noteHeld() { _held = true; }

    // The server's shared builder. Throws Poco::NullPointerException ("Null pointer") while the server
    // has no input factory, Poco::Exception "No input builder available" when the factory has no builder.
    static std::shared_ptr<InputBuilder> builder(LibContext& context);

private:
    bool _held = false;
};

// A name argument (numbers are taken as their decimal text).
std::string nameArgument(lua_State* L, int index);

} // namespace Quenlor
