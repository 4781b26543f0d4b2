// The script and ps libraries and the os additions, with real programs: results and their trimming,
// command-line words, standard input, programs started detached and documents opened (through
// stand-in openers), the machine's figures against /proc, and the waits the server's stop ends.

#include "LibFixture.h"

#include "platform/Processes.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace Quenlor::Test {
namespace {

using ::testing::HasSubstr;

// Waits up to five seconds for a file to have content.
std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        const std::string text = readFile(path);
        if (!text.empty() && text.back() == '\n') return text;
        Poco::Thread::sleep(10);
    }
    return readFile(path);
}

void writeProgram(const TempDir& folder, const std::string& name, const std::string& text) {
    folder.write(name, "#!/bin/sh\n" + text);
    Poco::File(folder.file(name)).setExecutable(true);
}

class ProcessLibs : public LibFixture {};

TEST_F(ProcessLibs, scriptResultsAreTrimmedAndTrueAndFalseAreBooleans) {
    const struct {
        const char* call;
        const char* expected;   // type:output|error|code
    } cases[] = {
        {"libs.script.default('echo true')", "boolean:true||0"},
        {"os.script('echo false')", "boolean:false||0"},
        {"libs.script.batch({'echo ignored'})", "string:||0"},
        {"libs.script.shell('echo \"  two words  \"', 'echo oops >&2', 'exit 3')", "string:two words|oops|3"},
        {"libs.script.default('echo \" true \"')", "boolean:true||0"},
        {"libs.script.default('echo True')", "string:True||0"},
        {"libs.script.default('printf \"a\\\\n\\\\nb\\\\n\\\\n\"')", "string:a\n\nb||0"},
        {"libs.script.default('echo 42')", "string:42||0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(std::string("local a, b, c = ") + c.call + " return type(a) .. ':' .. tostring(a) .. '|' .. b .. '|' .. c"),
                  c.expected)
            << c.call;
    }
    // One function under three names, and os.script is the first.
    EXPECT_EQ(eval("libs.script.default == libs.script.shell and libs.script.shell == libs.script.batch and os.script == libs.script.default"),
              "true");
}

TEST_F(ProcessLibs, scriptsRunInTheRemoteFolderFromAFileThatIsDeletedAfterwards) {
    folder.write("data.txt", "x");
    EXPECT_EQ(eval("(libs.script.default('pwd'))"), Poco::Path(folder.path()).toString());
    EXPECT_EQ(eval("(libs.script.default('cat data.txt'))"), "x");
    const std::string scriptFile = eval("(libs.script.default('echo $0'))");
    EXPECT_THAT(scriptFile, ::testing::EndsWith(".sh"));
    EXPECT_FALSE(Poco::File(scriptFile).exists());
    // Without pwsh PowerShell scripts say what is missing.
    if (!Poco::File("/usr/bin/pwsh").exists()) {
        EXPECT_THAT(eval("libs.script.powershell('Write-Output 1')"), HasSubstr("pwsh, which is not installed"));
    }
}

TEST_F(ProcessLibs, runSplitsTheCommandLineIntoWords) {
    const struct {
        const char* line;
        const char* output;
    } cases[] = {
        {R"(sh -c "echo a b")", "a b"},                         // quotes keep the words together and go
        {R"(printf "[%s]" a "b c" d)", "[a][b c][d]"},
        {R"(printf "[%s]"   x    y  )", "[x][y]"},              // runs of spaces make no empty words
        {R"(printf "[%s]" ab"c d"e)", "[abc de]"},              // a quote inside a word
        {R"(printf "[%s]" "" z)", "[z]"},                       // an empty quoted word is skipped too
    };
    for (const auto& c : cases) EXPECT_EQ(eval(std::string("(libs.ps.run([[") + c.line + "]]))"), c.output) << c.line;
    EXPECT_EQ(run(R"(local o, e, c = libs.ps.run('sh -c "echo out; echo err >&2; exit 4"') return o .. '|' .. e .. '|' .. c)"),
              "out|err|4");
    EXPECT_THAT(eval("libs.ps.run('no-such-program-here')"), HasSubstr("Cannot launch process"));
    EXPECT_THAT(eval("libs.ps.run('   ')"), HasSubstr("the command line is empty"));
    EXPECT_EQ(eval("libs.ps.list()"), "error: not implemented");
}

TEST_F(ProcessLibs, standardInputAndTheTableForm) {
    const struct {
        const char* chunk;
        const char* expected;
    } cases[] = {
        {"return (libs.ps.run('cat', 'hello\\n'))", "hello"},
        {"return libs.ps.run({command = 'cat', input = 'x'}).output", "x"},
        {"return libs.ps.run({command = 'cat'}).output", ""},   // no input: standard input is closed at once
        {"local r = libs.ps.run({command = 'printf', args = {' %s ', 7}}) return '[' .. r.output .. ']' .. r.result", "[ 7 ]0"},
        // The command's words come first whatever order the table lists its keys in.
        {"local t = {args = {'b'}}; t.command = 'printf [%s] a' return libs.ps.run(t).output", "[a][b]"},
        {"local r = libs.ps.run({command = 'sh -c \"echo e >&2; exit 2\"'}) return r.error .. r.result", "e\n2"},
        {"return libs.ps.run({input = 'x'})", "error: Invalid argument: ps.run needs a command"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.chunk), c.expected) << c.chunk;
    EXPECT_EQ(run("return libs.ps.run({command = 'pwd', directory = '" + folder.path() + "'}).output"), folder.path() + "\n");
}

TEST_F(ProcessLibs, bigOutputsAndUnreadInputNeitherBlockNorEndTheServer) {
    // 200 KB on standard error before anything on standard output: both pipes are read as they fill.
    EXPECT_EQ(run(R"(local o, e = libs.ps.run([[sh -c "head -c 200000 /dev/zero | tr '\000' e >&2; echo done"]])
                    return o .. ' ' .. #e)"),
              "done 200000");
    // A program that reads nothing and ends: the input it leaves is dropped, no SIGPIPE.
    EXPECT_EQ(run("local o, e, c = libs.ps.run('true', string.rep('x', 1000000)) return c"), "0");
    // What a program leaves running in the background does not hold the call once the program ended.
    EXPECT_EQ(run("local o, e, c = libs.ps.run('sh -c \"sleep 3 & echo started\"') return o .. c"), "started0");
}

std::map<std::string, std::uint64_t> meminfo() {
    std::map<std::string, std::uint64_t> values;
    std::ifstream file("/proc/meminfo");
    std::string key, unit;
    std::uint64_t value;
    while (file >> key >> value) {
        std::getline(file, unit);
        values[key] = value * 1024;
    }
    return values;
}

TEST_F(ProcessLibs, usageAgreesWithProc) {
    ASSERT_EQ(run("u = libs.ps.usage() return type(u.memload) .. type(u.memphystotal) .. type(u.memphysused) .. type(u.cpuload)"),
              "numbernumbernumbernumber");
    auto mem = meminfo();
    EXPECT_EQ(eval("u.memphystotal"), std::to_string(mem["MemTotal:"]));
    const double used = std::stod(eval("u.memphysused"));
    const double expectedUsed = static_cast<double>(mem["MemTotal:"] - mem["MemAvailable:"]);
    // Other programs on the machine move it a little between the two readings.
    EXPECT_NEAR(used, expectedUsed, static_cast<double>(mem["MemTotal:"]) * 0.05);
    EXPECT_NEAR(std::stod(eval("u.memload")), expectedUsed * 100 / mem["MemTotal:"], 5.0);

    // cpuload is the share since the previous sample: a busy stretch between two samples shows.
    auto cpuTimes = [] {
        std::ifstream stat("/proc/stat");
        std::string label;
        stat >> label;
        std::uint64_t f[8] = {}, total = 0;
        for (auto& v : f) stat >> v;
        for (auto v : f) total += v;
        return std::pair<std::uint64_t, std::uint64_t>(total - f[3] - f[4], total);
    };
    run("libs.ps.usage()");
    const auto before = cpuTimes();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    volatile std::uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < end) spin = spin + 1;
    const auto after = cpuTimes();
    const double load = std::stod(eval("libs.ps.usage().cpuload"));
    const double expected = 100.0 * static_cast<double>(after.first - before.first) / static_cast<double>(after.second - before.second);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_NEAR(load, expected, 25.0);
}

TEST_F(ProcessLibs, throwAndSleep) {
    const struct {
        const char* chunk;
        const char* expected;
    } cases[] = {
        {"os.throw()", "error: exception"},
        {"os.throw('bad input')", "error: bad input"},
        {"local ok, message = pcall(os.throw, 'x') return message", "x"},
        {"os.sleep(20) return 'slept'", "slept"},
        {"os.sleep(-5) return 'slept'", "slept"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.chunk), c.expected) << c.chunk;
    EXPECT_THAT(run("os.sleep('soon')"), HasSubstr("bad argument #1 to 'sleep' (number expected, got string)"));
}

TEST_F(ProcessLibs, startRunsDetachedFromTheRemoteFolderOrThePath) {
    writeProgram(folder, "tool.sh",
                 "out=\"$(dirname \"$0\")\"\n"
                 "printf '[%s]' \"$@\" > \"$out/args.tmp\"; echo >> \"$out/args.tmp\"\n"
                 "pwd >> \"$out/args.tmp\"\n"
                 "cut -d' ' -f6 /proc/$$/stat >> \"$out/args.tmp\"\n"
                 "mv \"$out/args.tmp\" \"$out/args.txt\"\n"
                 "exec ls /proc/self/fd > \"$out/fds.txt\"\n");
    // A descriptor the server holds open without close-on-exec must not reach the program.
    Poco::Pipe leak;
    EXPECT_EQ(eval("os.start('tool.sh', 'a b', 2, true)"), "true");
    std::istringstream lines(waitForFile(folder.file("args.txt")));
    std::string args, directory, session;
    std::getline(lines, args);
    std::getline(lines, directory);
    std::getline(lines, session);
    EXPECT_EQ(args, "[a b][2][true]");   // each argument stays one argument
    EXPECT_EQ(directory, Poco::Path::current().substr(0, Poco::Path::current().size() - 1));
    std::ifstream ownStat("/proc/self/stat");
    std::string field, ownSession;
    for (int i = 0; i < 6 && ownStat >> field; ++i) ownSession = field;
    EXPECT_NE(session, ownSession);   // a session of its own
    const std::string fds = waitForFile(folder.file("fds.txt"));
    EXPECT_EQ(Poco::translate(fds, "\n", " "), "0 1 2 3 ");   // 3: the folder ls reads

    // A table of arguments; environment references in the program; the search path.
    Poco::File(folder.file("args.txt")).remove();
    Poco::Environment::set("QUENLOR_TEST_TOOLS", folder.path());
    EXPECT_EQ(eval("os.start('${QUENLOR_TEST_TOOLS}/tool.sh', {'x y'})"), "true");
    EXPECT_THAT(waitForFile(folder.file("args.txt")), ::testing::StartsWith("[x y]\n"));
    Poco::File(folder.file("args.txt")).remove();
    EXPECT_EQ(eval("os.start('$QUENLOR_TEST_TOOLS/tool.sh')"), "true");
    EXPECT_THAT(waitForFile(folder.file("args.txt")), ::testing::StartsWith("[]\n"));
    EXPECT_EQ(eval("os.start('sh', '-c', 'echo from the path > " + folder.file("path.txt") + "')"), "true");
    EXPECT_EQ(waitForFile(folder.file("path.txt")), "from the path\n");

    EXPECT_THAT(eval("os.start('no-such-program-here')"), HasSubstr("Cannot launch process"));
    folder.write("plain.txt", "not a program");
    EXPECT_THAT(eval("os.start('plain.txt')"), HasSubstr("Cannot launch process"));
}

TEST_F(ProcessLibs, openHandsDocumentsToTheOpenerAndSaysWhatIsMissing) {
    TempDir tools;
    writeProgram(tools, "opener", "echo \"$*|$(pwd)\" >> \"" + tools.file("opened.txt") + "\"\n");
    writeProgram(tools, "many", "echo \"$*|$(pwd)\" >> \"" + tools.file("many.txt") + "\"\n");
    writeProgram(tools, "refuser", "exit 3\n");
    server->setProcesses(Platform::Processes::create({tools.file("opener"), tools.file("many")}));
    folder.write("notes.txt", "n");
    Poco::File(folder.file("sub")).createDirectories();
    folder.write(".hidden", "h");
    folder.write("b.mp3", "b");

    EXPECT_EQ(run("os.open('notes.txt') return 'ok'"), "ok");
    EXPECT_EQ(run("os.open('https://example.org/a?b=c') return 'ok'"), "ok");
    EXPECT_EQ(run("os.open('" + folder.file("sub") + "') return 'ok'"), "ok");
    EXPECT_EQ(tools.read("opened.txt"), folder.file("notes.txt") + "|" + folder.path() + "\n" + "https://example.org/a?b=c|" +
                                            folder.path() + "\n" + folder.file("sub") + "|" + folder.path() + "\n");
    const struct {
        const char* target;
        const char* error;
    } missing[] = {
        {"missing.txt", "error: Exception: File not found"},
        {"nowhere/missing.txt", "error: Exception: Path not found"},
    };
    for (const auto& c : missing) EXPECT_EQ(run(std::string("os.open('") + c.target + "')"), c.error) << c.target;

    // Every file of the folder at once (no folders, no hidden files), in name order.
    EXPECT_EQ(run("os.openall('.') return 'ok'"), "ok");
    EXPECT_EQ(tools.read("many.txt"), "open " + folder.file("b.mp3") + " " + folder.file("notes.txt") + "|" + folder.path() + "\n");
    // A folder that is not there is no error.
    EXPECT_EQ(run("os.openall('nowhere') return 'ok'"), "ok");

    // Without a way to open several files the folder itself is opened.
    Poco::File(tools.file("opened.txt")).remove();
    server->setProcesses(Platform::Processes::create({tools.file("opener"), tools.file("no-such-opener")}));
    EXPECT_EQ(run("os.openall('.') return 'ok'"), "ok");
    EXPECT_EQ(tools.read("opened.txt"), folder.path() + "/|" + folder.path() + "\n");

    // An opener that finds no application for the type, and no opener at all.
    server->setProcesses(Platform::Processes::create({tools.file("refuser"), ""}));
    EXPECT_EQ(run("os.open('notes.txt')"), "error: Exception: No association for file extension");
    server->setProcesses(Platform::Processes::create({tools.file("no-such-opener"), ""}));
    EXPECT_EQ(run("os.open('notes.txt')"), "error: Exception: No association for file extension");
}

TEST_F(ProcessLibs, anInterruptEndsRunningProgramsAndWaitsUntilResumed) {
    Platform::Processes& processes = server->processes();
    // A program (and what it started) that would never end, run off this thread as a handler would.
    Platform::ProcessResult result;
    std::thread handler([&] {
        result = processes.run({"sh", {"-c", "touch '" + folder.file("started") + "'; sleep 1000 & wait"}, "", "", ""});
    });
    while (!Poco::File(folder.file("started")).exists()) Poco::Thread::sleep(5);
    processes.interrupt();
    handler.join();
    EXPECT_EQ(result.exitCode, 128 + 9);

    // While interrupted, waits end at once and nothing new starts.
    EXPECT_EQ(run("os.sleep(1000000) return 'woke'"), "woke");
    EXPECT_EQ(eval("libs.ps.run('true')"), "error: Illegal state: the server is stopping");
    processes.resume();
    EXPECT_EQ(run("local o, e, c = libs.ps.run('true') return c"), "0");

    // One instance being stopped: its programs and waits end, everybody else's go on.
    std::thread other([&] { result = processes.run({"sh", {"-c", "sleep 0.2; echo other"}, "", "", "another instance"}); });
    processes.interrupt(context->instanceId().toString());
    EXPECT_EQ(run("os.sleep(1000000) return 'woke'"), "woke");
    EXPECT_EQ(eval("libs.ps.run('true')"), "error: Illegal state: the remote is stopping");
    EXPECT_THAT(eval("libs.script.default('true')"), HasSubstr("the remote is stopping"));
    other.join();
    EXPECT_EQ(result.output, "other\n");
    processes.resume();
}

} // namespace
} // namespace Quenlor::Test
