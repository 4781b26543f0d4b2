#pragma once
// RemoteRegistry: every loaded remote by id.

namespace Quenlor {

class Server;

class RemoteRegistry {
public:
    explicit RemoteRegistry(Server& server);
    ~RemoteRegistry();
    void clear();

private:
    Server& _server;
};

} // namespace Quenlor
