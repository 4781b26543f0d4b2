#include "Scripting/Factory.h"

#include <utility>

namespace Quenlor {

// CoreFactory::createInstance and LuaFactory::createInstance live with the instances they create.

Factory::~Factory() = default;

std::shared_ptr<Instance> Factory::createInstance(ScriptHost&, const Poco::UUID&, const std::string&) {
    return nullptr;
}

LuaFactory::LuaFactory(std::string scriptPath) : _scriptPath(std::move(scriptPath)) {}

const std::string& LuaFactory::scriptPath() const { return _scriptPath; }

} // namespace Quenlor
