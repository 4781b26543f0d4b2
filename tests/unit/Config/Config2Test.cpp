/*
 * Checks how EngineConfig2 lays a JSON file over built-in defaults, writes back only what differs
 * from them, keeps passwords encrypted in the file and masked in the text document, and keeps a
 * malformed file aside as Server.config.bad. The fixture gives each test a temporary directory
 * whose Server.config path is set on the config. reload repeats that setup on any instance, so a
 * fresh one can read what another saved. Files are compared after parsing, so key order and
 * spacing do not matter. The encryption passphrase comes from the QUENLOR_CONFIG_PASSPHRASE
 * environment variable, which the tests set and unset around constructing instances.
 */
#include "Config/EngineConfig2.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace Quenlor;
using Quenlor::Test::TempDir;

namespace {

// Parses text into a Json::Value. If the text is not valid JSON, it records a test failure showing
// the parser's errors and the text, and the test goes on with whatever value the parser left.
Json::Value parseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors << "\n" << text;
    return v;
}

// `config` already points at `path` but is not loaded; tests that need the file's content call
// reload first.
struct ConfigFixture : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("Server.config");
    EngineConfig2 config;
    ConfigFixture() { config.setFilePath(path); }
    // Every instance needs the path before load, since load reads the file at that path.
    void reload(EngineConfig2& c) {
        c.setFilePath(path);
        c.load();
    }
};

} // namespace

// A null file means the file is absent rather than empty, and expected is compared with get(key)
// after loading.
struct FileCase {
    const char* name;
    const char* file;                  // content of Server.config, nullptr: no file
    const char* key;
    Json::Value expected;
};

TEST_F(ConfigFixture, LoadOverlaysTheFileOnTheDefaults) {
    // The defaults seen here are tcp port 9512, udp port 9512, http port 9510 and security mode
    // "none". A malformed, empty or non-object file leaves them in place. An array replaces the
    // default array whole instead of merging, and members unknown to the defaults are kept.
    const FileCase cases[] = {
        {"changed port only", R"({"interfaces":{"tcp":{"port":9600}}})", "interfaces.tcp.port", 9600},
        {"changed port keeps siblings", R"({"interfaces":{"tcp":{"port":9600}}})", "interfaces.tcp.enable", true},
        {"changed port keeps udp", R"({"interfaces":{"tcp":{"port":9600}}})", "interfaces.udp.port", 9512},
        {"missing file", nullptr, "interfaces.http.port", 9510},
        {"malformed file", "{\"interfaces\": ", "interfaces.tcp.port", 9512},
        {"empty file", "", "security.mode", "none"},
        {"non-object value merges nothing", R"({"interfaces": 5})", "interfaces.tcp.port", 9512},
        {"array replaces", R"({"loader":{"disabled":["a.b"]}})", "loader.disabled", parseJson(R"(["a.b"])")},
        {"unknown member kept", R"({"extra":{"x":1}})", "extra.x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes any file left by the previous case; && with a comma expression runs the remove
        // only when the file exists. Without this, the missing-file case would read the previous
        // case's file.
        Poco::File(path).exists() && (Poco::File(path).remove(), true);
        if (c.file) dir.write("Server.config", c.file);
        // A fresh instance per case keeps values from an earlier case out.
        EngineConfig2 cfg;
        reload(cfg);
        EXPECT_EQ(cfg.get(c.key), c.expected);
    }
}

TEST_F(ConfigFixture, SaveWritesOnlyTheDifference) {
    // Each case starts from an empty file, applies its change, saves, and compares the parsed file
    // with the expected difference from the defaults.
    struct Case {
        const char* name;
        std::function<void(EngineConfig2&)> change;
        const char* expected;
    } cases[] = {
        {"empty file saves {}", [](EngineConfig2&) {}, "{}"},
        {"changed port", [](EngineConfig2& c) { c.set("interfaces.tcp.port", 9600); },
         R"({"interfaces":{"tcp":{"port":9600}}})"},
        {"value back at its default drops out", [](EngineConfig2& c) {
             // Setting 9600 and then 9512 ends equal to the default, so nothing for tcp is written
             // and the file is {} again.
             c.set("interfaces.tcp.port", 9600);
             c.set("interfaces.tcp.port", 9512);
         }, "{}"},
        {"new member", [](EngineConfig2& c) { c.set("updates.pending", true); }, R"({"updates":{"pending":true}})"},
        {"object replaced by a value keeps the value", [](EngineConfig2& c) { c.set("general", 3); },
         R"({"general":3})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("Server.config", "");
        EngineConfig2 cfg;
        reload(cfg);
        c.change(cfg);
        cfg.save();
        EXPECT_EQ(parseJson(dir.read("Server.config")), parseJson(c.expected));
        std::vector<std::string> files;
        Poco::File(dir.path()).list(files);
        EXPECT_EQ(files, std::vector<std::string>{"Server.config"});   // no temporary file left behind
    }
}

TEST_F(ConfigFixture, PasswordsAreEncryptedAtRestAndDecryptedOnLoad) {
    // The two user passwords, the shared password and the cloud password are the four secrets
    // checked below to be absent from the stored text.
    Json::Value users = parseJson(R"([{"username":"admin","password":"adm1n-secret"},{"username":"bob","password":"b0b-secret"}])");
    config.set("security.users", users);
    config.set("security.password", "shared-secret");
    config.setConnectSettings("cloud", parseJson(R"({"token":"t","password":"cl0ud-secret"})"));
    config.save();

    const std::string stored = dir.read("Server.config");
    for (const char* secret : {"adm1n-secret", "b0b-secret", "shared-secret", "cl0ud-secret"})
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " stored in the clear";
    Json::Value file = parseJson(stored);
    // The stored password is a non-empty replacement, while the username beside it stays readable.
    EXPECT_FALSE(file["security"]["users"][1]["password"].asString().empty());
    EXPECT_EQ(file["security"]["users"][1]["username"].asString(), "bob");

    // A new instance reading the same file must decrypt every password back to its clear text.
    EngineConfig2 again;
    reload(again);
    EXPECT_EQ(again.securityPassword(), "shared-secret");
    auto list = again.users();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::make_pair(std::string("admin"), std::string("adm1n-secret")));
    EXPECT_EQ(list[1], std::make_pair(std::string("bob"), std::string("b0b-secret")));
    EXPECT_EQ(again.connectSettings("cloud")["password"].asString(), "cl0ud-secret");
}

TEST_F(ConfigFixture, MalformedFileIsKeptAsBadBeforeAnythingSavesOverIt) {
    // Collects the messages of the "Config" logger for the checks below.
    Quenlor::Test::LogCapture log("Config");
    const std::string first = "{\"interfaces\": {\"tcp\": {\"port\": 9600}, ";   // cut off in the middle
    dir.write("Server.config", first);
    reload(config);
    // The cut-off file counts as no file, so the port stays at its default 9512 rather than 9600.
    EXPECT_EQ(config.getInt("interfaces.tcp.port"), 9512);
    EXPECT_TRUE(log.contains("is not valid JSON")) << "the user is told";
    config.set("security.mode", "anonymous");
    // The first save after loading the malformed file copies it to Server.config.bad and then
    // writes a file holding only the one changed setting.
    config.save();
    EXPECT_EQ(dir.read("Server.config.bad"), first);
    EXPECT_EQ(parseJson(dir.read("Server.config")), parseJson(R"({"security":{"mode":"anonymous"}})"));

    // The newest malformed file is the one kept; a valid or an empty file keeps nothing new.
    dir.write("Server.config", "not json at all");
    // Loading alone replaces the .bad copy with the newer malformed content; no save is needed.
    reload(config);
    EXPECT_EQ(dir.read("Server.config.bad"), "not json at all");
    // Empty and valid files leave the existing .bad copy as it is.
    for (const char* fine : {"", "{\"security\":{\"mode\":\"users\"}}"}) {
        dir.write("Server.config", fine);
        reload(config);
        EXPECT_EQ(dir.read("Server.config.bad"), "not json at all") << fine;
    }
}

TEST_F(ConfigFixture, PasswordOfAnotherPassphraseSurvivesLoadAndSaveByteForByte) {
    // Written by a server that ran with another passphrase.
    ::setenv("QUENLOR_CONFIG_PASSPHRASE", "the passphrase of another day", 1);
    {
        EngineConfig2 other;
        other.setFilePath(path);
        other.set("security.password", "shared-secret");
        other.set("security.users", parseJson(R"([{"username":"ann","password":"ann-secret"},{"username":"bob","password":"b0b-secret"}])"));
        other.setConnectSettings("cloud", parseJson(R"({"token":"t","password":"cl0ud-secret"})"));
        other.save();
    }
    ::unsetenv("QUENLOR_CONFIG_PASSPHRASE");
    const Json::Value written = parseJson(dir.read("Server.config"));

    Quenlor::Test::LogCapture log("Config");
    // The fixture's config was constructed without that passphrase, so it cannot decrypt any of
    // the four stored passwords.
    reload(config);
    EXPECT_EQ(config.securityPassword(), "") << "never usable as a password";
    EXPECT_EQ(config.users()[1].second, "");
    EXPECT_TRUE(log.contains("security.users[1].password")) << "each one is named once";
    // One message for each of the four unreadable passwords: the shared one, both users' and the
    // cloud one.
    EXPECT_EQ(log.texts().size(), 4u);

    // An unrelated change is saved; every password stays exactly as it was stored...
    config.set("interfaces.tcp.port", 9600);
    // Saving must write the unreadable ciphertexts back unchanged rather than encrypt the empty
    // strings they loaded as.
    config.save();
    Json::Value saved = parseJson(dir.read("Server.config"));
    EXPECT_EQ(saved["security"]["password"], written["security"]["password"]);
    EXPECT_EQ(saved["security"]["users"], written["security"]["users"]);
    EXPECT_EQ(saved["connect"]["cloud"]["password"], written["connect"]["cloud"]["password"]);
    EXPECT_EQ(saved["interfaces"]["tcp"]["port"].asInt(), 9600);

    // ...also through the web manager's masked document, and a password set anew replaces its old one.
    ASSERT_TRUE(config.updateFromText(config.toText()));
    // Only the shared password is replaced; the users' ciphertexts stay as written.
    config.set("security.password", "new-secret");
    config.save();
    saved = parseJson(dir.read("Server.config"));
    EXPECT_NE(saved["security"]["password"], written["security"]["password"]);
    EXPECT_EQ(saved["security"]["users"], written["security"]["users"]);
    EngineConfig2 again;
    reload(again);
    EXPECT_EQ(again.securityPassword(), "new-secret");

    // The old passphrase still reads the passwords nobody changed.
    ::setenv("QUENLOR_CONFIG_PASSPHRASE", "the passphrase of another day", 1);
    // Constructed while the old passphrase is set and loaded after it is unset, so decryption uses
    // the passphrase present at construction.
    EngineConfig2 before;
    ::unsetenv("QUENLOR_CONFIG_PASSPHRASE");
    reload(before);
    EXPECT_EQ(before.users()[0].second, "ann-secret");
    EXPECT_EQ(before.connectSettings("cloud")["password"].asString(), "cl0ud-secret");
}

TEST_F(ConfigFixture, TextThatIsNoCiphertextCountsAsUnset) {
    // The value is no ciphertext, so it reads as an empty password, while the mode in the same
    // section still loads.
    dir.write("Server.config", R"({"security":{"password":"not-base64-ciphertext","mode":"anonymous"}})");
    reload(config);
    EXPECT_EQ(config.securityPassword(), "");
    EXPECT_EQ(config.securityMode(), EngineConfig2::SECURITY_ANONYMOUS);
    // Saving keeps the unreadable text as it was rather than dropping or replacing it.
    config.save();
    EXPECT_EQ(parseJson(dir.read("Server.config"))["security"]["password"].asString(), "not-base64-ciphertext");
}

TEST_F(ConfigFixture, MaskedDocumentRoundTripKeepsEveryPassword) {
    config.set("security.password", "shared-secret");
    config.set("manager.password", "manager-secret");
    config.set("security.users", parseJson(R"([{"username":"admin","password":"adm1n"},{"username":"eve","password":""}])"));
    // toText replaces each non-empty password with the 36-character Config2::PASSWORD_PLACEHOLDER.
    const std::string text = config.toText();
    for (const char* secret : {"shared-secret", "manager-secret", "adm1n"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " shown";
    Json::Value doc = parseJson(text);
    EXPECT_EQ(doc["security"]["password"].asString(), Config2::PASSWORD_PLACEHOLDER);
    EXPECT_EQ(std::string(Config2::PASSWORD_PLACEHOLDER).size(), 36u);
    EXPECT_EQ(doc["security"]["users"][1]["password"].asString(), "");   // empty stays empty

    // Feeding the masked text back must keep every stored password, because a placeholder stands
    // for the password already stored.
    ASSERT_TRUE(config.updateFromText(text));
    EXPECT_EQ(config.securityPassword(), "shared-secret");
    EXPECT_EQ(config.managerPassword(), "manager-secret");
    auto users = config.users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].second, "adm1n");

    // A changed password and a new user in the same document.
    doc["security"]["password"] = "new-secret";
    Json::Value carol(Json::objectValue);
    carol["username"] = "carol";
    carol["password"] = "c4rol";
    doc["security"]["users"].append(carol);
    ASSERT_TRUE(config.updateFromText(Json::FastWriter().write(doc)));
    EXPECT_EQ(config.securityPassword(), "new-secret");
    users = config.users();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].second, "adm1n");
    EXPECT_EQ(users[2].second, "c4rol");

    // The first user removed and the others reordered: each keeps their own password, none takes
    // the one that stood at their index before; a placeholder for a user never stored is dropped.
    doc = parseJson(config.toText());
    Json::Value reordered(Json::arrayValue);
    reordered.append(doc["security"]["users"][2]);
    reordered.append(doc["security"]["users"][1]);
    Json::Value mallory(Json::objectValue);
    mallory["username"] = "mallory";
    mallory["password"] = Config2::PASSWORD_PLACEHOLDER;
    reordered.append(mallory);
    doc["security"]["users"] = reordered;
    // Users are matched by username. carol's placeholder finds "c4rol" though she moved from index
    // 2 to 0, eve keeps her empty password, and admin is dropped. mallory was never stored, so she
    // gets an empty password instead of the one that once stood at index 2.
    ASSERT_TRUE(config.updateFromText(Json::FastWriter().write(doc)));
    users = config.users();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0], std::make_pair(std::string("carol"), std::string("c4rol")));
    EXPECT_EQ(users[1], std::make_pair(std::string("eve"), std::string("")));
    EXPECT_EQ(users[2], std::make_pair(std::string("mallory"), std::string("")));
}

TEST_F(ConfigFixture, UpdateFromTextAppliesPartialDocumentsAndIgnoresGarbage) {
    // Keeps each document passed to the changed hook, so the test can see what updateFromText
    // reports.
    struct Recording : EngineConfig2 {
        std::vector<Json::Value> changes;
        void changed(const Json::Value& d) override { changes.push_back(d); }
    } cfg;
    // A document naming one setting changes only that one; tcp stays enabled from the defaults.
    EXPECT_TRUE(cfg.updateFromText(R"({"interfaces":{"udp":{"enable":false}}})"));
    // With true as the fallback, a missing setting would fail this check, so false proves the
    // value was applied.
    EXPECT_FALSE(cfg.getBool("interfaces.udp.enable", true));
    EXPECT_TRUE(cfg.getBool("interfaces.tcp.enable"));
    ASSERT_EQ(cfg.changes.size(), 1u);
    EXPECT_EQ(cfg.changes[0], parseJson(R"({"interfaces":{"udp":{"enable":false}}})"));

    // Text that is not JSON returns false, triggers no changed call and leaves the earlier value
    // in place.
    EXPECT_FALSE(cfg.updateFromText("{not json"));
    EXPECT_EQ(cfg.changes.size(), 1u);
    EXPECT_FALSE(cfg.getBool("interfaces.udp.enable", true));
}

TEST(EngineConfig2, SecurityModeIgnoresLetterCase) {
    // Only the three names count, in any letter case. "user", "admin" and "" all give mode 0, the
    // same as "none".
    const std::pair<const char*, int> cases[] = {
        {"none", 0}, {"anonymous", 1}, {"users", 2}, {"Users", 2}, {"USERS", 2},
        {"AnOnYmOuS", 1}, {"user", 0}, {"", 0}, {"admin", 0},
    };
    for (const auto& [text, mode] : cases) {
        EngineConfig2 cfg;
        cfg.set("security.mode", text);
        EXPECT_EQ(cfg.securityMode(), mode) << text;
    }
}

TEST(EngineConfig2, DefaultsAndAccessors) {
    EngineConfig2 cfg;
    EXPECT_EQ(cfg.getInt("interfaces.tcp.port"), 9512);
    EXPECT_EQ(cfg.getInt("interfaces.ad.port"), 9511);
    EXPECT_EQ(cfg.managerUsername(), "admin");
    // updates.ignore defaults to -1, and updates.pending has no default, so get returns a null
    // value.
    EXPECT_EQ(cfg.getInt("updates.ignore"), -1);
    EXPECT_EQ(cfg.get("updates.pending"), Json::Value());
    // Outgoing services are off unless configured.
    EXPECT_EQ(cfg.wanUrl(), "");
    EXPECT_EQ(cfg.updatesUrl(), "");
    auto users = cfg.users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].first, "admin");
    // A non-list security.users yields no users at all rather than the default admin.
    cfg.set("security.users", "not a list");
    EXPECT_TRUE(cfg.users().empty());
    // getStringList keeps only the string elements, so 3 is skipped. A plain string instead of a
    // list gives an empty list.
    cfg.set("loader.disabled", parseJson(R"(["a", 3, "b"])"));
    EXPECT_EQ(cfg.getStringList("loader.disabled"), (std::vector<std::string>{"a", "b"}));
    cfg.set("loader.disabled", "x");
    EXPECT_TRUE(cfg.getStringList("loader.disabled").empty());

    cfg.setConnectSettings("svc", parseJson(R"({"a":1})"));
    EXPECT_EQ(cfg.connectSettings("svc")["a"].asInt(), 1);
    // After removal, connectSettings returns a null value.
    cfg.removeConnectSettings("svc");
    EXPECT_TRUE(cfg.connectSettings("svc").isNull());
}

TEST(EngineConfig2, RunTimeDefaultsStayOutOfTheFile) {
    TempDir dir;
    EngineConfig2 cfg;
    // Values given with setDefault count as defaults, so save leaves them out of the file even
    // though they vary per run.
    cfg.setDefault("log.path", dir.file("Server.log"));
    cfg.setDefault("loader.paths", parseJson(R"(["/opt/remotes/"])"));
    cfg.setFilePath(dir.file("Server.config"));
    // Loading with no file present keeps every default.
    cfg.load();
    EXPECT_EQ(cfg.getString("log.path"), dir.file("Server.log"));
    cfg.save();
    EXPECT_EQ(parseJson(dir.read("Server.config")), parseJson("{}"));
}
