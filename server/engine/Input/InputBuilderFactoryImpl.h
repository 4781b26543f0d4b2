#pragma once
// InputBuilderFactoryImpl: chooses and holds the input builder shared by the libraries.

namespace Quenlor {

class InputBuilderFactoryImpl {
public:
    InputBuilderFactoryImpl();
    ~InputBuilderFactoryImpl();
};

} // namespace Quenlor
