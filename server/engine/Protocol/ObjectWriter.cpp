/*
 * Gives the abstract writer its out-of-line virtual destructor.
 */
#include "Protocol/ObjectWriter.h"

namespace Quenlor {

ObjectWriter::~ObjectWriter() = default;

} // namespace Quenlor
