#pragma once
// AutoStart: the per-user entry that starts the program when the user logs in.
// Linux: an XDG autostart file ($XDG_CONFIG_HOME/autostart/quenlor.desktop, default ~/.config);
// Windows: the Run value of the user's registry.

#include <memory>
#include <string>

namespace Quenlor::Platform {

class AutoStart {
public:
    virtual ~AutoStart();
    // Writes the entry for programFile when enabled, removes it otherwise. Throws
    // Poco::FileException when the entry cannot be written or removed.
    virtual void update(bool enabled, const std::string& programFile) = 0;
    // Where the entry lives (for messages and tests).
    virtual std::string location() const = 0;

    // The implementation for the running system; configFolder replaces the user's configuration
    // folder when given.
    static std::unique_ptr<AutoStart> create(const std::string& configFolder = std::string());
};

} // namespace Quenlor::Platform
