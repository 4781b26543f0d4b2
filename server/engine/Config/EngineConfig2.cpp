/*
 * Builds the engine's defaults tree in the constructor and reads typed settings from current
 * through the base class's dotted-key getters. The constructor ends by copying the built defaults
 * into current, so every getter returns a default before any load. The connect section holds one
 * settings value per name. Each accessor copies the whole connect object, changes one member and
 * writes it back with set.
 */
#include "Config/EngineConfig2.h"

#include <Poco/UTF8String.h>

namespace Quenlor {

EngineConfig2::EngineConfig2() {
    Json::Value& d = defaultsTree();
    // Replaces whatever tree the base class constructed.
    d = Json::Value(Json::objectValue);

    Json::Value& general = d["general"];
    general["auto-start"] = true;
    general["welcome"] = true;
    general["notifications"] = true;
    general["icon"] = true;

    Json::Value& updates = d["updates"];
    updates["auto-check"] = true;
    // Stored as a 64-bit integer, the same type that setUpdateTime writes.
    updates["last-check"] = Json::Int64(0);
    updates["ignore"] = -1;
    updates["response"] = "";
    updates["notify"] = false;
    updates["url"] = "";

    d["connect"] = Json::Value(Json::objectValue);

    Json::Value& loader = d["loader"];
    loader["watch"] = true;
    loader["disabled"] = Json::Value(Json::arrayValue);
    loader["custom"] = "";
    loader["paths"] = Json::Value(Json::arrayValue);

    Json::Value& interfaces = d["interfaces"];
    interfaces["tcp"]["enable"] = true;
    interfaces["tcp"]["port"] = 9512;
    interfaces["udp"]["enable"] = true;
    interfaces["udp"]["port"] = 9512;
    interfaces["http"]["enable"] = true;
    interfaces["http"]["port"] = 9510;
    interfaces["bt"]["enable"] = true;
    interfaces["ad"]["enable"] = true;
    interfaces["ad"]["port"] = 9511;
    interfaces["ad"]["mac"] = "";
    interfaces["web"]["enable"] = true;

    Json::Value& security = d["security"];
    security["mode"] = "none";
    // Empty passwords count as unset. load skips them, save writes none of them, and toText shows
    // "" for them rather than the placeholder.
    security["password"] = "";
    security["encryption"] = false;
    // The one default user has a username, so restorePlaceholders matches it by name and not by
    // position.
    Json::Value admin(Json::objectValue);
    admin["username"] = "admin";
    admin["password"] = "";
    security["users"] = Json::Value(Json::arrayValue);
    security["users"].append(admin);

    Json::Value& log = d["log"];
    log["enable"] = true;
    log["trace"] = false;
    log["dumps"] = true;
    log["path"] = "";

    Json::Value& manager = d["manager"];
    manager["enable"] = true;
    manager["remote"] = true;
    manager["web"] = true;
    manager["login"] = false;
    manager["username"] = "admin";
    manager["password"] = "";
    manager["path"] = "";

    Json::Value& advanced = d["advanced"];
    advanced["driver"] = true;
    advanced["debug"] = false;
    advanced["workers"] = 3;
    advanced["lan-ip"] = "";
    advanced["wan-url"] = "";
    // The agent link between the service and the tray process: its loopback port, and the users
    // besides the service's own (and root) whose tray may run the service's remotes.
    advanced["agent-port"] = 9595;
    advanced["agent-users"] = Json::Value(Json::arrayValue);

    // The base class left current empty; this makes it equal to the defaults just built.
    resetToDefaults();
}

std::string EngineConfig2::securityPassword() const { return getString("security.password"); }

// Elements that are not objects are skipped. A missing or non-string username or password becomes
// an empty string, and the array order is kept.
std::vector<std::pair<std::string, std::string>> EngineConfig2::users() const {
    std::vector<std::pair<std::string, std::string>> out;
    Json::Value list = get("security.users");
    if (!list.isArray()) return out;
    for (const auto& e : list) {
        if (!e.isObject()) continue;
        const Json::Value& u = e["username"];
        const Json::Value& p = e["password"];
        out.emplace_back(u.isString() ? u.asString() : std::string(), p.isString() ? p.asString() : std::string());
    }
    return out;
}

// Matches case-insensitively, so "Users" gives SECURITY_USERS. Any other text, empty included,
// gives SECURITY_NONE.
int EngineConfig2::securityModeFromText(const std::string& text) {
    if (Poco::UTF8::icompare(text, std::string("anonymous")) == 0) return SECURITY_ANONYMOUS;
    if (Poco::UTF8::icompare(text, std::string("users")) == 0) return SECURITY_USERS;
    return SECURITY_NONE;
}

int EngineConfig2::securityMode() const { return securityModeFromText(getString("security.mode")); }

bool EngineConfig2::securityEncryption() const { return getBool("security.encryption"); }

std::string EngineConfig2::discoveryMac() const { return getString("interfaces.ad.mac"); }

// A missing or non-boolean, non-numeric value counts as enabled.
bool EngineConfig2::webClientEnabled() const { return getBool("interfaces.web.enable", true); }

std::string EngineConfig2::managerUsername() const { return getString("manager.username"); }

std::string EngineConfig2::managerPassword() const { return getString("manager.password"); }

std::string EngineConfig2::managerPath() const { return getString("manager.path"); }

std::string EngineConfig2::lanAddress() const { return getString("advanced.lan-ip"); }

std::string EngineConfig2::wanUrl() const { return getString("advanced.wan-url"); }

std::string EngineConfig2::updatesUrl() const { return getString("updates.url"); }

void EngineConfig2::setUpdateTime(int64_t timestamp) { set("updates.last-check", Json::Int64(timestamp)); }

// "pending" is absent from the defaults, so set creates it and every save writes it.
void EngineConfig2::setUpdatePending(bool pending) { set("updates.pending", pending); }

Json::Value EngineConfig2::lastUpdateResponse() const { return get("updates.response"); }

Json::Value EngineConfig2::connectSettings(const std::string& name) const {
    Json::Value connect = get("connect");
    // An unknown name, or a connect section that is not an object, yields null.
    if (!connect.isObject() || !connect.isMember(name)) return Json::Value();
    return connect[name];
}

void EngineConfig2::setConnectSettings(const std::string& name, const Json::Value& value) {
    Json::Value connect = get("connect");
    // A connect value that is not an object is replaced by an empty object before the name is
    // added.
    if (!connect.isObject()) connect = Json::Value(Json::objectValue);
    connect[name] = value;
    set("connect", connect);
}

void EngineConfig2::removeConnectSettings(const std::string& name) {
    Json::Value connect = get("connect");
    // When the section is missing or not an object, nothing is removed or written.
    if (!connect.isObject()) return;
    connect.removeMember(name);
    set("connect", connect);
}

} // namespace Quenlor
