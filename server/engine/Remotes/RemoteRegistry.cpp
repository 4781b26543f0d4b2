#include "Remotes/RemoteRegistry.h"

namespace Quenlor {

RemoteRegistry::RemoteRegistry(Server& server) : _server(server) {}

RemoteRegistry::~RemoteRegistry() = default;

void RemoteRegistry::clear() {}

} // namespace Quenlor
