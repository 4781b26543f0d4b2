#pragma once
// The log state of one instance: the logger scripts write to.

#include "Libs/Libs.h"

#include <Poco/Logger.h>

namespace Quenlor {

class LibLog : public LibObject {
public:
    explicit LibLog(LibHost* host);

    // "LibLog"
    Poco::Logger& scriptLogger() const { return _scriptLogger; }

private:
    Poco::Logger& _scriptLogger;
};

} // namespace Quenlor
