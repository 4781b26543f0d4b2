/*
 * Checks libs.fs against a temporary remote folder, plus the Linux XdgFolders helper. Results pass
 * through evalIn, which writes the remote folder as "@/", so expectations do not depend on where
 * the folder was created; relative paths in scripts resolve against that folder.
 * EnvironmentOverride changes environment variables for one test and restores them in its
 * destructor. The XdgFolders test reads a mount table from a file it writes.
 */
#include "LibFixture.h"

#include "platform/linux/XdgFolders.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace Quenlor::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets environment variables for one test and puts the old values back.
class EnvironmentOverride {
public:
    // remember runs before setenv so the value from before the change is captured.
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    // Puts each changed name back to its value from before the first change, or unsets it if it
    // had none.
    ~EnvironmentOverride() {
        for (const auto& [name, value] : _saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // Only the first call for a name records a value; later calls return early. This way the saved
    // value is the one from before the test, not one this object set.
    void remember(const std::string& name) {
        for (const auto& saved : _saved)
            if (saved.first == name) return;
        const char* value = std::getenv(name.c_str());
        _saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // nullopt marks a name that was unset, so the destructor unsets it rather than setting it to
    // empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

class FsLib : public LibFixture {
protected:
    // The trailing slash makes the "@/" replacement consume the separator too, giving "@/a.txt"
    // rather than "@//a.txt".
    std::string dir() const { return folder.path() + "/"; }
    // The value of a Lua expression with every occurrence of the remote folder written as "@/".
    std::string evalIn(const std::string& expression) {
        std::string text = eval(expression);
        // Replaces every occurrence, searching from the start each time, so lists and joined paths
        // are rewritten in full.
        for (std::size_t at; (at = text.find(dir())) != std::string::npos;) text.replace(at, dir().size(), "@/");
        return text;
    }
    std::vector<std::string> list(const std::string& expression) {
        std::vector<std::string> items;
        const std::string count = eval("#" + expression);
        // Reads the table's length with # and then fetches elements 1..n one by one, each with the
        // folder rewritten.
        for (int i = 1; i <= std::stoi(count); ++i) items.push_back(evalIn(expression + "[" + std::to_string(i) + "]"));
        return items;
    }
    // Reads the raw bytes from disk, independent of the library's own read.
    std::string bytes(const std::string& name) { return readFile(folder.file(name)); }
};

struct Case {
    const char* expression;
    const char* result;
};

TEST_F(FsLib, pathArithmetic) {
    EnvironmentOverride env;
    env.set("QUENLOR_TEST_DIR", "/srv/data");
    env.unset("QUENLOR_TEST_MISSING");
    // Cases to note: an unset variable stays literal, and a lone "$" or "$1" is left as is. name
    // drops only the last extension, so report.tar.gz gives report.tar, and a trailing slash is
    // ignored by name and extension. The parent of "/" is "/", and a bare file's parent is the
    // remote folder. absolute keeps "..". temp gives a new name each call without creating it.
    const Case cases[] = {
        {"libs.fs.path('a.txt')", "@/a.txt"},
        {"libs.fs.path('/etc/hosts')", "/etc/hosts"},
        {"libs.fs.path('$QUENLOR_TEST_DIR/x')", "/srv/data/x"},
        {"libs.fs.path('${QUENLOR_TEST_DIR}/x')", "/srv/data/x"},
        {"libs.fs.path('$QUENLOR_TEST_MISSING/x')", "@/$QUENLOR_TEST_MISSING/x"},
        {"libs.fs.expand('a $QUENLOR_TEST_DIR b ${QUENLOR_TEST_DIR}c $ $1')", "a /srv/data b /srv/datac $ $1"},
        {"libs.fs.expand('x/$QUENLOR_TEST_MISSING')", "x/$QUENLOR_TEST_MISSING"},
        {"libs.fs.remotedir()", "@/"},
        {"libs.fs.remotefile()", "@/remote.lua"},
        {"libs.fs.name('x/report.tar.gz')", "report.tar"},
        {"libs.fs.fullname('x/report.tar.gz')", "report.tar.gz"},
        {"libs.fs.extension('x/report.tar.gz')", "gz"},
        {"libs.fs.extension('x/readme')", ""},
        {"libs.fs.name('/data/')", "data"},
        {"libs.fs.fullname('/data/')", "data"},
        {"libs.fs.extension('/data.d/')", ""},
        {"libs.fs.parent('/a/b/c.txt')", "/a/b/"},
        {"libs.fs.parent('/a/b/')", "/a/"},
        {"libs.fs.parent('/')", "/"},
        {"libs.fs.parent('c.txt')", "@/"},
        {"libs.fs.combine('/a', 'b', 'c/d.txt')", "/a/b/c/d.txt"},
        {"libs.fs.combine('/a/', 'b')", "/a/b"},
        {"libs.fs.combine('rel', 'x')", "rel/x"},
        {"libs.fs.absolute('a/../b')", "@/a/../b"},
        {"libs.fs.workingdir():sub(-1)", "/"},
        {"libs.fs.homedir():sub(-1)", "/"},
        {"libs.fs.appdir():sub(-1)", "/"},
        {"libs.fs.roots()[1]", "/"},
        {"libs.fs.exists('missing')", "false"},
        {"libs.fs.temp() ~= libs.fs.temp()", "true"},
        {"libs.fs.exists(libs.fs.temp())", "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(evalIn(c.expression), c.result) << c.expression;
}

TEST_F(FsLib, listingsAreSortedAndLeaveHiddenEntriesOut) {
    folder.write("b.txt", "b");
    folder.write("A.txt", "a");
    folder.write(".hidden", "h");
    Poco::File(folder.file("sub")).createDirectory();
    Poco::File(folder.file(".git")).createDirectory();
    // The dangling symlink is neither a file nor a folder, so no listing below includes it.
    std::filesystem::create_symlink(folder.file("nowhere"), folder.file("broken"));

    EXPECT_THAT(list("libs.fs.files('')"), ElementsAre("@/A.txt", "@/b.txt"));
    // The "./" given in the argument is kept in each returned path.
    EXPECT_THAT(list("libs.fs.files('.')"), ElementsAre("@/./A.txt", "@/./b.txt"));   // as the path was given
    // Dot-named entries appear only when the second argument is true or 1, and they sort among the
    // others.
    EXPECT_THAT(list("libs.fs.files('', true)"), ElementsAre("@/.hidden", "@/A.txt", "@/b.txt"));
    EXPECT_THAT(list("libs.fs.dirs('')"), ElementsAre("@/sub"));
    EXPECT_THAT(list("libs.fs.dirs('', 1)"), ElementsAre("@/.git", "@/sub"));
    // list gives files and folders together in one sorted list.
    EXPECT_THAT(list("libs.fs.list('')"), ElementsAre("@/A.txt", "@/b.txt", "@/sub"));
    EXPECT_EQ(eval("libs.fs.ishidden('.git')"), "true");
    EXPECT_EQ(eval("libs.fs.ishidden('sub')"), "false");
    EXPECT_EQ(eval("libs.fs.isdir('sub')"), "true");
    EXPECT_EQ(eval("libs.fs.isfile('sub')"), "false");
    EXPECT_EQ(eval("libs.fs.size('b.txt')"), "1");
    // The error for a missing folder names the path.
    EXPECT_THAT(eval("select(2, pcall(libs.fs.files, 'missing'))"), HasSubstr("missing"));
    EXPECT_THAT(eval("select(2, pcall(libs.fs.isfile, 'missing'))"), StartsWith("File not found"));
    EXPECT_THAT(eval("select(2, pcall(libs.fs.ishidden, 'missing'))"), StartsWith("File not found"));
}

TEST_F(FsLib, readsAndWritesWholeFilesAndLines) {
    // Every line, the last included, ends in CRLF.
    ASSERT_EQ(run("libs.fs.writelines('lines.txt', {'x', 'y'}) return 0"), "0");
    EXPECT_EQ(bytes("lines.txt"), "x\r\ny\r\n");
    // The number 3 is written as its text.
    ASSERT_EQ(run("libs.fs.appendlines('lines.txt', {3}) return 0"), "0");
    EXPECT_EQ(bytes("lines.txt"), "x\r\ny\r\n3\r\n");
    // The NUL byte survives, and the boolean is appended as "true", for 7 bytes in total.
    ASSERT_EQ(run("libs.fs.write('w.txt', 'a\\0b') libs.fs.append('w.txt', true) return 0"), "0");
    EXPECT_EQ(bytes("w.txt"), std::string("a\0btrue", 7));
    EXPECT_EQ(eval("#libs.fs.read('w.txt')"), "7");

    folder.write("crlf.txt", "a\r\nb");
    EXPECT_EQ(eval("#libs.fs.readlines('crlf.txt')"), "2");
    EXPECT_EQ(eval("table.concat(libs.fs.readlines('crlf.txt'), '|')"), "a|b");
    folder.write("mixed.txt", "a\rb\n\nc\r\n");
    // "\r", "\n" and "\r\n" each end a line, so "\n\n" yields one empty line. The final "\r\n"
    // adds no empty line, which gives a|b||c.
    EXPECT_EQ(eval("table.concat(libs.fs.readlines('mixed.txt'), '|')"), "a|b||c");

    // A write replaces the whole file and keeps its permissions; nothing is left beside it.
    folder.write("keep.sh", "old");
    std::filesystem::permissions(folder.file("keep.sh"), std::filesystem::perms(0750));
    ASSERT_EQ(run("libs.fs.write('keep.sh', 'new') return 0"), "0");
    EXPECT_EQ(bytes("keep.sh"), "new");
    // The 0750 mode set above survives the replacing write.
    EXPECT_EQ(std::filesystem::status(folder.file("keep.sh")).permissions(), std::filesystem::perms(0750));
    // Without a table, writelines leaves an empty file.
    ASSERT_EQ(run("libs.fs.writelines('empty.txt') return 0"), "0");
    EXPECT_EQ(bytes("empty.txt"), "");
    // No file with ".tmp" in its name is left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    EXPECT_THAT(eval("select(2, pcall(libs.fs.read, 'nothing.txt'))"), StartsWith("File not found"));
    EXPECT_THAT(eval("select(2, pcall(libs.fs.write))"), StartsWith("bad argument #1"));
}

TEST_F(FsLib, copyAndMoveIntoFolders) {
    folder.write("a.txt", "A");
    Poco::File(folder.file("tree/deep")).createDirectories();
    folder.write("tree/deep/t.txt", "T");
    Poco::File(folder.file("box")).createDirectory();

    // The steps run in order and depend on one another. b.txt from the first step is later copied
    // over a.txt and then moved into box. The "new/" folder from the third step is the folder that
    // tree moves into.
    const char* steps[] = {
        "libs.fs.copy('a.txt', 'b.txt')",          // file to file
        "libs.fs.copy('a.txt', 'box')",            // into an existing folder
        "libs.fs.copy('a.txt', 'new/')",           // into a folder named with a separator
        "libs.fs.copy('tree', 'box')",             // a folder with its contents
        "libs.fs.copy('b.txt', 'a.txt')",          // over an existing file
        "libs.fs.move('b.txt', 'box/moved.txt')",  // rename-like move
        "libs.fs.move('tree', 'new')",             // a folder into a folder
    };
    for (const char* step : steps) ASSERT_EQ(run(std::string(step) + " return 0"), "0") << step;
    // a.txt still reads "A" because b.txt, copied over it, was a copy of it.
    EXPECT_EQ(bytes("a.txt"), "A");
    EXPECT_EQ(bytes("box/a.txt"), "A");
    EXPECT_EQ(bytes("new/a.txt"), "A");
    EXPECT_EQ(bytes("box/tree/deep/t.txt"), "T");
    EXPECT_EQ(bytes("box/moved.txt"), "A");
    EXPECT_EQ(bytes("new/tree/deep/t.txt"), "T");
    EXPECT_FALSE(Poco::File(folder.file("b.txt")).exists());
    EXPECT_FALSE(Poco::File(folder.file("tree")).exists());

    // Copying a folder into its own subfolder is refused.
    EXPECT_THAT(eval("select(2, pcall(libs.fs.copy, 'box', 'box/inner'))"), HasSubstr("cannot copy a folder into itself"));
    EXPECT_THAT(eval("select(2, pcall(libs.fs.copy, 'none.txt', 'x.txt'))"), StartsWith("File not found"));
    ASSERT_EQ(run("libs.fs.rename('a.txt', 'c.txt') return 0"), "0");
    EXPECT_EQ(bytes("c.txt"), "A");
}

TEST_F(FsLib, createAndDelete) {
    const char* steps[] = {"libs.fs.createdir('d')", "libs.fs.createdir('d')", "libs.fs.createdirs('e/f/g')",
                           "libs.fs.createfile('e/f/g/x')", "libs.fs.createfile('e/f/g/x')", "libs.fs.delete('missing')"};
    // Repeating createdir or createfile, and deleting a missing name, raise no error.
    for (const char* step : steps) ASSERT_EQ(run(std::string(step) + " return 0"), "0") << step;
    EXPECT_TRUE(Poco::File(folder.file("e/f/g/x")).isFile());
    // createdir makes a single level, so a missing parent p fails and the message names the path.
    EXPECT_THAT(eval("select(2, pcall(libs.fs.createdir, 'p/q'))"), HasSubstr("p/q"));
    // A folder that is not empty goes only with its contents.
    EXPECT_THAT(eval("select(2, pcall(libs.fs.delete, 'e'))"), HasSubstr("not empty"));
    EXPECT_TRUE(Poco::File(folder.file("e/f/g/x")).exists());
    // With true, delete removes the folder and its contents; the empty d goes without it.
    ASSERT_EQ(run("libs.fs.delete('e', true) libs.fs.delete('d') return 0"), "0");
    EXPECT_FALSE(Poco::File(folder.file("e")).exists());
    EXPECT_FALSE(Poco::File(folder.file("d")).exists());
}

TEST_F(FsLib, specialFoldersFollowTheUserDirs) {
    TempDir home;
    EnvironmentOverride env;
    // HOME points at a temporary folder, and the XDG base variables are unset so their defaults
    // under HOME apply. TMPDIR decides the temp folder.
    env.set("HOME", home.path());
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_DATA_HOME");
    env.unset("XDG_CACHE_HOME");
    env.unset("XDG_MUSIC_DIR");
    env.set("TMPDIR", "/var/tmp");
    Poco::File(home.file(".config")).createDirectories();
    // $HOME inside user-dirs.dirs is expanded, absolute paths are kept as written, and non-ASCII
    // names pass through.
    home.write(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_PICTURES_DIR=\"/pictures\"\n"
                                         "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
    const std::string h = home.path();
    // Several aliases, including the number 5, give the documents folder. Names with no folder
    // here give "", while an unknown name raises an error, as checked below.
    const std::pair<const char*, std::string> cases[] = {
        {"'documents'", h + "/Dokumente"},
        {"'personal'", h + "/Dokumente"},
        {"'csidl_mydocuments'", h + "/Dokumente"},
        {"'MyDocuments'", h + "/Dokumente"},
        {"5", h + "/Dokumente"},
        {"'downloads'", h + "/Downloads"},
        {"'pictures'", "/pictures"},
        {"'mypictures'", "/pictures"},
        {"'public'", h + "/Öffentlich"},
        {"'desktop'", h + "/Desktop"},   // unset: the desktop has its own default
        {"'music'", h},                  // unset: the home folder
        {"'home'", h},
        {"'profile'", h},
        {"'config'", h + "/.config"},
        {"'appdata'", h + "/.config"},
        {"'data'", h + "/.local/share"},
        {"'local_appdata'", h + "/.local/share"},
        {"'temp'", "/var/tmp"},
        {"'windows'", ""},
        {"36", ""},
        {"'csidl_program_files'", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(std::string("libs.fs.special(") + c.first + ")"), c.second) << c.first;
    // homedir ends in a slash, and "~" in a path expands to HOME.
    EXPECT_EQ(eval("libs.fs.homedir()"), h + "/");
    EXPECT_EQ(eval("libs.fs.path('~/x')"), h + "/x");
    EXPECT_THAT(eval("select(2, pcall(libs.fs.special, 'nowhere'))"), StartsWith("Not found: no special folder is named"));
}

TEST(XdgFolders, rootsAreSlashAndMountedMedia) {
    TempDir dir;
    dir.write("mounts", "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/sdb1 /media/anna/USB\\040STICK vfat rw 0 0\n"
                        "/dev/sdc1 /run/media/bob/CARD exfat rw 0 0\n/dev/sdd1 /mnt/backup ext4 rw 0 0\n");
    // Reads the given file as the mount table.
    Platform::XdgFolders folders(dir.file("mounts"));
    // From this table, only "/" and the mounts under /media and /run/media are roots; /proc and
    // /mnt/backup are left out. "\040" becomes a space, and each root ends in a slash.
    EXPECT_THAT(folders.roots(), ElementsAre("/", "/media/anna/USB STICK/", "/run/media/bob/CARD/"));
    // With no readable mount table, "/" remains the only root.
    EXPECT_THAT(Platform::XdgFolders(dir.file("none")).roots(), ElementsAre("/"));
    // Hidden means the last component starts with a dot; a trailing slash is ignored and ".." does
    // not count.
    EXPECT_TRUE(folders.isHidden("/a/.b"));
    EXPECT_TRUE(folders.isHidden("/a/.b/"));
    EXPECT_FALSE(folders.isHidden("/a/b.c"));
    EXPECT_FALSE(folders.isHidden("/a/.."));
}

} // namespace
} // namespace Quenlor::Test
