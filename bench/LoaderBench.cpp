// Loading 500 remotes (each a 40-control layout, a script with 20 actions and an icon) against two
// floors measured in the same run: reading every file of the tree, and preparing one script
// environment per remote.

#include "Config/EngineConfig2.h"
#include "Remotes/Loader.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/ScriptEnvironment.h"
#include "Server/Server.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <malloc.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Quenlor;

// One count drives the generated tree, the script-state floor, the per-remote counter and the
// loaded and reloaded checks.
constexpr int remoteCount = 500;

// The file is truncated on open. A path that cannot be opened throws, which stops building the
// tree.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

// Every row holds a button, a label, a slider and a toggle. Their handlers name action0 to
// action15, and one uses the "action<row>,up" form.
std::string layoutXml() {
    std::ostringstream xml;
    xml << "<layout orientation=\"portrait\" onlaunch=\"launch\">\n";
    for (int row = 0; row < 8; ++row) {
        xml << "  <row weight=\"wrap\">\n";
        xml << "    <button text=\"Play\\t" << row << "\" icon=\"play\" ontap=\"action" << row << "\" />\n";
        xml << "    <label id=\"status" << row << "\" textalign=\"center\">Status " << row << "</label>\n";
        xml << "    <slider progress=\"50\" progressmax=\"1,000\" onchange=\"action" << row + 8 << "\" />\n";
        xml << "    <toggle checked=\"true\" light=\"normal:#333; active:#555\" onup=\"action" << row << ",up\" />\n";
        xml << "  </row>\n";
    }
    xml << "</layout>\n";
    return xml.str();   // 8 rows of 4 controls and the 8 rows: 40 controls
}

// Each of the 20 actions is preceded by its help, param and icon comment lines. The script ends
// with a detect event that returns true.
std::string script() {
    std::ostringstream lua;
    lua << "local count = 0\n";
    for (int a = 0; a < 20; ++a) {
        lua << "--@help Runs action " << a << "\n--@param speed how fast\n--@icon play\n";
        lua << "actions.action" << a << " = function (speed)\n\tcount = count + " << a << "\nend\n\n";
    }
    lua << "events.detect = function () return true end\n";
    return lua.str();
}

// A folder of generated remotes, removed afterwards.
class RemoteTree {
public:
    // Five files are written into each of the 500 folders, 2500 files in all, under a temporary
    // path from Poco.
    RemoteTree() : _path(Poco::TemporaryFile::tempName()) {
        const std::string layout = layoutXml();
        const std::string lua = script();
        // The icon is an 8-byte header followed by 1500 filler bytes, 1508 bytes in all.
        const std::string icon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1500, '\x42');
        for (int i = 0; i < remoteCount; ++i) {
            const std::string folder = _path + "/remote" + std::to_string(i);
            Poco::File(folder).createDirectories();
            writeFile(folder + "/meta.prop", "meta.name = Remote " + std::to_string(i) +
                                                 "\nmeta.author = Bench\nmeta.description = Generated\n");
            writeFile(folder + "/layout.xml", layout);
            writeFile(folder + "/remote.lua", lua);
            writeFile(folder + "/icon.png", icon);
            writeFile(folder + "/settings.prop", "volume: 5\n");
        }
    }
    // The tree is removed recursively. Errors are swallowed because a destructor must not throw.
    ~RemoteTree() {
        try {
            Poco::File(_path).remove(true);
        } catch (...) {
        }
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// This reads the VmRSS line of Linux's /proc/self/status. rfind(..., 0) == 0 is a prefix test, and
// stol skips the leading blanks and stops at " kB". It returns 0 when the line is missing.
long rssKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void quietLogs() {
    for (const char* name : {"Loader", "Lua", "Output", "XMLLayoutParser", "LuaLayoutParser", "Scanner"})
        Poco::Logger::get(name).setLevel("warning");
}

void perRemote(benchmark::State& state) {
    // kIsIterationInvariantRate multiplies 500 by the iterations and divides by the time, and
    // kInvert turns that rate into time per remote. For example, 50 ms per load gives 10000
    // remotes/s, shown as 0.1 ms per remote.
    state.counters["per_remote"] =
        benchmark::Counter(remoteCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Floor 1: every byte of the tree read once.
void BM_LoadAllFloor_ReadFiles(benchmark::State& state) {
    RemoteTree tree;
    std::vector<std::string> files;
    // The file list is gathered two levels deep, remote folder then its files, and outside the
    // loop, so only reading is timed.
    for (Poco::DirectoryIterator it(tree.path()), end; it != end; ++it)
        for (Poco::DirectoryIterator f(it.path()), fend; f != fend; ++f) files.push_back(f.path().toString());
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const std::string& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            // The sizes are summed and passed to DoNotOptimize so the reads cannot be dropped.
            bytes += content.str().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    perRemote(state);
}
BENCHMARK(BM_LoadAllFloor_ReadFiles)->Unit(benchmark::kMillisecond);

// Floor 2: one prepared script environment per remote, nothing run in it.
void BM_LoadAllFloor_ScriptStates(benchmark::State& state) {
    quietLogs();
    for (auto _ : state) {
        for (int i = 0; i < remoteCount; ++i) {
            lua_State* L = luaL_newstate();
            // Each remote gets its own state, prepared and closed at once, so the figure covers
            // creation, preparation and teardown.
            ScriptEnvironment::prepareState(L, nullptr, "/tmp");
            lua_close(L);
        }
    }
    perRemote(state);
}
BENCHMARK(BM_LoadAllFloor_ScriptStates)->Unit(benchmark::kMillisecond);

// The loader: the first load registers 500 remotes (its memory is the RSS added), every timed load
// replaces them.
void BM_LoadAll500Remotes(benchmark::State& state) {
    quietLogs();
    RemoteTree tree;
    EngineConfig2 config;
    // The loader is pointed at the generated tree alone, through a one-element JSON array.
    Json::Value paths(Json::arrayValue);
    paths.append(tree.path());
    config.set("loader.paths", paths);
    Server server(nullptr, config);

    // The benchmark runs this function more than once: memory is measured on the first run only,
    // while the process has not yet held (and kept) the pages of an earlier run.
    static bool measured = false;
    // These statics keep the first run's figures for every later run, which reports them again.
    static long rssAdded = 0;
    static double heapAdded = 0;
    const long before = rssKilobytes();
    // In glibc, mallinfo2().uordblks is the number of heap bytes currently allocated. Its
    // difference across the first load is that load's heap growth.
    const std::size_t heapBefore = mallinfo2().uordblks;
    LoaderOutput first;
    // The first, untimed load registers the remotes. The timed loads that follow find them already
    // registered.
    server.loader().loadAll(first);
    if (!measured) {
        measured = true;
        rssAdded = rssKilobytes() - before;
        heapAdded = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
    }
    if (first.loadedCount != remoteCount) state.SkipWithError("not every remote loaded");

    for (auto _ : state) {
        LoaderOutput output;
        server.loader().loadAll(output);
        // Each timed load must report all 500 as updated, otherwise the benchmark is flagged as
        // failed.
        if (output.updatedCount != remoteCount) state.SkipWithError("not every remote reloaded");
    }
    perRemote(state);
    state.counters["rss_added_kB"] = static_cast<double>(rssAdded);
    // heapAdded is in bytes, so dividing by 1024 gives kB, and dividing again by 500 gives kB per
    // remote.
    state.counters["heap_added_kB"] = heapAdded / 1024;
    state.counters["heap_per_remote_kB"] = heapAdded / 1024 / remoteCount;
}
BENCHMARK(BM_LoadAll500Remotes)->Unit(benchmark::kMillisecond);

} // namespace
