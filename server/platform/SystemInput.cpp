/*
 * Defines the input sink's destructor and a record's text form, which prints the keyboard fields
 * or the mouse fields by kind.
 */
#include "platform/SystemInput.h"

namespace Quenlor::Platform {

SystemInput::~SystemInput() = default;

std::string InputRecord::toString() const {
    if (kind == Kind::Keyboard)
        return "key vk=" + std::to_string(vk) + " scan=" + std::to_string(scan) + " flags=" + std::to_string(flags);
    // Any record not marked Keyboard prints as a mouse record.
    return "mouse dx=" + std::to_string(dx) + " dy=" + std::to_string(dy) + " data=" + std::to_string(mouseData) +
           " flags=" + std::to_string(flags);
}

} // namespace Quenlor::Platform
