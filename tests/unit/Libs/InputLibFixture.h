#pragma once
// The library fixture on legacy input: a server whose input factory the test holds, with a recording
// system input behind it.

#include "LibFixture.h"

#include "Input/InputBuilderFactoryImpl.h"
#include "platform/fake/RecordingSystemInput.h"

#include <string>
#include <vector>

namespace Quenlor::Test {

using Platform::InputRecord;

// A server whose input factory the test sets (a stopped server has none).
class InputServer : public Server {
public:
    using Server::Server;
    std::shared_ptr<InputBuilderFactoryImpl> inputFactory() const override { return factory; }
    std::shared_ptr<InputBuilderFactoryImpl> factory;
};

inline std::string key(int vk, std::uint32_t flags) { return InputRecord::key(static_cast<std::uint16_t>(vk), 0, flags).toString(); }
inline std::string unicode(int unit, std::uint32_t flags) { return InputRecord::key(0, static_cast<std::uint16_t>(unit), flags).toString(); }
inline std::string mouse(int dx, int dy, int data, std::uint32_t flags) { return InputRecord::mouse(dx, dy, data, flags).toString(); }

class InputLib : public LibFixture {
protected:
    std::unique_ptr<Server> makeServer() override {
        auto made = std::make_unique<InputServer>(nullptr, config);
        config.set("advanced.driver", false);
        made->factory = std::make_shared<InputBuilderFactoryImpl>(config, system);
        inputServer = made.get();
        return made;
    }

    // Each flush's records as text, and forget them.
    std::vector<std::vector<std::string>> sends() {
        std::vector<std::vector<std::string>> out;
        for (const auto& send : system->sends()) {
            out.emplace_back();
            for (const auto& r : send) out.back().push_back(r.toString());
        }
        system->clear();
        return out;
    }

    std::shared_ptr<Platform::RecordingSystemInput> system = std::make_shared<Platform::RecordingSystemInput>(1920, 1080);
    InputServer* inputServer = nullptr;
};

using Send = std::vector<std::string>;

} // namespace Quenlor::Test
