#pragma once
// The icon names clients know, by code: used by the "icon" attribute of layouts and by the
// "@icon" documentation tag of scripts.

#include "Protocol/Codes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quenlor {

class IconNames {
public:
    static constexpr uint8_t NO_ICON = UnknownCode;

    // The code of an icon name (exact, case-sensitive); NO_ICON for any other text.
    static uint8_t code(const std::string& name);
    // The 64 names in code order.
    static const std::vector<std::string>& names();
};

} // namespace Quenlor
