/*
 * Out-of-line destructors and instance(), which every handler's run goes through: a handler built
 * with a null instance throws there instead of dereferencing it.
 */
#include "Scripting/EventHandler.h"

#include <Poco/Exception.h>

namespace Quenlor {

Instance::~Instance() = default;

EventHandler::EventHandler(std::shared_ptr<Instance> instance, const AgentTarget& target)
    : _instance(std::move(instance)), _target(target) {}

EventHandler::~EventHandler() = default;

Instance& EventHandler::instance() const {
    if (!_instance) throw Poco::NullPointerException("event handler without instance");
    return *_instance;
}

} // namespace Quenlor
