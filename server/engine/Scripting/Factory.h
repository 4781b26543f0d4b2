#pragma once
// Factories create the running instances of a remote: a LuaFactory runs the remote's script, a
// CoreFactory serves remotes without one. The loader picks one per remote; the agent calls it.

#include <Poco/UUID.h>

#include <memory>
#include <string>

namespace Quenlor {

class Instance;
class ScriptHost;

class Factory {
public:
    virtual ~Factory();
    // The base creates nothing.
    virtual std::shared_ptr<Instance> createInstance(ScriptHost& host, const Poco::UUID& instanceId,
                                                     const std::string& remoteId);
};

class CoreFactory : public Factory {
public:
    std::shared_ptr<Instance> createInstance(ScriptHost& host, const Poco::UUID& instanceId,
                                             const std::string& remoteId) override;
};

class LuaFactory : public Factory {
public:
    explicit LuaFactory(std::string scriptPath);
    const std::string& scriptPath() const;
    std::shared_ptr<Instance> createInstance(ScriptHost& host, const Poco::UUID& instanceId,
                                             const std::string& remoteId) override;

private:
    std::string _scriptPath;
};

} // namespace Quenlor
