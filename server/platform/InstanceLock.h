#pragma once
// InstanceLock: the single interactive instance per data folder, held for the life of the process.

#include <memory>
#include <string>

namespace Quenlor::Platform {

class InstanceLock {
public:
    virtual ~InstanceLock();
    // The lock of folder, or null when another process holds it.
    static std::unique_ptr<InstanceLock> acquire(const std::string& folder);
};

} // namespace Quenlor::Platform
