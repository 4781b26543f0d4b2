#include "MainApplication.h"

#include <exception>

int main(int argc, char** argv) {
    std::set_terminate([] { std::_Exit(70); });
    Quenlor::MainApplication app;
    return app.run(argc, argv);
}
