/*
 * Defines the out-of-line virtual destructor of the abstract key source.
 */
#include "Protocol/PacketKeys.h"

namespace Quenlor {

PacketKeys::~PacketKeys() = default;

} // namespace Quenlor
