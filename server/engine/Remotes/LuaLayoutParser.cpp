/*
 * Walks the Lua table on top of the stack with lua_next. String keys become layout or control
 * attributes through LayoutParser's parse methods, and nested tables become child controls. For
 * each child, parseControlAt recurses while lua_next has left the child table on top, so every
 * level finds its own table at lua_gettop. A depth counter starts at 1 for the table being parsed
 * and rises by one per nesting level, so a self-referencing table ends in an exception instead of
 * endless recursion.
 */
#include "Remotes/LuaLayoutParser.h"

#include "Libs/LuaValues.h"

#include <Poco/Exception.h>

namespace Quenlor {

LuaLayoutParser::LuaLayoutParser(lua_State* L, const std::string& baseFolder)
    : LayoutParser(baseFolder, "LuaLayoutParser"), _L(L) {}

void LuaLayoutParser::parseLayout(Layout& layout) {
    // An absolute index, so the key and value that lua_next pushes do not move the table's
    // position.
    const int table = lua_gettop(_L);
    if (!lua_istable(_L, table)) return;
    // At most two slots above the table are used here: the "default" field, or a key with its
    // value.
    luaL_checkstack(_L, 4, "layout table");

    // The root first, so that layout attributes that reach into it ("scroll") find it whatever
    // order the table is walked in.
    lua_getfield(_L, table, "default");
    if (!lua_isnil(_L, -1)) {
        Control& root = layout.root.mutate();
        // The root is reset before parsing, so attributes from an earlier layout do not survive
        // into the new one.
        root = Control();
        parseControlAt(root, 1);
    }
    lua_pop(_L, 1);

    lua_pushnil(_L);
    while (lua_next(_L, table) != 0) {
        // luaToText never converts in place, so the key stays usable for lua_next.
        const std::string key = LuaValues::luaToText(_L, -2);
        // Only a string key "default" is skipped. A number key whose text happens to be "default"
        // still goes to parseLayoutAttribute.
        if (!(lua_type(_L, -2) == LUA_TSTRING && key == "default"))
            parseLayoutAttribute(layout, key, LuaValues::luaToText(_L, -1));
        lua_pop(_L, 1);
    }
}

void LuaLayoutParser::parseControl(Control& control) { parseControlAt(control, 1); }

void LuaLayoutParser::parseChildren(Control& control) { parseChildrenAt(control, 1); }

void LuaLayoutParser::parseControlAt(Control& control, int depth) {
    const int table = lua_gettop(_L);
    if (!lua_istable(_L, table)) return;
    // The root is depth 1, so the 201st nested level throws.
    if (depth > MAX_DEPTH) throw Poco::InvalidArgumentException("layout table nested too deeply");
    luaL_checkstack(_L, 4, "layout table");

    lua_pushnil(_L);
    while (lua_next(_L, table) != 0) {
        const int keyType = lua_type(_L, -2);
        if (keyType == LUA_TSTRING) {
            const std::string key = LuaValues::luaToText(_L, -2);
            if (key == "children")
                parseChildrenAt(control, depth + 1);
            else
                parseControlAttribute(control, key, LuaValues::luaToText(_L, -1));
        } else if (keyType == LUA_TNUMBER && lua_istable(_L, -1)) {
            // Number keys that hold tables add children in iteration order, after any children
            // already in the list.
            auto& children = control.children.mutate();
            children.emplace_back();
            // Filled in place: the list does not change while the child is being filled.
            parseControlAt(children.back(), depth + 1);
        }
        lua_pop(_L, 1);
    }
    // A control with no "id" attribute gets a generated one, so every parsed control has an id.
    if (!control.id.has()) control.id.set(makeId("lua"));
}

void LuaLayoutParser::parseChildrenAt(Control& control, int depth) {
    const int table = lua_gettop(_L);
    if (!lua_istable(_L, table)) return;
    if (depth > MAX_DEPTH) throw Poco::InvalidArgumentException("layout table nested too deeply");
    luaL_checkstack(_L, 4, "layout table");

    auto& children = control.children.mutate();
    // The table replaces the children; it does not append to them.
    children.clear();
    lua_pushnil(_L);
    while (lua_next(_L, table) != 0) {
        // Non-table values are skipped without error.
        if (lua_istable(_L, -1)) {
            children.emplace_back();
            parseControlAt(children.back(), depth + 1);
        }
        lua_pop(_L, 1);
    }
}

} // namespace Quenlor
