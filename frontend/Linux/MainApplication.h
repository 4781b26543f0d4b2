#pragma once
// MainApplication: the server program on Linux. Options, the single interactive instance, the engine,
// and the interactive host that runs the server until SIGINT or SIGTERM.

#include "Server/Engine.h"
#include "platform/InstanceLock.h"

#include <Poco/Util/ServerApplication.h>

#include <memory>

namespace Quenlor {

class MainApplication : public Poco::Util::ServerApplication {
public:
    MainApplication();
    ~MainApplication() override;

protected:
    void defineOptions(Poco::Util::OptionSet& options) override;
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    int main(const std::vector<std::string>& args) override;

private:
    void handleVersion(const std::string& name, const std::string& value);
    void handleHelp(const std::string& name, const std::string& value);
    void handleStartService(const std::string& name, const std::string& value);
    void handleStopService(const std::string& name, const std::string& value);
    void serviceCommand(bool start);
    void message(const std::string& text);

    bool _stop = false;
    int _exitCode = 0;
    Engine _engine;
    std::unique_ptr<Platform::InstanceLock> _instanceLock;
};

} // namespace Quenlor
