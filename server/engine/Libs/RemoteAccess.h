#pragma once
// RemoteAccess: the remote an instance runs, as its libraries see it: its id, its settings store and
// the layout rules that turn the Lua tables of updates into controls. The remotes room implements it.

#include "Protocol/Packet.h"

#include <string>

struct lua_State;

namespace Quenlor {

class RemoteAccess {
public:
    virtual ~RemoteAccess();

    virtual std::string id() const = 0;

    // The stored value of key, or fallback; the settings file is read again first, so edits made
    // outside the server show.
    virtual std::string setting(const std::string& key, const std::string& fallback) = 0;
    // Stores the value and rewrites the whole settings file (read again first, so edits made
    // outside the server meanwhile are kept).
    virtual void setSetting(const std::string& key, const std::string& value) = 0;

    // The table on top of the stack (left there) as one control; image paths are relative to the
    // remote's folder.
    virtual Control readControl(lua_State* L) = 0;
    // A control with only id and one property set, by the attribute rules of layouts.
    virtual Control propertyControl(const std::string& id, const std::string& property, const std::string& value) = 0;
};

} // namespace Quenlor
