#pragma once
// LoaderOutput: receives the loader's results. The base counts; ConsoleLoaderOutput also prints.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Quenlor {

class LoaderOutput {
public:
    enum Kind { LOADED = 0, FAILED = 1, SKIPPED = 2, UPDATED = 3 };
    struct Error {
        std::string name;
        std::string message;
        std::string detail;
    };

    virtual ~LoaderOutput();
    virtual void report(const std::string& name, int kind);
    virtual void summary();

    // A failure that the remote's "test" file expected counts as loaded.
    void failed(const std::string& name, const std::string& message, const std::string& detail, bool expected);
    void loaded(const std::string& name, bool expectedFailure);
    void skipped(const std::string& name);
    void updated(const std::string& name);

    int32_t loadedCount = 0;
    int32_t failedCount = 0;
    int32_t skippedCount = 0;
    int32_t updatedCount = 0;
    std::vector<Error> errors;
};

class ConsoleLoaderOutput : public LoaderOutput {
public:
    explicit ConsoleLoaderOutput(std::ostream& out);
    ConsoleLoaderOutput();
    void report(const std::string& name, int kind) override;
    void summary() override;

private:
    std::ostream& _out;
};

} // namespace Quenlor
