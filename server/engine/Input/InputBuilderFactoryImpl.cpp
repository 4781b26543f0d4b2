#include "Input/InputBuilderFactoryImpl.h"

namespace Quenlor {

InputBuilderFactoryImpl::InputBuilderFactoryImpl() = default;

InputBuilderFactoryImpl::~InputBuilderFactoryImpl() = default;

} // namespace Quenlor
