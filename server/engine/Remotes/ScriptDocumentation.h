#pragma once
// ScriptDocumentation: the documentation comments of a remote's script. A run of "--" lines with
// the tags @help (or @desc), @returns (@return), @param (@params) and @icon describes the action
// defined on the next line that is not a comment ("actions.<name> = ..." or "actions.<name>(...)").

#include "Protocol/Packet.h"

#include <string>
#include <vector>

namespace Quenlor {

class ScriptDocumentation {
public:
    // Sets help, returns, icon and parameters (Extras.Values as name and text) on the actions of the
    // list that the script documents; actions without comments stay as they are.
    static void apply(const std::string& script, std::vector<Action>& actions);

private:
    struct Comment;
    // Reads one comment line's tag into comment; false when the line holds none.
    static bool readTag(const std::string& line, Comment& comment);
    // The action name of a line "actions.<name>..."; false for any other line.
    static bool actionName(const std::string& line, std::string& name);
    static void describe(Action& action, const Comment& comment);
};

} // namespace Quenlor
