#pragma once
// Remote: one loaded remote folder, shared between the registry, the agent and the web manager.

#include "Protocol/Packet.h"
#include "Remotes/RemoteSettings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Quenlor {

class Factory;

struct RemoteMeta {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string friendly;
    std::string url;
    std::string platform;
    bool enabled = true;
    bool hidden = false;
    int32_t version = 1;
    std::string remote;     // script file, resolved to its full path
    std::string layout;     // layout file, resolved to its full path
    std::string icon;       // icon file, resolved to its full path
    std::string settings;   // settings file, resolved to its full path
    bool privateInstances = true;   // false when meta.instance is "single"
    bool manualStart = true;        // false when meta.start is "auto" or "automatic"
};

struct Remote {
    std::string id;
    std::string metaPath;
    RemoteMeta meta;
    RemoteInfo info;        // as synchronised to clients
    Layout layout;
    RemoteSettings settings;
    std::shared_ptr<Factory> factory;   // creates its instances
};

using RemotePtr = std::shared_ptr<Remote>;

} // namespace Quenlor
