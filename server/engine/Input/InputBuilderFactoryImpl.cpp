#include "Input/InputBuilderFactoryImpl.h"

namespace Quenlor {

InputBuilderFactoryImpl::InputBuilderFactoryImpl() = default;

InputBuilderFactoryImpl::~InputBuilderFactoryImpl() = default;

void InputBuilderFactoryImpl::status(Json::Value& report) const {
    // No input builder is part of this build yet: scripts cannot inject input.
    report["input"]["available"] = false;
    report["input"]["mode"] = "None (input injection not built yet)";
}

} // namespace Quenlor
