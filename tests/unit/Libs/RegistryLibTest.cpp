/*
 * Tests the Lua registry library and the file-backed store behind it. The parameterised fixture
 * builds either an in-memory store or a JSON file store for each test. It hands ownership to the
 * server but keeps a raw pointer, so tests can also write value types directly. The shared cases
 * check key creation, typed reads and writes, subkey listing, branch deletion and error texts,
 * using eval and pcall. Separate tests drive the file store directly: its readable content and
 * permissions, two threads writing one file, and a damaged file that is refused and left as it
 * was. A last test checks where the server keeps its store and that the store's folder is removed
 * when the server goes.
 */
#include "LibFixture.h"

#include "platform/fake/MemoryRegistry.h"
#include "platform/linux/FileRegistry.h"

#include <Poco/File.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace Quenlor::Test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Platform::Registry;

// Every case runs against the in-memory store of the tests and the file store of Linux.
class RegistryLib : public LibFixture, public ::testing::WithParamInterface<std::string> {
protected:
    // Picks the store from the test parameter. Any value other than "memory" gets the file store,
    // placed inside a fresh temporary folder.
    void SetUp() override {
        LibFixture::SetUp();
        std::unique_ptr<Registry> store;
        if (GetParam() == "memory")
            store = std::make_unique<Platform::MemoryRegistry>();
        else
            store = std::make_unique<Platform::FileRegistry>(storeFolder.file("Registry.json"));
        // The pointer is taken before the move, because ownership then passes to the server. The
        // pointer is only usable while the server still holds that store.
        registry = store.get();
        server->setSystemRegistry(std::move(store));
    }

    // Wraps a function and its arguments in pcall and keeps only the second result, the error
    // text. For example, "f, 'a'" becomes select(2, pcall(f, 'a')). If the call succeeds, the
    // function's own result comes back instead.
    std::string errorOf(const std::string& call) { return eval("select(2, pcall(" + call + "))"); }

    // Only the file store uses this folder. It holds Registry.json and its lock file for the
    // length of the test.
    TempDir storeFolder;
    Registry* registry = nullptr;
};

// A Lua expression paired with the exact text that eval must return for it.
struct Case {
    const char* expression;
    const char* result;
};

TEST_P(RegistryLib, keysAreMadeWhenOpenedButNotWhenTested) {
    const Case cases[] = {
        {"libs.registry.haskey('HKEY_CURRENT_USER\\\\Software')", "true"},
        {"libs.registry.haskey('HKEY_CURRENT_USER\\\\Software\\\\Quenlor\\\\Missing')", "false"},
        // haskey made nothing
        {"libs.registry.haskey('HKEY_CURRENT_USER\\\\Software\\\\Quenlor')", "false"},
        {"libs.registry.hasvalue('HKEY_CURRENT_USER\\\\Software\\\\Quenlor\\\\Made', 'x')", "false"},
        // hasvalue opened (and so made) the key
        {"libs.registry.haskey('HKEY_CURRENT_USER\\\\Software\\\\Quenlor\\\\Made')", "true"},
    };
    // The rows are walked in order because each one depends on what the rows before it created or
    // did not create.
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.result) << c.expression;

    // A read under a missing key fails for the value and leaves the key made.
    EXPECT_EQ(errorOf("libs.registry.getstring, 'HKEY_CURRENT_USER\\\\Software\\\\Quenlor\\\\New', 'v'"),
              "Not found: HKEY_CURRENT_USER\\Software\\Quenlor\\New\\v");
    EXPECT_EQ(eval("libs.registry.haskey('HKEY_CURRENT_USER\\\\Software\\\\Quenlor\\\\New')"), "true");
}

TEST_P(RegistryLib, valuesByType) {
    ASSERT_EQ(run("local r, k = libs.registry, 'HKEY_CURRENT_USER\\\\Software\\\\Quenlor\\\\Test' "
                  "r.setstring(k, 'name', 'Orvane') r.setint(k, 'count', 7) r.setint(k, 'minus', -1) "
                  "r.setstringexpand(k, 'where', '$QUENLOR_REGISTRY_TEST/x') return 0"),
              "0");
    // Qword and binary values are set through the store itself. 1 << 40 is 1099511627776, which
    // needs more than 32 bits, so getint64 and value must return it whole.
    Registry::Value big;
    big.type = Registry::TypeQWord;
    big.number = 1ull << 40;
    registry->setValue({"HKEY_CURRENT_USER", {"Software", "Quenlor", "Test"}}, "big", big);
    Registry::Value binary;
    binary.type = Registry::TypeBinary;
    // The binary payload is held as text. value() refuses this type, while hasvalue and values()
    // still see it.
    binary.text = "00ff";
    registry->setValue({"HKEY_CURRENT_USER", {"Software", "Quenlor", "Test"}}, "blob", binary);
    ::setenv("QUENLOR_REGISTRY_TEST", "/opt", 1);

    // key is already quoted, double-escaped Lua source, so it can be pasted straight into an
    // expression.
    const std::string key = "'HKEY_CURRENT_USER\\\\Software\\\\Quenlor\\\\Test'";
    // getstring returns the stored text of an expanding value unexpanded. getstringexpand and
    // value substitute the variable set above, giving /opt/x. A plain string passes through
    // getstringexpand unchanged.
    const Case cases[] = {
        {"getstring(@, 'name')", "Orvane"},
        {"value(@, 'name')", "Orvane"},
        {"getint(@, 'count')", "7"},
        {"value(@, 'count')", "7"},
        {"getint(@, 'minus')", "-1"},
        {"getint64(@, 'big')", "1099511627776"},
        {"value(@, 'big')", "1099511627776"},
        {"getstring(@, 'where')", "$QUENLOR_REGISTRY_TEST/x"},
        {"getstringexpand(@, 'where')", "/opt/x"},
        {"value(@, 'where')", "/opt/x"},
        {"getstringexpand(@, 'name')", "Orvane"},
        // names compare without regard to case
        {"getstring('HKEY_CURRENT_USER\\\\SOFTWARE\\\\quenlor\\\\TEST', 'NAME')", "Orvane"},
        {"hasvalue(@, 'blob')", "true"},
    };
    for (const Case& c : cases) {
        std::string expression = std::string("libs.registry.") + c.expression;
        // Only the first '@' is replaced. A row that spells out its own key has no '@' and is used
        // as written.
        const std::size_t at = expression.find('@');
        if (at != std::string::npos) expression.replace(at, 1, key);
        EXPECT_EQ(eval(expression), c.result) << expression;
    }
    ::unsetenv("QUENLOR_REGISTRY_TEST");

    // k is the unescaped key as it appears in error texts. Reading a value with the wrong getter
    // reports it as not found, and an unsupported type adds a suffix.
    const std::string k = "HKEY_CURRENT_USER\\Software\\Quenlor\\Test";
    EXPECT_EQ(errorOf("libs.registry.value, " + key + ", 'blob'"), "Not found: " + k + "\\blob: type not supported");
    EXPECT_EQ(errorOf("libs.registry.getint, " + key + ", 'name'"), "Not found: " + k + "\\name");
    EXPECT_EQ(errorOf("libs.registry.getstring, " + key + ", 'count'"), "Not found: " + k + "\\count");
    EXPECT_EQ(errorOf("libs.registry.getint64, " + key + ", 'count'"), "Not found: " + k + "\\count");
    EXPECT_EQ(errorOf("libs.registry.value, " + key + ", 'none'"), "Not found: " + k + "\\none");

    // The names come back sorted, not in write order: name was written before count.
    EXPECT_EQ(eval("table.concat(libs.registry.values(" + key + "), ',')"), "big,blob,count,minus,name,where");
    ASSERT_EQ(run("libs.registry.deletevalue(" + key + ", 'blob') return 0"), "0");
    EXPECT_EQ(eval("libs.registry.hasvalue(" + key + ", 'blob')"), "false");
    // Deleting an absent value is an error, unlike deleting an absent key in the branch test.
    EXPECT_EQ(errorOf("libs.registry.deletevalue, " + key + ", 'blob'"), "Not found: " + k + "\\blob");
}

TEST_P(RegistryLib, subkeysAndDeletingABranch) {
    ASSERT_EQ(run("local r = libs.registry "
                  "r.setstring('HKEY_CURRENT_USER\\\\Software\\\\Q\\\\b\\\\deep', 'v', '1') "
                  "r.setstring('HKEY_CURRENT_USER\\\\Software\\\\Q\\\\a', 'v', '2') "
                  "r.setstring('HKEY_CURRENT_USER\\\\Software\\\\Keep', 'v', '3') return 0"),
              "0");
    // subkeys gives the full paths of direct children only, sorted. So a comes before b although b
    // was written first, and deep is not listed.
    EXPECT_EQ(eval("table.concat(libs.registry.subkeys('HKEY_CURRENT_USER\\\\Software\\\\Q'), '|')"),
              "HKEY_CURRENT_USER\\Software\\Q\\a|HKEY_CURRENT_USER\\Software\\Q\\b");
    // A root with a trailing backslash lists its top-level keys. The writes above all went under
    // Software, so it is the only one.
    EXPECT_EQ(eval("table.concat(libs.registry.subkeys('HKEY_CURRENT_USER\\\\'), '|')"), "HKEY_CURRENT_USER\\Software");

    // Deleting Q removes the whole branch, including b\deep, while its sibling Keep survives.
    ASSERT_EQ(run("libs.registry.deletekey('HKEY_CURRENT_USER\\\\Software\\\\Q') return 0"), "0");
    EXPECT_EQ(eval("libs.registry.haskey('HKEY_CURRENT_USER\\\\Software\\\\Q\\\\b\\\\deep')"), "false");
    EXPECT_EQ(eval("libs.registry.haskey('HKEY_CURRENT_USER\\\\Software\\\\Q')"), "false");
    EXPECT_EQ(eval("libs.registry.getstring('HKEY_CURRENT_USER\\\\Software\\\\Keep', 'v')"), "3");
    ASSERT_EQ(run("libs.registry.deletekey('HKEY_CURRENT_USER\\\\Software\\\\Q') return 0"), "0");   // gone already
    // The root itself is refused, and the read after it confirms that the attempt removed nothing.
    EXPECT_THAT(errorOf("libs.registry.deletekey, 'HKEY_CURRENT_USER\\\\'"), HasSubstr("a root key cannot be deleted"));
    EXPECT_EQ(eval("libs.registry.getstring('HKEY_CURRENT_USER\\\\Software\\\\Keep', 'v')"), "3");
}

TEST_P(RegistryLib, keyTextErrors) {
    // A key needs a root followed by a backslash. Roots must match in exact case, unlike key and
    // value names. The last two rows are argument errors from Lua's checks, which name the
    // function '?'.
    const Case cases[] = {
        {"libs.registry.haskey, 'HKEY_CURRENT_USER'", "Invalid argument: Not a valid registry key: HKEY_CURRENT_USER"},
        {"libs.registry.getstring, 'Software', 'x'", "Invalid argument: Not a valid registry key: Software"},
        {"libs.registry.setstring, 'HKEY_NOWHERE\\\\Software', 'x', 'y'", "Invalid argument: Not a valid root key: HKEY_NOWHERE"},
        {"libs.registry.haskey, 'hkey_current_user\\\\Software'", "Invalid argument: Not a valid root key: hkey_current_user"},
        {"libs.registry.getstring, 'HKEY_CURRENT_USER\\\\Software'", "bad argument #2 to '?' (string expected, got no value)"},
        {"libs.registry.setint, 'HKEY_CURRENT_USER\\\\Software', 'n', 'many'", "bad argument #3 to '?' (number expected, got string)"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.expression), c.result) << c.expression;
    // A root written with a trailing backslash is a valid key, and it exists.
    EXPECT_EQ(eval("libs.registry.haskey('HKEY_USERS\\\\')"), "true");
}

// The name generator uses the parameter as the test-name suffix, giving a memory and a file
// variant of each case.
INSTANTIATE_TEST_SUITE_P(Stores, RegistryLib, ::testing::Values("memory", "file"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

TEST(FileRegistry, aPersonCanReadTheStoreAndNothingIsLeftBesideIt) {
    TempDir dir;
    // The sub folder is not made beforehand here, so the first write must create it.
    Platform::FileRegistry store(dir.file("sub/Registry.json"));
    Registry::Value text;
    text.type = Registry::TypeString;
    text.text = "Grüße";
    store.setValue({"HKEY_CURRENT_USER", {"Software", "Demo"}}, "Greeting", text);
    // The JSON keeps the root, the key names and the REG_SZ type tag as plain text, and stores
    // non-ASCII text unescaped.
    const std::string content = readFile(dir.file("sub/Registry.json"));
    EXPECT_THAT(content, HasSubstr("\"HKEY_CURRENT_USER\""));
    EXPECT_THAT(content, HasSubstr("\"Demo\""));
    EXPECT_THAT(content, HasSubstr("\"REG_SZ\""));
    EXPECT_THAT(content, HasSubstr("Grüße"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("sub"))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // Only the data file and its lock file may remain, so any temporary file used while writing
    // must be gone.
    EXPECT_THAT(names, ::testing::ElementsAre("Registry.json", "Registry.json.lock"));
    // The store is readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(dir.file("sub/Registry.json")).permissions(), std::filesystem::perms(0600));

    // Another store on the same file sees it at once.
    Platform::FileRegistry other(dir.file("sub/Registry.json"));
    Registry::Value read;
    // The second store looks up the value with lowercase names and still finds it, so lookups
    // ignore case and it reads what the first store wrote.
    ASSERT_TRUE(other.getValue({"HKEY_CURRENT_USER", {"software", "demo"}}, "greeting", read));
    EXPECT_EQ(read.text, "Grüße");
}

TEST(FileRegistry, twoWritersAtOnceLoseNothing) {
    TempDir dir;
    constexpr int perWriter = 40;
    // Each writer opens its own store on the same file and writes 40 values under its own key, one
    // setValue call each.
    auto writer = [&](const std::string& name) {
        Platform::FileRegistry store(dir.file("Registry.json"));
        for (int i = 0; i < perWriter; ++i) {
            Registry::Value value;
            value.type = Registry::TypeDWord;
            value.number = static_cast<uint64_t>(i);
            store.setValue({"HKEY_CURRENT_USER", {"Software", name}}, "v" + std::to_string(i), value);
        }
    };
    // The threads run at the same time. If either one saved a stale copy of the file, the other
    // writer's values would be lost and its count would fall short of 40.
    std::thread first(writer, "First"), second(writer, "Second");
    first.join();
    second.join();
    // A fresh store reads the file as it ended up.
    Platform::FileRegistry store(dir.file("Registry.json"));
    EXPECT_EQ(store.valueNames({"HKEY_CURRENT_USER", {"Software", "First"}}).size(), static_cast<std::size_t>(perWriter));
    EXPECT_EQ(store.valueNames({"HKEY_CURRENT_USER", {"Software", "Second"}}).size(), static_cast<std::size_t>(perWriter));
}

TEST(FileRegistry, aDamagedStoreIsRefusedAndKept) {
    TempDir dir;
    // The file breaks off in the middle of a JSON object.
    dir.write("Registry.json", "{ \"HKEY_CURRENT_USER\": ");
    Platform::FileRegistry store(dir.file("Registry.json"));
    Registry::Value value;
    value.type = Registry::TypeString;
    // Both writing and reading parse the file first, and they throw on bad JSON rather than
    // starting again from an empty store.
    EXPECT_THROW(store.setValue({"HKEY_CURRENT_USER", {"Software"}}, "x", value), Poco::DataFormatException);
    EXPECT_THROW(store.keyExists({"HKEY_CURRENT_USER", {"Software"}}), Poco::DataFormatException);
    // The damaged content is left byte for byte.
    EXPECT_EQ(readFile(dir.file("Registry.json")), "{ \"HKEY_CURRENT_USER\": ");
}

using RegistryHost = LibFixture;

TEST_F(RegistryHost, theServerKeepsItsStoreInTheDataFolder) {
    const std::string dataFolder = server->dataFolder();
    ASSERT_FALSE(dataFolder.empty());
    // The trailing slash lets the store path be built by appending the file name.
    EXPECT_EQ(dataFolder.back(), '/');
    EXPECT_TRUE(Poco::File(dataFolder).isDirectory());
    // A nil second result from pcall means setstring succeeded.
    EXPECT_THAT(eval("select(2, pcall(libs.registry.setstring, 'HKEY_CURRENT_USER\\\\Software\\\\Demo', 'a', 'b'))"), "nil");
    EXPECT_THAT(readFile(dataFolder + "Registry.json"), HasSubstr("\"Demo\""));
    // A Server without an Engine cleans its temporary data folder away.
    context.reset();
    server.reset();
    EXPECT_FALSE(Poco::File(dataFolder).exists());
    // A new server is put back so the fixture still has one afterwards.
    server = std::make_unique<Server>(nullptr, config);
}

} // namespace
} // namespace Quenlor::Test
