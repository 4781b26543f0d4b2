#pragma once
// InputBuilderFactoryImpl: chooses and holds the input builder shared by the libraries.

#include <json/json.h>

namespace Quenlor {

class InputBuilderFactoryImpl {
public:
    InputBuilderFactoryImpl();
    ~InputBuilderFactoryImpl();
    // Adds "input" to the status report.
    void status(Json::Value& report) const;
};

} // namespace Quenlor
