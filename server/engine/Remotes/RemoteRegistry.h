#pragma once
// RemoteRegistry: every loaded remote by id, with the list, hash and layout queries clients and the
// web manager ask. Loader threads write while connection, router and event-loop threads read: a
// reader-writer lock guards the map.

#include "Protocol/Packet.h"
#include "Remotes/Remote.h"

#include <Poco/Mutex.h>
#include <Poco/RWLock.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

namespace Quenlor {

class RemoteRegistry {
public:
    RemoteRegistry();
    ~RemoteRegistry();

    // Inserts under the remote's id, replacing an entry with that id. A registered remote is not
    // changed in place: a changed remote is put again.
    void put(const RemotePtr& remote);
    RemotePtr get(const std::string& id) const;
    bool contains(const std::string& id) const;
    void clear();
    std::vector<RemotePtr> all() const;   // in id order

    // The enabled remotes' infos sorted by Name (equal names keep id order) with the list hash.
    RemoteList remoteList() const;
    // The list hash and every enabled remote's layout hash combined.
    int32_t hash() const;
    // Layout hash of an enabled remote; throws "unknown or missing remote: <id>" or "remote is disabled".
    int32_t layoutHash(const std::string& id) const;
    // A copy of the layout with Hash set.
    Layout layout(const std::string& id) const;
    // Stubs (ID and Hash of the stub itself) for every enabled remote the client lacks or has stale.
    std::vector<Layout> changedLayouts(const std::vector<Layout>& known) const;
    // The web manager's description of every registered remote, in id order.
    Json::Value describeRemotes() const;

    static bool checkId(const std::string& id, std::string& message);
    // The hash of a layout as clients see it: computed with Hash absent.
    static int32_t layoutHashOf(const Layout& layout);

private:
    const Remote& enabled(const std::string& id) const;   // under the read lock
    static RemoteList listOf(const std::map<std::string, RemotePtr>& remotes);

    // The hashes clients ask for on every synchronisation, computed once per change of the map.
    struct Hashes {
        bool valid = false;
        RemoteList list;
        int32_t overall = 0;
        std::map<std::string, int32_t> layouts;   // enabled remotes only
    };
    const Hashes& hashes() const;   // under the read lock

    mutable Poco::RWLock _lock;
    std::map<std::string, RemotePtr> _remotes;
    mutable Poco::FastMutex _cacheMutex;
    mutable Hashes _cache;
};

} // namespace Quenlor
