#pragma once
// LuaInstance: a running scripted remote, one Lua state loaded with the remote's script. Every
// operation runs on the agent's event-loop thread.

#include "Scripting/Instance.h"

#include <Poco/Logger.h>
#include <Poco/UUID.h>

#include <memory>
#include <string>

struct lua_State;

namespace Quenlor {

class ScriptHost;
class LibContext;
class RemoteAccess;

class LuaInstance : public Instance {
public:
    LuaInstance(ScriptHost& host, const Poco::UUID& instanceId, const std::string& remoteId, const std::string& scriptPath);
    ~LuaInstance() override;

    void create(const AgentTarget& target) override;
    void focus(const AgentTarget& target) override;
    void blur(const AgentTarget& target) override;
    void destroy(const AgentTarget& target) override;
    void run(const AgentTarget& target, const Action& action) override;
    void fire(const AgentTarget& target, const std::shared_ptr<Callback>& callback,
              const std::shared_ptr<CallbackArgs>& args) override;
    void cancel(const AgentTarget& target, const std::shared_ptr<Callback>& callback) override;

    // The Lua heap in kilobytes after the last action.
    int memoryKb() const { return _memoryKb; }
    lua_State* state() const { return _state; }

private:
    void setTarget(const AgentTarget& target);
    // Pushes events.<name> and returns true when it is not nil (otherwise pushes nothing).
    bool pushEvent(const char* name);
    void simpleEvent(const char* name, const char* what);
    // The action's extras as Lua values: "true"/"false" booleans, numbers in their shortest form,
    // other texts as strings. Returns how many it pushed.
    int pushExtras(const Action& action);
    void pushExtrasTable(const Action& action);
    // Calls a pre- or post-action event; true when the action may go on.
    bool actionEvent(const char* name, const Action& action);
    std::string errorText();
    void closeState();

    ScriptHost& _host;
    Poco::Logger& _logger;
    Poco::UUID _instanceId;
    std::string _remoteId;
    std::shared_ptr<RemoteAccess> _remote;
    lua_State* _state = nullptr;
    std::string _scriptPath;
    std::shared_ptr<LibContext> _context;   // the script's global "context" points at this member
    int _memoryKb = 0;
    bool _trace;   // the built-in input remote streams actions: no trace lines for it
};

} // namespace Quenlor
