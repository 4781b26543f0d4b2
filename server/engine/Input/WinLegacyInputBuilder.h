#pragma once
// WinLegacyInputBuilder: queues keyboard and mouse records of the system input API and hands them all
// to the system in one call per flush. No joystick or pen: those calls do nothing.

#include "Input/InputBuilder.h"
#include "platform/SystemInput.h"

#include <vector>

namespace Quenlor {

class WinLegacyInputBuilder : public InputBuilder {
public:
    explicit WinLegacyInputBuilder(std::shared_ptr<Platform::SystemInput> system);

    InputBuilder& keyDown(const std::string& name) override;
    InputBuilder& keyUp(const std::string& name) override;
    InputBuilder& keyPress(const std::string& name) override;
    InputBuilder& character(int c) override;
    InputBuilder& moveRaw(int dx, int dy) override;
    InputBuilder& moveTo(int x, int y) override;
    InputBuilder& buttonDown(const std::string& name) override;
    InputBuilder& buttonUp(const std::string& name) override;
    InputBuilder& vscroll(int amount) override;
    InputBuilder& hscroll(int amount) override;
    InputBuilder& dragBegin() override;
    InputBuilder& dragEnd() override;
    void flush() override;

    // What is queued now (tests).
    const std::vector<Platform::InputRecord>& queued() const { return _queue; }

    // The normalised absolute coordinate of pixel p on a screen extent pixels wide or high.
    static int normalise(int p, int extent);

private:
    InputBuilder& button(const std::string& name, bool down);

    std::vector<Platform::InputRecord> _queue;
};

} // namespace Quenlor
