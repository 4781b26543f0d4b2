#pragma once
// LuaLayoutParser: builds a Layout (or a control tree) from the Lua table on top of a state's
// stack: the layout a script's events.preload returns and the updates scripts push.

#include "Remotes/LayoutParser.h"

#include <lua.hpp>

#include <string>

namespace Quenlor {

class LuaLayoutParser : public LayoutParser {
public:
    // Tables nested deeper than this are refused (a table that contains itself would never end).
    static constexpr int MAX_DEPTH = 200;

    LuaLayoutParser(lua_State* L, const std::string& baseFolder);

    // The table on top of the stack (left there): "default" is the root control, every other key
    // a layout attribute. Anything but a table changes nothing.
    void parseLayout(Layout& layout);
    // The table on top of the stack as one control: string keys are attributes ("children" a list
    // of child tables), number keys holding tables are children.
    void parseControl(Control& control);
    // The table on top of the stack replaces the control's children, one per table value.
    void parseChildren(Control& control);

private:
    void parseControlAt(Control& control, int depth);
    void parseChildrenAt(Control& control, int depth);

    lua_State* _L;
};

} // namespace Quenlor
