#pragma once
// EngineConfig2: the server's settings with their defaults and typed accessors.

#include "Config/Config2.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quenlor {

class EngineConfig2 : public Config2 {
public:
    enum SecurityMode { SECURITY_NONE = 0, SECURITY_ANONYMOUS = 1, SECURITY_USERS = 2 };

    EngineConfig2();

    std::string securityPassword() const;
    // (user name, password) pairs of security.users; a non-array yields an empty list.
    std::vector<std::pair<std::string, std::string>> users() const;
    // security.mode as 0 none, 1 anonymous, 2 users; letter case ignored; unknown words count as none.
    int securityMode() const;
    bool securityEncryption() const;
    std::string discoveryMac() const;
    bool webClientEnabled() const;
    std::string managerUsername() const;
    std::string managerPassword() const;
    std::string managerPath() const;
    std::string lanAddress() const;          // advanced.lan-ip, empty when detection is wanted
    std::string wanUrl() const;              // advanced.wan-url, empty: never query
    std::string updatesUrl() const;          // updates.url, empty: never check
    void setUpdateTime(int64_t timestamp);
    void setUpdatePending(bool pending);
    Json::Value lastUpdateResponse() const;
    // Credentials of one online service (member of "connect"); null when absent.
    Json::Value connectSettings(const std::string& name) const;
    void setConnectSettings(const std::string& name, const Json::Value& value);
    void removeConnectSettings(const std::string& name);

    static int securityModeFromText(const std::string& text);
};

} // namespace Quenlor
