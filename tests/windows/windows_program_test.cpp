// What the program does on Windows beyond what it does everywhere: folder
// separators, command words as the Windows start-up splits them, names
// beyond the ANSI code page and beyond 260 units, and console bytes. Run
// against a Windows build (TILEGRID_WINDOWS_BUILD naming its folder, with
// TILEGRID_LAUNCHER=wine); skipped otherwise.
#include "tests/program_fixtures.h"

#include "tests/library_scene.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tilegrid::testing {
namespace {

// Wine hands a Windows program its command words, and names its files on
// Linux, in the encoding of the Linux locale: the words of these tests are
// UTF-8, so the program runs with a UTF-8 locale whatever the test's own.
const std::vector<std::string> Utf8Locale = {"env", "LC_ALL=C.UTF-8"};

// The Windows path of a Linux one: Wine's drive Z: is the Linux root.
std::string windowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& byte : windows) {
        if (byte == '/') byte = '\\';
    }
    return windows;
}

// What the program showed on a terminal, which Wine gives a Windows program
// as its console, without Wine's control sequences (ESC [ ... and a final
// letter).
std::string runOnConsole(const ScratchFolder& folder, const std::vector<std::string>& words) {
    const std::string shown = folder.run(words, RunSettings().under(Utf8Locale).withConsole(Console::Terminal)).output;
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\x1b' || i + 1 == shown.size() || shown[i + 1] != '[') {
            text += shown[i];
            continue;
        }
        for (i += 2; i < shown.size() && !(shown[i] >= '@' && shown[i] <= '~'); ++i) {
        }
    }
    return text;
}

class WindowsProgramTest : public ProgramRunTest {
protected:
    void SetUp() override {
        if (!testingWindowsProgram()) {
            GTEST_SKIP() << "needs a Windows build of the program: TILEGRID_WINDOWS_BUILD naming its folder";
        }
    }

    void makeFolder(const std::string& name) { ASSERT_EQ(mkdir(folder.pathOf(name).c_str(), 0755), 0) << name; }
};

TEST_F(WindowsProgramTest, PathsIntoFolders) {
    makeFolder("my.dir");
    makeFolder("old.data");
    makeFolder("a dir");
    struct Case {
        std::string word;       // the crystal path as typed
        std::string crystal;    // where the crystal file lies, POSIX spelling
        std::string sceneName;  // the name the program reports
        std::string scene;      // where the scene must appear, POSIX spelling
    };
    const Case cases[] = {
        {"my.dir\\quartz.cry", "my.dir/quartz.cry", "my.dir\\quartz.pov", "my.dir/quartz.pov"},
        {"my.dir/slash.cry", "my.dir/slash.cry", "my.dir/slash.pov", "my.dir/slash.pov"},
        {".\\my.dir\\dot.cry", "my.dir/dot.cry", ".\\my.dir\\dot.pov", "my.dir/dot.pov"},
        // The last dot lies in the folder name: the scene lands beside it.
        {"old.data\\quartz", "old.data/quartz", "old.pov", "old.pov"},
        {"a dir\\my crystal.cry", "a dir/my crystal.cry", "a dir\\my crystal.pov", "a dir/my crystal.pov"},
    };
    for (const Case& c : cases) {
        folder.writeFile(c.crystal, OneSilicon);
        EXPECT_EQ(expectRun({c.word}, 0).output, "Done!! POVRay file is " + c.sceneName + "\r\n");
        ASSERT_TRUE(folder.exists(c.scene)) << c.word;
        const std::string scene = folder.readFile(c.scene);
        EXPECT_NE(scene.find("sphere { <1.5, -0.25, 2>, 0.5\r\npigment {color Yellow}\r\n"), std::string::npos)
            << c.word;
        EXPECT_TRUE(onlyCrLfLineEnds(scene)) << c.word;
    }
}

TEST_F(WindowsProgramTest, WordWithSpacesIsOneWord) {
    folder.writeFile("my crystal.cry", OneSilicon);
    EXPECT_EQ(expectRun({"my crystal.cry", "2", "1"}, 0).output, "Done!! POVRay file is my crystal.pov\r\n");
    EXPECT_NE(folder.readFile("my crystal.pov").find("translate translatex*1*x\r\n"), std::string::npos);
    // A repeat word holding a blank is one word too, and not all digits.
    EXPECT_EQ(expectRun({"my crystal.cry", "1 2", "1"}, 4).output.substr(0, 20), "Non integer value!\r\n");
}

TEST_F(WindowsProgramTest, WildcardsReachTheProgramUnexpanded) {
    // Expanded, these words would become two paths and a wrong word count.
    folder.writeFile("a.cry", OneSilicon);
    folder.writeFile("b.cry", OneSilicon);
    for (const std::string word : {"*.cry", "?.cry"}) {
        EXPECT_EQ(expectRun({word}, 2).output, "Couldn't open file " + word + "\r\n");
    }
    EXPECT_FALSE(folder.exists("a.pov"));
    EXPECT_FALSE(folder.exists("b.pov"));
}

TEST_F(WindowsProgramTest, ConsoleBytesHaveOneCrBeforeEachLf) {
    folder.writeFile("cell.cry", OneSilicon);
    const std::vector<std::string> commands[] = {{}, {"cell.cry", "1"}, {"a", "b", "c", "d"}, {"cell.cry"}};
    for (const auto& words : commands) {
        const ProgramRun run = folder.run(words);
        EXPECT_FALSE(run.output.empty());
        EXPECT_TRUE(onlyCrLfLineEnds(run.output)) << run.output;
        EXPECT_EQ(run.output.find("\r\r"), std::string::npos);
    }
    EXPECT_EQ(folder.run({"a", "b", "c", "d"}).output,
              consoleLines(
                  {"", "Too many parameters!", "tilegrid <crystal file> [<Number x repeat> <Number y repeat>]", ""}));
}

// Names that Windows resolves to a device rather than a file: none of them is
// a crystal file or a scene file, and none may hang the run or report a
// scene that no file holds.
TEST_F(WindowsProgramTest, DeviceNamesAreNoFiles) {
    for (const std::string word : {"nul.cry", "NUL", "aux.txt", "com1.cry"}) {
        EXPECT_EQ(expectRun({word}, 2).output, "Couldn't open file " + word + "\r\n");
    }
    // The crystal file opens; the scene name, taken from the last dot in the
    // folder name, is a device's.
    makeFolder("nul.dir");
    folder.writeFile("nul.dir/quartz", OneSilicon);
    EXPECT_EQ(expectRun({"nul.dir\\quartz"}, 3).output, "Couldn't open output file!\r\n");
}

// A failed write changes nothing: the old scene stays as it was, and so does
// a crystal file named like its scene, and no temporary file is left. The
// full medium is a file-size limit on the Wine process, under which every
// write beyond the limit fails as on a full disk.
TEST_F(WindowsProgramTest, FailedWriteKeepsTheOldScene) {
    folder.writeFile("cell.cry", OneSilicon);
    folder.writeFile("crystal.pov", OneSilicon);
    folder.writeFile("cell.pov", "keep");
    const std::pair<std::string, std::string> cases[] = {{"cell.cry", "cell.pov"}, {"crystal.pov", "crystal.pov"}};
    for (const auto& [crystal, scene] : cases) {
        const std::string before = folder.readFile(scene);
        const ProgramRun run = folder.run({crystal, "3", "3"}, RunSettings().withFileSizeLimit(100, true));
        EXPECT_EQ(run.status, 3) << crystal;
        EXPECT_EQ(run.output, "Couldn't write output file!\r\n") << crystal;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(folder.readFile(scene), before) << crystal;
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov", "crystal.pov"}));

    // Within the limit the old scene is replaced by a new file, and no
    // temporary or backup file is left beside it.
    struct stat before {};
    ASSERT_EQ(stat(folder.pathOf("cell.pov").c_str(), &before), 0);
    const ProgramRun run = folder.run({"cell.cry", "3", "3"}, RunSettings().withFileSizeLimit(1 << 20, true));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.readFile("cell.pov").substr(0, 23), "#include \"colors.inc\"\r\n");
    struct stat after {};
    ASSERT_EQ(stat(folder.pathOf("cell.pov").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov", "crystal.pov"}));
}

// A new scene's name holds nothing until the whole scene takes it: the
// folder sees that name made once, by the move of the finished file, and
// never created, not even for a moment to try whether it can be.
TEST_F(WindowsProgramTest, NewSceneNameAppearsOnlyWhole) {
    folder.writeFile("cell.cry", OneSilicon);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
    EXPECT_EQ(expectRun({"cell.cry", "3", "3"}, 0).output, "Done!! POVRay file is cell.pov\r\n");
    std::vector<std::string> seen;
    alignas(inotify_event) char events[1 << 16];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (const char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && std::string(event->name) == "cell.pov") {
                seen.push_back((event->mask & IN_CREATE) != 0   ? "created"
                               : (event->mask & IN_DELETE) != 0 ? "deleted"
                                                                : "moved in");
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(seen, std::vector<std::string>{"moved in"});
    EXPECT_EQ(folder.readFile("cell.pov"), libraryScene(OneSilicon, 3, 3));
}

// A scene with a second name is written in place, so that both names show
// the new scene, as on Linux; so is a hidden file, which keeps its
// attribute. A scene name that is a symbolic link leads to the file at its
// far end, which is replaced while the link stays; one that leads nowhere
// is refused.
TEST_F(WindowsProgramTest, LinkedAndHiddenScenes) {
    folder.writeFile("link.cry", OneSilicon);
    ASSERT_EQ(mkdir(folder.pathOf("sub").c_str(), 0755), 0);
    folder.writeFile("sub/real.pov", "keep");
    ASSERT_EQ(symlink("sub/real.pov", folder.pathOf("link.pov").c_str()), 0);
    EXPECT_EQ(expectRun({"link.cry"}, 0).output, "Done!! POVRay file is link.pov\r\n");
    struct stat info {};
    EXPECT_EQ(lstat(folder.pathOf("link.pov").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
    EXPECT_EQ(folder.readFile("sub/real.pov"), libraryScene(OneSilicon, 1, 1));

    // A link that leads nowhere is refused, as on Linux: no file is created
    // at its far end, nor in its place. (Wine shows such a link as no file
    // at all, yet its name is taken.)
    folder.writeFile("dangling.cry", OneSilicon);
    ASSERT_EQ(symlink("sub/nowhere.pov", folder.pathOf("dangling.pov").c_str()), 0);
    const ProgramRun dangling = expectRun({"dangling.cry"}, 3);
    EXPECT_EQ(dangling.output, "Couldn't open output file!\r\n");
    EXPECT_EQ(lstat(folder.pathOf("dangling.pov").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
    EXPECT_NE(lstat(folder.pathOf("sub/nowhere.pov").c_str(), &info), 0) << "a file was made at the far end";

    folder.writeFile("cell.cry", OneSilicon);
    folder.writeFile("cell.pov", "keep");
    ASSERT_EQ(link(folder.pathOf("cell.pov").c_str(), folder.pathOf("other.pov").c_str()), 0);
    EXPECT_EQ(expectRun({"cell.cry"}, 0).output, "Done!! POVRay file is cell.pov\r\n");
    EXPECT_EQ(folder.readFile("cell.pov"), libraryScene(OneSilicon, 1, 1));
    EXPECT_EQ(folder.readFile("other.pov"), libraryScene(OneSilicon, 1, 1));

    // Wine keeps a file's DOS attributes as this extended attribute; 0x2 is
    // hidden. (Wine lets CREATE_ALWAYS write a hidden file, which Windows
    // refuses, so only the kept attribute shows here.)
    folder.writeFile("hidden.cry", OneSilicon);
    folder.writeFile("hidden.pov", "keep");
    const std::string hidden = folder.pathOf("hidden.pov");
    if (setxattr(hidden.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0) {
        GTEST_SKIP() << "the file system keeps no user attributes, where Wine keeps the hidden attribute";
    }
    EXPECT_EQ(expectRun({"hidden.cry"}, 0).output, "Done!! POVRay file is hidden.pov\r\n");
    EXPECT_EQ(folder.readFile("hidden.pov"), libraryScene(OneSilicon, 1, 1));
    char attribute[16] = {};
    EXPECT_GT(getxattr(hidden.c_str(), "user.DOSATTRIB", attribute, sizeof attribute - 1), 0);
    EXPECT_EQ(std::strtoul(attribute, nullptr, 16) & 0x2, 0x2u) << attribute;
}

// A file that another program holds open for writing, while letting others
// read and write it as the C runtime's streams do, can be read and replaced;
// only a file that it locks is refused, and is then left as it was.
TEST_F(WindowsProgramTest, FilesHeldOpenElsewhereAreSharedUnlessLocked) {
    const std::string holder = windowsHelper("tilegrid_hold_file");
    if (holder.empty()) GTEST_SKIP() << "TILEGRID_WINDOWS_BUILD names no folder with the helper that holds files open";
    // The holder starts the program as a Windows path.
    const std::string program = windowsPath(programUnderTest());
    folder.writeFile("fresh.cry", OneSilicon);
    expectRun({"fresh.cry"}, 0);
    const std::string scene = folder.readFile("fresh.pov");

    struct Case {
        std::string mode;
        std::string held;
        int status;
        std::string output;
        std::string scene;
    };
    const Case cases[] = {
        {"shared", "cell.cry", 0, "Done!! POVRay file is cell.pov\r\n", scene},
        {"shared", "cell.pov", 0, "Done!! POVRay file is cell.pov\r\n", scene},
        {"locked", "cell.cry", 2, "Couldn't open file cell.cry\r\n", "keep"},
        {"locked", "cell.pov", 3, "Couldn't open output file!\r\n", "keep"},
    };
    for (const Case& c : cases) {
        folder.writeFile("cell.cry", OneSilicon);
        folder.writeFile("cell.pov", "keep");
        const ProgramRun run = folder.run({c.mode, c.held, program, "cell.cry"}, RunSettings().of(holder));
        EXPECT_EQ(run.status, c.status) << c.mode << " " << c.held;
        EXPECT_EQ(run.output, c.output) << c.mode << " " << c.held;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(folder.readFile("cell.pov"), c.scene) << c.mode << " " << c.held;
    }
}

// A reader's lock on the old scene, shared or exclusive, holds a run that
// writes it in place (one with a second name, or one that the reader keeps
// from being deleted) for the run's bound at most: it is then refused, and
// left as it was. Without the lock, the same scenes are written.
TEST_F(WindowsProgramTest, ReadersLockHoldsARunUpToItsBound) {
    const std::string holder = windowsHelper("tilegrid_hold_file");
    if (holder.empty()) GTEST_SKIP() << "TILEGRID_WINDOWS_BUILD names no folder with the helper that holds files open";
    const std::string program = windowsPath(programUnderTest());
    const std::string scene = libraryScene(OneSilicon, 1, 1);
    for (const char* mode : {"readlocked", "readexclusive"}) {
        for (const bool linked : {true, false}) {
            const std::string layout = std::string(mode) + (linked ? ", a second name" : ", held from deletion");
            folder.writeFile("cell.cry", OneSilicon);
            folder.writeFile("cell.pov", "keep");
            if (linked) {
                ASSERT_EQ(link(folder.pathOf("cell.pov").c_str(), folder.pathOf("other.pov").c_str()), 0);
            }
            const auto started = std::chrono::steady_clock::now();
            const ProgramRun run = folder.run({mode, "cell.pov", program, "cell.cry"}, RunSettings().of(holder));
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << layout;
            EXPECT_EQ(run.status, 3) << layout << ": " << run.output
                                     << (run.status == 123 ? " (the run waited for the lock)" : "");
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(folder.readFile("cell.pov"), "keep") << layout;
            EXPECT_EQ(folder.names(), linked ? (std::vector<std::string>{"cell.cry", "cell.pov", "other.pov"})
                                             : (std::vector<std::string>{"cell.cry", "cell.pov"}))
                << layout;
            EXPECT_EQ(expectRun({"cell.cry"}, 0).output, "Done!! POVRay file is cell.pov\r\n") << layout;
            EXPECT_EQ(folder.readFile("cell.pov"), scene) << layout;
            if (linked) {
                ASSERT_EQ(unlink(folder.pathOf("other.pov").c_str()), 0);
            }
        }
    }
}

// A program that opens the old scene without letting it be deleted only
// once the run writes (after the run looked at the scene) holds up the
// replacement at the end: the run waits a moment, then copies the finished
// scene into the file in place, and reports it written.
TEST_F(WindowsProgramTest, SceneHeldOpenAtTheEndIsWrittenInPlace) {
    const std::string holder = windowsHelper("tilegrid_hold_file");
    if (holder.empty()) GTEST_SKIP() << "TILEGRID_WINDOWS_BUILD names no folder with the helper that holds files open";
    folder.writeFile("cell.cry", OneSilicon);
    folder.writeFile("cell.pov", "keep");
    struct stat before {};
    ASSERT_EQ(stat(folder.pathOf("cell.pov").c_str(), &before), 0);
    // Tiled 300 by 300, the scene takes long enough to write for the holder
    // to see the temporary file and open the scene meanwhile.
    const ProgramRun run = folder.run({"late", "cell.pov", windowsPath(programUnderTest()), "cell.cry", "300", "300"},
                                      RunSettings().of(holder));
    if (run.status == 124) GTEST_SKIP() << "the run ended before the holder saw it write";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Done!! POVRay file is cell.pov\r\n");
    EXPECT_TRUE(folder.readFile("cell.pov") == libraryScene(OneSilicon, 300, 300)) << "not the scene";
    struct stat after {};
    ASSERT_EQ(stat(folder.pathOf("cell.pov").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov"}));
}

// Names with characters beyond every ANSI code page, and beyond 260 UTF-16
// units, name the file that the user typed: each converts its own crystal
// file into the scene file of that name, with the bytes of the Linux build.
// The program gets its words through wine with a UTF-8 locale, and reports
// them, redirected, in UTF-8.
TEST_F(WindowsProgramTest, UnicodePathsNameTheFileTyped) {
    for (const std::string name : {"M\u00fcller", "\u0141ukasz", "Lukasz"}) makeFolder(name);
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "\u00e9";  // 100 units, 200 bytes
    makeFolder(accented);
    makeFolder(accented + "/" + accented);
    makeFolder(accented + "/" + accented + "/" + accented);
    struct Case {
        std::string word;     // as typed: folders separated by "\"
        std::string crystal;  // its content
    };
    const Case cases[] = {
        {"M\u00fcller\\quartz.cry", "1 1 1 1 O 5 5"},
        // The same name in the ANSI code page, best fit, is "Lukasz\quartz.cry":
        // another file, which must stay unread and unwritten.
        {"\u0141ukasz\\quartz.cry", "1 2 2 2 Si 5 5"},
        {"\u03ba\u03c1\u03cd\u03c3\u03c4\u03b1\u03bb\u03bb\u03bf\u03c2.cry", "1 3 3 3 Ho 5 5"},
        {"\u6c34\u6676.cry", "1 4 4 4 Si 5 5"},
        {"\U0001F48E.cry", "1 5 5 5 Ho 5 5"},  // a pair of surrogates
        // 313 units and 613 bytes, and more once made absolute.
        {accented + "\\" + accented + "\\" + accented + "\\quartz.cry", "1 6 6 6 Er 5 5"},
        {"Lukasz\\quartz.cry", "1 7 7 7 Si 5 5"},
    };
    const auto posix = [](std::string path) {
        for (char& byte : path) {
            if (byte == '\\') byte = '/';
        }
        return path;
    };
    for (const Case& c : cases) folder.writeFile(posix(c.word), c.crystal);
    for (const Case& c : cases) {
        const std::string scene = c.word.substr(0, c.word.rfind('.')) + ".pov";
        const ProgramRun run = folder.run({c.word, "2", "1"}, RunSettings().under(Utf8Locale));
        EXPECT_EQ(run.status, 0) << c.word;
        EXPECT_EQ(run.output, "Done!! POVRay file is " + scene + "\r\n");
        EXPECT_EQ(run.errors, "");
        ASSERT_TRUE(folder.exists(posix(scene))) << c.word;
        EXPECT_EQ(folder.readFile(posix(scene)), libraryScene(c.crystal, 2, 1)) << c.word;
        if (c.word.rfind("\u0141", 0) == 0) {
            EXPECT_FALSE(folder.exists("Lukasz/quartz.pov"));
        }
    }
}

// A share path (\\server\share\...) beyond 260 units takes the long form
// of a share path, \\?\UNC\server\share\..., not that of a drive's. Wine
// serves the share \\server\share from the folder dosdevices/unc/server/share
// of its prefix: for the time of the test the scratch folder is the share
// tilegrid\<its own name> there.
TEST_F(WindowsProgramTest, SharePathsBeyondTheClassicLimit) {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string wine = prefix != nullptr && *prefix != '\0' ? prefix : std::string(home ? home : "") + "/.wine";
    const std::string shares = wine + "/dosdevices/unc";
    struct stat info;
    if (stat((wine + "/dosdevices").c_str(), &info) != 0) GTEST_SKIP() << "no Wine prefix at " << wine;
    mkdir(shares.c_str(), 0755);
    mkdir((shares + "/tilegrid").c_str(), 0755);
    const std::string share = folder.path().substr(folder.path().rfind('/') + 1);
    struct Link {
        std::string path;
        ~Link() { unlink(path.c_str()); }
    } const link{shares + "/tilegrid/" + share};
    ASSERT_EQ(symlink(folder.path().c_str(), link.path.c_str()), 0) << link.path;

    const std::string name(200, 'L');
    makeFolder(name);
    makeFolder(name + "/" + name);
    folder.writeFile(name + "/" + name + "/long.cry", OneSilicon);
    folder.writeFile("short.cry", OneSilicon);
    const std::string root = "\\\\tilegrid\\" + share + "\\";
    const std::pair<std::string, std::string> cases[] = {
        {"short.cry", "short.pov"},
        {name + "\\" + name + "\\long.cry", name + "/" + name + "/long.pov"},
    };
    for (const auto& [path, scene] : cases) {
        const std::string word = root + path;
        EXPECT_EQ(expectRun({word}, 0).output, "Done!! POVRay file is " + word.substr(0, word.size() - 4) + ".pov\r\n");
        ASSERT_TRUE(folder.exists(scene)) << scene;
        EXPECT_EQ(folder.readFile(scene), libraryScene(OneSilicon, 1, 1));
    }
}

// Command words made with the wide API, which can hold what no Linux word
// can: a surrogate without its partner comes through to the console line as
// its WTF-8 bytes. Wine cannot hold such a name on disk (its CreateFileW
// fails), so the file side of that round trip is left to the unit tests of
// WTF-8.
TEST_F(WindowsProgramTest, WideCommandWordsComeThroughUnchanged) {
    const std::string wide = windowsHelper("tilegrid_run_wide");
    if (wide.empty()) GTEST_SKIP() << "TILEGRID_WINDOWS_BUILD names no folder with the helper that starts wide words";
    const std::pair<std::string, std::string> cases[] = {
        {"a\\uD800.cry", "a\xed\xa0\x80.cry"},
        {"\\uDFFF\\uD800.cry", "\xed\xbf\xbf\xed\xa0\x80.cry"},
    };
    for (const auto& [word, bytes] : cases) {
        const ProgramRun run = folder.run({windowsPath(programUnderTest()), word}, RunSettings().of(wide));
        EXPECT_EQ(run.status, 2) << word;
        EXPECT_EQ(run.output, "Couldn't open file " + bytes + "\r\n") << word;
    }
}

// On a console, the path shows as typed, not as the console's reading of
// its bytes in another code page ("Mⁿller" for "Müller"). The line
// is longer than the line writer's pieces of 512 bytes, and a character of
// three bytes is cut between the first two pieces.
TEST_F(WindowsProgramTest, ConsoleShowsPathsAsTyped) {
    std::string path = "M\u00fcller\\";
    while (std::string("Couldn't open file ").size() + path.size() < 511) path += "\u6c34";
    ASSERT_EQ(std::string("Couldn't open file ").size() + path.size(), 512u + 1);
    path += "\\quartz.cry";
    EXPECT_EQ(runOnConsole(folder, {path}), "Couldn't open file " + path + "\r\n");
}

}  // namespace
}  // namespace tilegrid::testing
