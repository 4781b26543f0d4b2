/*
 * Reads a script line by line and gathers the tags of a run of "--" comment lines into a Comment.
 * The tags go to the action named on the first non-comment line after that run. Once tags are
 * pending, the next non-comment line discards them whether or not it defines an action, so tags
 * never carry over to a later definition. Non-comment lines with no pending tags are passed over.
 */
#include "Remotes/ScriptDocumentation.h"

#include "Remotes/IconNames.h"

#include <Poco/String.h>

#include <sstream>
#include <utility>

namespace Quenlor {

// One run of comment lines; a repeated @help, @returns or @icon overwrites the earlier one, while
// each @param is added to the list.
struct ScriptDocumentation::Comment {
    std::string help, returns, icon;
    std::vector<KeyValue> params;
    bool pending = false;   // a tag was read since the last line that is not a comment
};

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

} // namespace

bool ScriptDocumentation::readTag(const std::string& line, Comment& comment) {
    enum Kind { HELP, RETURNS, PARAM, ICON };
    // @returns and @params come before @return and @param; otherwise "@returns: x" would match
    // "@return" and give the value "s: x".
    static const std::vector<std::pair<std::string, Kind>> tags{{"@help", HELP},     {"@desc", HELP},
                                                                {"@returns", RETURNS}, {"@return", RETURNS},
                                                                {"@params", PARAM},  {"@param", PARAM},
                                                                {"@icon", ICON}};
    for (const auto& tag : tags) {
        // The form with a colon is tried first so the colon stays out of the value: "-- @help:
        // Opens" and "-- @help Opens" both give "Opens".
        std::size_t at = line.find(tag.first + ":");
        std::size_t length = tag.first.size() + 1;
        if (at == std::string::npos) {
            at = line.find(tag.first);
            length = tag.first.size();
        }
        if (at == std::string::npos) continue;
        const std::string value = Poco::trim(line.substr(at + length));
        comment.pending = true;
        switch (tag.second) {
        case HELP: comment.help = value; break;
        case RETURNS: comment.returns = value; break;
        case ICON: comment.icon = value; break;
        case PARAM: {
            KeyValue param;
            // The name ends at the first blank or tab: "@param level  volume in %" gives the key
            // "level" and the value "volume in %"; with no blank the value is empty.
            const std::size_t blank = value.find_first_of(" \t");
            param.key.set(value.substr(0, blank));
            param.value.set(blank == std::string::npos ? std::string() : Poco::trim(value.substr(blank)));
            comment.params.push_back(std::move(param));
            break;
        }
        }
        // Only the first tag found on a line is read.
        return true;
    }
    return false;
}

bool ScriptDocumentation::actionName(const std::string& line, std::string& name) {
    if (!startsWith(line, "actions.")) return false;
    const std::size_t dot = line.find('.');
    const std::size_t blank = line.find_first_of(" \t", dot);
    // "actions.play = function()" gives "play": the name runs from after the first dot to the
    // first blank or tab, or to the end of the line.
    name = line.substr(dot + 1, blank == std::string::npos ? std::string::npos : blank - dot - 1);
    return true;
}

void ScriptDocumentation::describe(Action& action, const Comment& comment) {
    if (!comment.help.empty()) action.help.set(comment.help);
    if (!comment.returns.empty()) action.returns.set(comment.returns);
    // An icon name that IconNames does not know leaves the action's icon unset.
    if (!comment.icon.empty() && IconNames::code(comment.icon) != IconNames::NO_ICON)
        action.icon.set(IconNames::code(comment.icon));
    // The parameters replace whatever extra values the action already had.
    if (!comment.params.empty()) action.extras.mutate().values.set(comment.params);
}

void ScriptDocumentation::apply(const std::string& script, std::vector<Action>& actions) {
    Comment comment;
    std::istringstream text(script);
    std::string raw;
    while (std::getline(text, raw)) {
        const std::string line = Poco::trim(raw);
        if (startsWith(line, "--")) {
            readTag(line, comment);
            continue;
        }
        if (!comment.pending) continue;
        std::string name;
        if (actionName(line, name)) {
            for (Action& action : actions) {
                if (action.name.get() != name) continue;
                describe(action, comment);
                // Only the first action with that name is described.
                break;
            }
        }
        // Reset after every non-comment line once tags are pending, whether or not it named an
        // action.
        comment = Comment();
    }
}

} // namespace Quenlor
