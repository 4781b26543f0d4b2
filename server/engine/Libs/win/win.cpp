// The win library: the desktop's windows and processes. A target is a window handle (a number) or an
// executable's name (a string), which stands for that program's main window.
//
//   libs.win.switchto("firefox-esr")
//   local title = libs.win.title(libs.win.active())
//   for _, w in ipairs(libs.win.list()) do libs.log.info(w.handle .. " " .. w.title) end
//   local x, y = libs.win.findimage("button.png")      -- -1, -1 when it is not on the screen

#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/win/ImageSearch.h"
#include "platform/DesktopWindows.h"
#include "platform/Processes.h"
#include "platform/ScreenCapture.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quenlor {

namespace {

using Platform::WindowHandle;
using Platform::WindowInfo;

// Both pointers come from the host, so the windows service stays alive while a Desktop is held.
struct Desktop {
    std::shared_ptr<LibContext> context;
    std::shared_ptr<Platform::DesktopWindows> windows;

    // Reaches the host through context on each call; desktopOf has already checked that a host
    // exists.
    Platform::Processes& processes() const { return context->host()->processes(); }
};

// Gathers what each desktop function needs. It throws before any window call when there is no host
// or the host reports no display.
Desktop desktopOf(lua_State* L) {
    auto context = LibContext::fromState(L);
    if (!context->host()) throw Poco::IllegalStateException("windows cannot be reached here");
    auto windows = context->host()->desktopWindows();
    if (!windows) throw Poco::Exception("no display");
    return {std::move(context), std::move(windows)};
}

// The length comes from Lua, so embedded zero bytes are kept.
std::string checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

void pushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// Handles travel to Lua as numbers and come back through checkHandle as integers.
void pushHandle(lua_State* L, WindowHandle handle) { lua_pushnumber(L, static_cast<lua_Number>(handle)); }

WindowHandle checkHandle(lua_State* L, int index) { return static_cast<WindowHandle>(luaL_checkinteger(L, index)); }

// The first process with exactly this executable name, 0 when none.
int processOf(Platform::Processes& processes, const std::string& name) {
    // Scans in the order that list returns, so among several processes of one name the first
    // listed wins. The comparison is exact and case-sensitive.
    for (const Platform::ProcessInfo& process : processes.list())
        if (process.name == name) return process.pid;
    return 0;
}

WindowHandle mainWindowOf(const Desktop& desktop, int pid) {
    // The 0 that processOf returns for an unknown name stops here, before any window query.
    if (pid <= 0) return 0;
    const std::vector<WindowHandle> windows = desktop.windows->mainWindows();
    // Only main windows are considered, so a process without one yields 0.
    for (const WindowInfo& info : desktop.windows->describe(windows))
        if (info.pid == pid) return info.handle;
    return 0;
}

// The window a target names: the handle given, or the main window of the executable named (0 if none).
WindowHandle targetWindow(lua_State* L, const Desktop& desktop, int index) {
    // Any string is taken as an executable name and never parsed as a number, so "123" looks for a
    // program called 123.
    if (lua_type(L, index) == LUA_TSTRING) return mainWindowOf(desktop, processOf(desktop.processes(), lua_tostring(L, index)));
    return checkHandle(L, index);
}

int kill(lua_State* L) {
    const Desktop desktop = desktopOf(L);
    // A name picks the first process with that name, as in processOf; any other argument must be
    // the pid itself.
    const int pid = lua_type(L, 1) == LUA_TSTRING ? processOf(desktop.processes(), lua_tostring(L, 1))
                                                  : static_cast<int>(luaL_checkinteger(L, 1));
    desktop.processes().terminate(pid);
    return 0;
}

// close and quit: both ask the window politely to go, which is all X has.
int close(lua_State* L) {
    const Desktop desktop = desktopOf(L);
    const WindowHandle window = targetWindow(L, desktop, 1);
    // A target that resolves to no window is ignored without an error.
    if (window) desktop.windows->close(window);
    return 0;
}

int active(lua_State* L) {
    pushHandle(L, desktopOf(L).windows->active());
    return 1;
}

int process(lua_State* L) {
    const std::string name = checkText(L, 1);
    // Pushes 0 when no process has that name.
    lua_pushinteger(L, processOf(desktopOf(L).processes(), name));
    return 1;
}

int window(lua_State* L) {
    const std::string name = checkText(L, 1);
    const Desktop desktop = desktopOf(L);
    // Does the same lookup as a string target: the first process of that name, then its main
    // window, or 0.
    pushHandle(L, mainWindowOf(desktop, processOf(desktop.processes(), name)));
    return 1;
}

int title(lua_State* L) {
    const Desktop desktop = desktopOf(L);
    const WindowHandle window = targetWindow(L, desktop, 1);
    // A target with no window reads as an empty title rather than an error.
    pushText(L, window ? desktop.windows->title(window) : std::string());
    return 1;
}

int className(lua_State* L) {
    const Desktop desktop = desktopOf(L);
    const WindowHandle window = targetWindow(L, desktop, 1);
    pushText(L, window ? desktop.windows->className(window) : std::string());
    return 1;
}

int switchTo(lua_State* L) {
    const Desktop desktop = desktopOf(L);
    const WindowHandle window = targetWindow(L, desktop, 1);
    // Checking exists first keeps a stale handle away from activate.
    if (window && desktop.windows->exists(window)) desktop.windows->activate(window);
    return 0;
}

// switchtowait(target [, milliseconds = 100]): asks again every 10 ms until the window is the active one.
int switchToWait(lua_State* L) {
    const Desktop desktop = desktopOf(L);
    const WindowHandle window = targetWindow(L, desktop, 1);
    // limit is in milliseconds. Even with 0 or less, activate is tried once, because the time
    // check comes after the first attempt.
    const long limit = static_cast<long>(luaL_optinteger(L, 2, 100));
    // Returns at once for an unknown window or one that is already active.
    if (!window || !desktop.windows->exists(window) || desktop.windows->active() == window) return 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        desktop.windows->activate(window);
        if (desktop.windows->active() == window) break;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (waited >= limit) break;
        // Each pause lasts at most 10 ms and never passes the limit: with a limit of 100 and 95 ms
        // already waited, it waits 5. The wait is tied to this instance's id, and when it returns
        // false the loop stops without another attempt.
        if (!desktop.processes().wait(std::min<long>(10, limit - static_cast<long>(waited)), desktop.context->instanceId().toString()))
            break;
    }
    return 0;
}

// Builds one entry table and stores it at index in the list just below it, so the stack ends as it
// began.
void pushEntry(lua_State* L, int index, WindowHandle handle, const std::string& title, const std::string& name, int pid) {
    lua_createtable(L, 0, 4);
    pushHandle(L, handle);
    lua_setfield(L, -2, "handle");
    pushText(L, title);
    lua_setfield(L, -2, "title");
    pushText(L, name);
    lua_setfield(L, -2, "name");
    lua_pushinteger(L, pid);
    lua_setfield(L, -2, "pid");
    lua_rawseti(L, -2, index);
}

// list() -> the main windows; list(true) -> the processes, each with its program's main window.
int list(lua_State* L) {
    const Desktop desktop = desktopOf(L);
    // Any truthy first argument selects the process list; nil, false or no argument gives windows.
    const bool processes = lua_toboolean(L, 1) != 0;
    // Described once and reused for every process below, so the pointers stored in mainWindows
    // stay valid for the whole loop.
    const std::vector<WindowInfo> windows = desktop.windows->describe(desktop.windows->mainWindows());
    int index = 0;
    if (!processes) {
        lua_createtable(L, static_cast<int>(windows.size()), 0);
        // Window entries carry an empty name; only the process list fills it in.
        for (const WindowInfo& info : windows) pushEntry(L, ++index, info.handle, info.title, std::string(), info.pid);
        return 1;
    }
    const std::vector<Platform::ProcessInfo> all = desktop.processes().list();
    lua_createtable(L, static_cast<int>(all.size()), 0);
    // Processes that share a name share the first one's window.
    std::map<std::string, const WindowInfo*> mainWindows;
    for (const Platform::ProcessInfo& process : all) {
        auto known = mainWindows.find(process.name);
        // Only the first process of each name searches the windows by its pid. Later processes
        // with that name reuse that result, even a null one.
        if (known == mainWindows.end()) {
            const WindowInfo* main = nullptr;
            for (const WindowInfo& info : windows)
                if (info.pid == process.pid) {
                    main = &info;
                    break;
                }
            known = mainWindows.emplace(process.name, main).first;
        }
        const WindowInfo* main = known->second;
        // A process whose name has no main window gets handle 0 and an empty title.
        pushEntry(L, ++index, main ? main->handle : 0, main ? main->title : std::string(), process.name, process.pid);
    }
    return 1;
}

int desktopWindow(lua_State* L) {
    pushHandle(L, desktopOf(L).windows->desktop());
    return 1;
}

// An absent argument and nil both mean "any"; anything else goes through checkText.
std::optional<std::string> optionalText(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return std::nullopt;
    return checkText(L, index);
}

// Compares without regard to case through Poco::icompare.
bool same(const std::optional<std::string>& wanted, const std::string& actual) {
    return !wanted || Poco::icompare(*wanted, actual) == 0;
}

// find([parent, after,] class, title) -> the first matching window below parent after the one given, or 0.
int find(lua_State* L) {
    // Two or three arguments are read as class and title, and a third is ignored. Four or more put
    // parent and after in front.
    if (lua_gettop(L) < 2) throw Poco::InvalidArgumentException("win.find needs a class and a title (nil leaves one out)");
    const Desktop desktop = desktopOf(L);
    WindowHandle parent = 0, after = 0;
    int first = 1;
    if (lua_gettop(L) >= 4) {
        // A nil parent or after is read as 0.
        parent = lua_isnil(L, 1) ? 0 : checkHandle(L, 1);
        after = lua_isnil(L, 2) ? 0 : checkHandle(L, 2);
        first = 3;
    }
    const auto wantedClass = optionalText(L, first);
    const auto wantedTitle = optionalText(L, first + 1);
    std::vector<WindowHandle> children = desktop.windows->children(parent);
    if (after) {
        auto position = std::find(children.begin(), children.end(), after);
        // Drops every child up to and including after. When after is not among them, position is
        // end, so all are dropped and 0 is returned.
        children.erase(children.begin(), position == children.end() ? position : position + 1);
    }
    // Children are checked in the order that children returns, so the first match after after is
    // the one returned.
    for (const WindowInfo& info : desktop.windows->describe(children))
        if (same(wantedClass, info.className) && same(wantedTitle, info.title)) {
            pushHandle(L, info.handle);
            return 1;
        }
    pushHandle(L, 0);
    return 1;
}

// Searches depth-first, adding each match before its matching descendants. Only matching windows
// are descended into, and recursion stops 64 levels down.
void collect(const Desktop& desktop, WindowHandle parent, const std::optional<std::string>& wantedClass,
             const std::optional<std::string>& wantedTitle, bool recursive, std::vector<WindowHandle>& found, int depth) {
    for (const WindowInfo& info : desktop.windows->describe(desktop.windows->children(parent))) {
        if (!same(wantedClass, info.className) || !same(wantedTitle, info.title)) continue;
        found.push_back(info.handle);
        // A tree that loops back on itself (a scripted one could) ends here.
        if (recursive && depth < 64) collect(desktop, info.handle, wantedClass, wantedTitle, true, found, depth + 1);
    }
}

// findall(parent, class, title [, recursive]) -> the matching windows below parent.
int findAll(lua_State* L) {
    if (lua_gettop(L) < 3) throw Poco::InvalidArgumentException("win.findall needs a parent, a class and a title (nil leaves one out)");
    const Desktop desktop = desktopOf(L);
    // A parent argument must be present, but it may be nil, which is read as 0.
    const WindowHandle parent = lua_isnil(L, 1) ? 0 : checkHandle(L, 1);
    const auto wantedClass = optionalText(L, 2);
    const auto wantedTitle = optionalText(L, 3);
    std::vector<WindowHandle> found;
    // Recursion is off unless a truthy fourth argument is given.
    collect(desktop, parent, wantedClass, wantedTitle, lua_toboolean(L, 4) != 0, found, 0);
    lua_createtable(L, static_cast<int>(found.size()), 0);
    int index = 0;
    for (WindowHandle handle : found) {
        pushHandle(L, handle);
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

// Windows messages have no form on this desktop: post and send do nothing, and say so once.
void noMessages() {
    static std::atomic<bool> said{false};
    // exchange lets exactly one caller see false, so the warning is logged once even when several
    // threads call at the same time.
    if (!said.exchange(true))
        Poco::Logger::get("Lib").warning("win.post and win.send carry Windows messages, which this platform does not have: they do nothing here");
}

int post(lua_State* L) {
    // The four integer arguments are still type-checked before the call does nothing.
    for (int index = 1; index <= 4; ++index) luaL_checkinteger(L, index);
    noMessages();
    // post always reports false and send always reports 0.
    lua_pushboolean(L, 0);
    return 1;
}

int send(lua_State* L) {
    for (int index = 1; index <= 4; ++index) luaL_checkinteger(L, index);
    noMessages();
    lua_pushinteger(L, 0);
    return 1;
}

// findimage(file [, window]) -> x, y on the screen of the picture's first place in the window's area
// (the whole screen without one), or -1, -1.
int findImage(lua_State* L) {
    std::string path = checkText(L, 1);
    const WindowHandle window = lua_isnoneornil(L, 2) ? 0 : checkHandle(L, 2);
    const auto context = LibContext::fromState(L);
    if (!context->host()) throw Poco::IllegalStateException("the screen cannot be reached here");
    // A relative path is joined to remoteFolder by plain concatenation, with no separator added.
    if (Poco::Path(path).isRelative() && !context->remoteFolder().empty()) path = context->remoteFolder() + path;
    auto screen = context->host()->screenCapture();
    if (!screen) throw Poco::Exception("no display");
    const Platform::ScreenSize size = screen->size();
    // The area starts as the whole screen; a window narrows it below.
    Platform::WindowRect area{0, 0, size.width, size.height};
    // Without a windows service, the whole screen stays the area.
    if (window) {
        auto windows = context->host()->desktopWindows();
        // The desktop window is the whole screen; a handle that is no window has no area.
        if (windows && window != windows->desktop() && !windows->rectangle(window, area)) area = {};
    }
    // Only what lies on the screen can be searched.
    const int left = std::max(0, area.x), top = std::max(0, area.y);
    // Clips the area to the screen. A window at x -50 with width 300 on a 1920-wide screen gives
    // left 0 and right 250.
    const int right = std::min(size.width, area.x + area.width), bottom = std::min(size.height, area.y + area.height);
    const RgbImage picture = RgbImage::load(path);
    ImagePlace place;
    // Skips the capture when the clipped area is empty, the file did not load, or the picture
    // cannot fit inside the area.
    if (right > left && bottom > top && picture.width > 0 && picture.width <= right - left && picture.height <= bottom - top) {
        const Platform::ScreenImage shot = screen->capture(left, top, right - left, bottom - top);
        // The place found is relative to the captured area.
        place = ImageSearch(picture).find(RgbImage::fromRgb(shot.width, shot.height, shot.rgb.data()));
    }
    // Adding left and top turns it back into screen coordinates.
    lua_pushinteger(L, place.found() ? place.x + left : -1);
    lua_pushinteger(L, place.found() ? place.y + top : -1);
    return 2;
}

} // namespace

// close and quit share one function, and every entry goes through luaEntry.
int openWin(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"kill", &luaEntry<&kill>},
        {"close", &luaEntry<&close>},
        {"quit", &luaEntry<&close>},
        {"active", &luaEntry<&active>},
        {"process", &luaEntry<&process>},
        {"window", &luaEntry<&window>},
        {"title", &luaEntry<&title>},
        {"class", &luaEntry<&className>},
        {"switchto", &luaEntry<&switchTo>},
        {"switchtowait", &luaEntry<&switchToWait>},
        {"list", &luaEntry<&list>},
        {"desktop", &luaEntry<&desktopWindow>},
        {"find", &luaEntry<&find>},
        {"findall", &luaEntry<&findAll>},
        {"post", &luaEntry<&post>},
        {"send", &luaEntry<&send>},
        {"findimage", &luaEntry<&findImage>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    // With a null name, the functions fill the new table on top of the stack, which is returned as
    // the library.
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
