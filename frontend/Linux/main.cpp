#include "MainApplication.h"

#include <csignal>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    std::set_terminate([] { std::_Exit(70); });
    // SIGINT, SIGQUIT and SIGTERM wait for the server's orderly stop, also when they arrive during
    // start-up: block them here, before any thread exists, so every thread inherits the mask and
    // the main thread takes them in waitForTerminationRequest().
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGQUIT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Quenlor::MainApplication app;
    return app.run(argc, argv);
}
