/*
 * Holds the loaded remotes by id in a map guarded by a read/write lock. It also keeps a cache of
 * derived hashes, which has its own mutex. put and clear take the write lock and then invalidate
 * the cache. Readers take the read lock and then call hashes(), which rebuilds the cache lazily
 * under the cache mutex. Every call that reads the map while holding both locks takes the map lock
 * before the cache mutex, and the map stays unchanged for as long as a reader holds the read lock.
 */
#include "Remotes/RemoteRegistry.h"

#include "Remotes/RemoteId.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <sstream>

namespace Quenlor {

RemoteRegistry::RemoteRegistry() = default;

RemoteRegistry::~RemoteRegistry() = default;

void RemoteRegistry::put(const RemotePtr& remote) {
    // A null pointer is ignored. A remote with an id already present replaces the earlier one.
    if (!remote) return;
    Poco::ScopedWriteRWLock lock(_lock);
    _remotes[remote->id] = remote;
    Poco::FastMutex::ScopedLock cache(_cacheMutex);
    _cache.valid = false;
}

RemotePtr RemoteRegistry::get(const std::string& id) const {
    Poco::ScopedReadRWLock lock(_lock);
    auto it = _remotes.find(id);
    return it == _remotes.end() ? nullptr : it->second;
}

bool RemoteRegistry::contains(const std::string& id) const {
    Poco::ScopedReadRWLock lock(_lock);
    return _remotes.count(id) != 0;
}

void RemoteRegistry::clear() {
    Poco::ScopedWriteRWLock lock(_lock);
    _remotes.clear();
    Poco::FastMutex::ScopedLock cache(_cacheMutex);
    _cache.valid = false;
}

// Callers must already hold _lock, because this reads _remotes without taking it. The overall hash
// is 17*23 plus the list hash, then times 23 plus each enabled layout hash, taken in id order.
// With a list hash of 5 and one layout hash of 2, that is 396*23+2 = 9110, with unsigned
// wrap-around on overflow. Disabled remotes get no entry in layouts.
const RemoteRegistry::Hashes& RemoteRegistry::hashes() const {
    Poco::FastMutex::ScopedLock cache(_cacheMutex);
    if (_cache.valid) return _cache;
    Hashes h;
    h.list = listOf(_remotes);
    uint32_t overall = 17;
    overall = overall * 23u + static_cast<uint32_t>(h.list.hash.get());
    for (const auto& entry : _remotes) {
        if (!entry.second->meta.enabled) continue;
        const int32_t layoutHash = layoutHashOf(entry.second->layout);
        h.layouts[entry.first] = layoutHash;
        overall = overall * 23u + static_cast<uint32_t>(layoutHash);
    }
    h.overall = static_cast<int32_t>(overall);
    h.valid = true;
    _cache = std::move(h);
    return _cache;
}

std::vector<RemotePtr> RemoteRegistry::all() const {
    Poco::ScopedReadRWLock lock(_lock);
    std::vector<RemotePtr> out;
    out.reserve(_remotes.size());
    for (const auto& entry : _remotes) out.push_back(entry.second);
    return out;
}

// Only enabled remotes are listed, sorted by name. The sort is stable, so remotes with equal names
// keep their id order from the map. The list hash folds each info's content hash in that sorted
// order, starting from 17 and multiplying by 23 each step.
RemoteList RemoteRegistry::listOf(const std::map<std::string, RemotePtr>& remotes) {
    std::vector<RemoteInfo> infos;
    for (const auto& entry : remotes)
        if (entry.second->meta.enabled) infos.push_back(entry.second->info);
    std::stable_sort(infos.begin(), infos.end(),
                     [](const RemoteInfo& a, const RemoteInfo& b) { return a.name.get() < b.name.get(); });
    uint32_t h = 17;
    for (const auto& info : infos) h = h * 23u + static_cast<uint32_t>(info.contentHash());
    RemoteList list;
    list.hash.set(static_cast<int32_t>(h));
    list.remotes.set(std::move(infos));
    return list;
}

RemoteList RemoteRegistry::remoteList() const {
    Poco::ScopedReadRWLock lock(_lock);
    const Hashes& h = hashes();
    // The returned reference points into the shared cache, so the copy is made under the cache
    // mutex.
    Poco::FastMutex::ScopedLock cache(_cacheMutex);
    return h.list;
}

// The stored hash field is excluded, so the value depends only on the layout's content. It equals
// what layout() puts in the copy it returns.
int32_t RemoteRegistry::layoutHashOf(const Layout& layout) {
    if (!layout.hash.has()) return layout.contentHash();
    Layout copy = layout;
    copy.hash.clear();
    return copy.contentHash();
}

int32_t RemoteRegistry::hash() const {
    Poco::ScopedReadRWLock lock(_lock);
    const Hashes& h = hashes();
    Poco::FastMutex::ScopedLock cache(_cacheMutex);
    return h.overall;
}

// Callers must hold _lock. Throws NotFoundException for an unknown id and InvalidAccessException
// for a disabled remote.
const Remote& RemoteRegistry::enabled(const std::string& id) const {
    auto it = _remotes.find(id);
    if (it == _remotes.end()) throw Poco::NotFoundException("unknown or missing remote: " + id);
    if (!it->second->meta.enabled) throw Poco::InvalidAccessException("remote is disabled");
    return *it->second;
}

int32_t RemoteRegistry::layoutHash(const std::string& id) const {
    Poco::ScopedReadRWLock lock(_lock);
    // Called for its exception only: it makes sure that layouts.at finds the id.
    enabled(id);
    const Hashes& h = hashes();
    Poco::FastMutex::ScopedLock cache(_cacheMutex);
    return h.layouts.at(id);
}

Layout RemoteRegistry::layout(const std::string& id) const {
    Layout copy;
    {
        Poco::ScopedReadRWLock lock(_lock);
        copy = enabled(id).layout;
    }
    // Clearing first makes the recomputed hash match layoutHashOf, and so match layoutHash(id).
    copy.hash.clear();
    copy.hash.set(copy.contentHash());
    return copy;
}

std::vector<Layout> RemoteRegistry::changedLayouts(const std::vector<Layout>& known) const {
    // Layouts from the client without an id or a hash are ignored, so the registry treats them as
    // unknown.
    std::map<std::string, int32_t> clientHashes;
    for (const auto& l : known)
        if (l.id.has() && l.hash.has()) clientHashes[l.id.get()] = l.hash.get();
    std::vector<Layout> out;
    Poco::ScopedReadRWLock lock(_lock);
    std::map<std::string, int32_t> layouts;
    {
        const Hashes& cached = hashes();
        Poco::FastMutex::ScopedLock cache(_cacheMutex);
        layouts = cached.layouts;
    }
    // An entry is returned for each enabled remote whose layout the client did not list, or listed
    // with a different hash.
    for (const auto& [id, h] : layouts) {
        auto it = clientHashes.find(id);
        if (it != clientHashes.end() && it->second == h) continue;
        Layout stub;
        stub.id.set(id);
        stub.hash.set(stub.contentHash());
        out.push_back(std::move(stub));
    }
    return out;
}

Json::Value RemoteRegistry::describeRemotes() const {
    Json::Value out(Json::arrayValue);
    // all() takes a snapshot under the read lock, so the JSON is built without holding it.
    // Disabled remotes are included.
    for (const auto& remote : all()) {
        Json::Value r(Json::objectValue);
        r["id"] = remote->info.id.get();
        r["name"] = remote->info.name.get();
        r["author"] = remote->info.author.get();
        r["description"] = remote->info.description.get();
        r["hidden"] = remote->info.hidden.get();
        if (remote->info.icon.has() && !remote->info.icon.get().empty()) {
            std::ostringstream s;
            Poco::Base64Encoder encoder(s);
            // A line length of 0 keeps the Base64 icon on a single line without breaks.
            encoder.rdbuf()->setLineLength(0);
            encoder << remote->info.icon.get();
            // close() writes the final padded group. Without it, the string could be missing its
            // last characters.
            encoder.close();
            r["icon"] = s.str();
        }
        Json::Value settings(Json::arrayValue);
        for (const auto& [key, value] : remote->settings.entries()) {
            Json::Value kv(Json::objectValue);
            kv["key"] = key;
            kv["value"] = value;
            settings.append(kv);
        }
        r["settings"] = settings;
        out.append(r);
    }
    return out;
}

// Delegates to the free function in RemoteId, which gives the same result and message.
bool RemoteRegistry::checkId(const std::string& id, std::string& message) { return Quenlor::checkId(id, message); }

} // namespace Quenlor
