/*
 * Maps icon names to the one-byte codes clients use, and back. The code of a name is its position
 * in one fixed table, and code builds a reverse hash map from that table once, on first use.
 */
#include "Remotes/IconNames.h"

#include <unordered_map>

namespace Quenlor {

// The position of each name is its code, so entries must not be reordered or removed: "left" is 0
// and "play" is 4.
const std::vector<std::string>& IconNames::names() {
    static const std::vector<std::string> table{
        "left",       "right",       "up",         "down",       "play",      "pause",     "stop",       "next",
        "previous",   "ff",          "rwd",        "record",     "vup",       "vdown",     "vmute",      "back",
        "backspace",  "fullscreen",  "home",       "camera",     "list",      "select",    "arrowup",    "more",
        "refresh",    "noicon",      "file",       "folder",     "computer",  "favorite",  "playpause",  "rotateleft",
        "rotateright", "zoomin",     "zoomout",    "folderopen", "docclose",  "docleft",   "docright",   "zoomnormal",
        "window",     "docnew",      "docswitch",  "search",     "web",       "windows",   "thumbsup",   "thumbsdown",
        "power",      "on",          "off",        "mic",        "config",    "unlock",    "eject",      "lock",
        "flash",      "sd",          "hd",         "arrowdown",  "arrowleft", "arrowright", "repeat",    "shuffle"};
    return table;
}

uint8_t IconNames::code(const std::string& name) {
    // Built once from names(); emplace keeps the first code should a name ever appear twice.
    static const std::unordered_map<std::string, uint8_t> byName = [] {
        std::unordered_map<std::string, uint8_t> map;
        const auto& all = names();
        for (std::size_t i = 0; i < all.size(); ++i) map.emplace(all[i], static_cast<uint8_t>(i));
        return map;
    }();
    const auto it = byName.find(name);
    // Lookup is exact: "play" gives 4, while "Play" or " play" give NO_ICON.
    return it == byName.end() ? NO_ICON : it->second;
}

} // namespace Quenlor
