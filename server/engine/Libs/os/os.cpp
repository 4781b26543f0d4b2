// The functions the libraries add to the standard os table:
//
//   os.sleep(250)                          -- milliseconds, on the remote's own thread
//   os.open("notes.txt")                   -- with the desktop's default application
//   os.open("https://example.org")
//   os.openall("Music")                    -- every file of the folder at once
//   os.start("$HOME/bin/tool", "-x", "a b")  -- detached; each argument stays one argument
//   os.throw("bad input")                  -- an error with that message ("exception" without one)

#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"
#include "platform/Processes.h"
#include "platform/SystemFolders.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quenlor {

namespace {

std::string checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

Platform::Processes& processesOf(const LibContext& context) {
    if (!context.host()) throw Poco::IllegalStateException("programs cannot run here");
    return context.host()->processes();
}

// A path taken from the remote's folder unless it is absolute.
std::string inRemoteFolder(const LibContext& context, const std::string& path) {
    if (Poco::Path(path).isAbsolute() || context.remoteFolder().empty()) return path;
    return context.remoteFolder() + path;
}

// "https://...", "mailto:...": a scheme of two or more characters (one would be a drive letter).
bool isUrl(const std::string& target) {
    const std::size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
    return std::all_of(target.begin(), target.begin() + static_cast<long>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

int sleep(lua_State* L) {
    const lua_Integer milliseconds = luaL_checkinteger(L, 1);
    const auto context = LibContext::fromState(L);
    if (milliseconds > 0) processesOf(*context).wait(static_cast<long>(milliseconds), context->instanceId().toString());
    return 0;
}

int throwError(lua_State* L) {
    if (lua_isnoneornil(L, 1)) throw std::runtime_error("exception");
    throw std::runtime_error(checkText(L, 1));
}

// open(file, document or URL [, parameters]); the opener takes no parameters, they are not passed on.
int open(lua_State* L) {
    const std::string given = checkText(L, 1);
    const auto context = LibContext::fromState(L);
    std::string target = given;
    if (!isUrl(given)) {
        target = inRemoteFolder(*context, given);
        if (!Poco::File(target).exists()) {
            const Poco::Path parent = Poco::Path(target).parent();
            throw Poco::Exception(Poco::File(parent).exists() ? "File not found" : "Path not found");
        }
    }
    switch (processesOf(*context).open(target, context->remoteFolder())) {
    case 0:
        return 0;
    case 2:
        throw Poco::Exception("File not found");
    case 3:
        throw Poco::Exception("No association for file extension");
    default:
        throw Poco::Exception("Unknown error");
    }
}

// openall(folder): its files (not its folders, not hidden ones) to their applications at once.
int openAll(lua_State* L) {
    const std::string given = checkText(L, 1);
    const auto context = LibContext::fromState(L);
    try {
        const std::string folder = Poco::Path::forDirectory(inRemoteFolder(*context, given)).toString();
        std::vector<std::string> files;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            if (it.name().empty() || it.name()[0] == '.' || it->isDirectory()) continue;
            files.push_back(it.path().toString());
        }
        std::sort(files.begin(), files.end());
        processesOf(*context).openAll(files, folder);
    } catch (const Poco::Exception&) {
        // Nothing to open is no error for a script.
    }
    return 0;
}

// start(program, arguments...) or start(program, {arguments}) -> true
int start(lua_State* L) {
    const std::string given = checkText(L, 1);
    const auto context = LibContext::fromState(L);
    std::string program = Platform::SystemFolders::system().expand(given);
    if (!Poco::Path(program).isAbsolute() && !context->remoteFolder().empty()) {
        const std::string local = context->remoteFolder() + program;
        if (Poco::File(local).exists() && Poco::File(local).isFile()) program = local;
    }
    std::vector<std::string> args;
    if (lua_istable(L, 2)) {
        lua_pushnil(L);
        while (lua_next(L, 2) != 0) {
            args.push_back(LuaValues::luaToText(L, -1));
            lua_pop(L, 1);
        }
    } else {
        const int count = lua_gettop(L);
        for (int index = 2; index <= count; ++index) args.push_back(LuaValues::luaToText(L, index));
    }
    processesOf(*context).startDetached(program, args);
    lua_pushboolean(L, 1);
    return 1;
}

} // namespace

void addOsFunctions(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"sleep", &luaEntry<&sleep>},
        {"open", &luaEntry<&open>},
        {"openall", &luaEntry<&openAll>},
        {"start", &luaEntry<&start>},
        {"throw", &luaEntry<&throwError>},
        {nullptr, nullptr},
    };
    lua_getfield(L, LUA_GLOBALSINDEX, "os");
    if (lua_istable(L, -1)) luaL_register(L, nullptr, functions);
    lua_pop(L, 1);
}

} // namespace Quenlor
