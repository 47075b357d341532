// The program as a user meets it: command words in, console lines, exit
// status and scene file out.
#include "platform/file_system.h"
#include "tests/library_scene.h"
#include "tests/program_fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tilegrid::testing {
namespace {

const std::string Usage = "tilegrid <crystal file> [<Number x repeat> <Number y repeat>]";

class ProgramTest : public ProgramRunTest {
protected:
    static std::string octal(mode_t mode) {
        char text[16] = "0";
        return std::string(text, std::to_chars(text + 1, text + sizeof text, mode, 8).ptr);
    }

    // The scene of OneSilicon tiled `x` by `y`, as a run into a new file
    // writes it.
    std::string freshScene(const std::string& x = "1", const std::string& y = "1") {
        folder.writeFile("fresh.cry", OneSilicon);
        expectRun({"fresh.cry", x, y}, 0);
        const std::string scene = folder.readFile("fresh.pov");
        EXPECT_EQ(::unlink(folder.pathOf("fresh.cry").c_str()), 0);
        EXPECT_EQ(::unlink(folder.pathOf("fresh.pov").c_str()), 0);
        return scene;
    }

    // Why the program's own rules for shared folders cannot be shown here,
    // or "" when they can: they need names planted as other users.
    static std::string whySharedFolderRulesCannotBeShown() {
        if (testingWindowsProgram()) return "POSIX owners and sticky folders";
        if (geteuid() != 0) return "needs root, to plant names as other users";
        return "";
    }

    // A folder `name` of user and group `owner` and mode `mode`, holding the
    // crystal cell.cry.
    void makeSharedFolder(const std::string& name, uid_t owner, mode_t mode) {
        ASSERT_EQ(mkdir(folder.pathOf(name).c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.pathOf(name).c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(folder.pathOf(name).c_str(), mode), 0);
        folder.writeFile(name + "/cell.cry", OneSilicon);
    }

    struct stat statOf(const std::string& name) {
        struct stat info {};
        EXPECT_EQ(lstat(folder.pathOf(name).c_str(), &info), 0) << name;
        return info;
    }

    static std::size_t lineCount(const std::string& bytes) {
        std::size_t count = 0;
        for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++count;
        return count;
    }

    // A relative path of exactly `length` bytes that ends in `ending`:
    // folders with names of 200 bytes, then the file's name. Two paths whose
    // lengths less their endings are equal differ only in their endings.
    static std::string longPath(std::size_t length, const std::string& ending) {
        std::string path;
        for (char letter = 'a'; length - path.size() - ending.size() > 201; ++letter) {
            path += std::string(200, letter) + "/";
        }
        return path + std::string(length - path.size() - ending.size(), 'z') + ending;
    }

    // The folder that holds `path`, opened one name at a time from the
    // scratch folder, so that the whole path may be longer than the system
    // takes in one call; its folders are made on the way when `make` is set.
    // -1 when it cannot be opened.
    int openFolderOf(const std::string& path, bool make) const {
        int fd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t start = 0, slash = path.find('/'); fd >= 0 && slash != std::string::npos;
             start = slash + 1, slash = path.find('/', start)) {
            const std::string name = path.substr(start, slash - start);
            if (make) mkdirat(fd, name.c_str(), 0755);
            const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = inner;
        }
        return fd;
    }

    void writeBeneath(const std::string& path, const std::string& bytes) const {
        const int at = openFolderOf(path, true);
        ASSERT_GE(at, 0) << path.size();
        const int fd =
            openat(at, path.substr(path.rfind('/') + 1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        close(at);
        ASSERT_GE(fd, 0) << path.size();
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }

    // The file's bytes; no value when it cannot be opened.
    std::optional<std::string> readBeneath(const std::string& path) const {
        const int at = openFolderOf(path, false);
        if (at < 0) return std::nullopt;
        const int fd = openat(at, path.substr(path.rfind('/') + 1).c_str(), O_RDONLY | O_CLOEXEC);
        close(at);
        if (fd < 0) return std::nullopt;
        std::string bytes;
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(got));
        close(fd);
        return bytes;
    }
};

TEST_F(ProgramTest, ConvertsACrystalIntoATiledScene) {
    folder.writeFile("quartz.cry", OneSilicon);
    const ProgramRun run = expectRun({"quartz.cry"}, 0);
    EXPECT_EQ(run.output, "Done!! POVRay file is quartz.pov\r\n");
    EXPECT_EQ(folder.readFile("quartz.pov"), libraryScene(OneSilicon, 1, 1));
}

// A new scene file is an ordinary file that only the umask restricts. Under
// 002 a mode that ignores the umask, or a fixed one such as 0644 or 0600,
// shows as well.
TEST_F(ProgramTest, NewSceneFileTakesItsModeFromTheUmask) {
    if (testingWindowsProgram()) GTEST_SKIP() << "the umask is a POSIX process's";
    folder.writeFile("cell.cry", OneSilicon);
    for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
        const mode_t previous = umask(mask);
        expectRun({"cell.cry"}, 0);
        umask(previous);
        struct stat info;
        ASSERT_EQ(stat(folder.pathOf("cell.pov").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(octal(info.st_mode & 07777), octal(0666 & ~mask)) << "umask " << octal(mask);
        ASSERT_EQ(unlink(folder.pathOf("cell.pov").c_str()), 0);
    }
}

TEST_F(ProgramTest, TilesTheExampleThreeByTwo) {
    std::string example = "3\n0 0 0 Ho\n1.92 1.109 -0.82 Si\n0.96 1.663 -2.1 O\n3.84 6.652\n";
    folder.writeFile("silicide.cry", example);
    const ProgramRun run = expectRun({"silicide.cry", "3", "2"}, 0);
    EXPECT_EQ(run.output, "Done!! POVRay file is silicide.pov\r\n");
    const std::string scene = folder.readFile("silicide.pov");
    EXPECT_EQ(lineCount(scene), sceneLineCount(2, 6, 1));
    EXPECT_TRUE(onlyCrLfLineEnds(scene));
    EXPECT_NE(scene.find("location <translatex*3/2, 20, translatez*2/2>\r\n"), std::string::npos);
    EXPECT_NE(scene.find("#declare crystheight=2.1;\r\n"), std::string::npos);
    const std::string lastCopy = "object {unitcell\r\ntranslate translatex*2*x\r\ntranslate translatez*1*z\r\n}\r\n";
    EXPECT_EQ(scene.substr(scene.size() - lastCopy.size()), lastCopy);
}

TEST_F(ProgramTest, ZeroRepeatsWriteNoCopy) {
    folder.writeFile("cell.cry", OneSilicon);
    expectRun({"cell.cry", "0", "007"}, 0);
    const std::string scene = folder.readFile("cell.pov");
    EXPECT_EQ(lineCount(scene), sceneLineCount(1, 0));
    EXPECT_NE(scene.find("location <translatex*0/2, 20, translatez*7/2>\r\n"), std::string::npos);
    EXPECT_EQ(scene.substr(scene.size() - 6), "}\r\n}\r\n");
}

TEST_F(ProgramTest, RejectedCommandLinesOpenNoFile) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> lines;
        int status;
    };
    const Case cases[] = {
        {{}, {"No crystal file specified!", Usage, ""}, 1},
        {{"cell.cry", "3"}, {"Too few parameters (or maybe too many!)", Usage, ""}, 1},
        {{"cell.cry", "1", "2", "3"}, {"", "Too many parameters!", Usage, ""}, 1},
        {{"cell.cry", "-1", "2"}, {"Non integer value!", Usage, ""}, 4},
        {{"cell.cry", "1 2", "x"}, {"Non integer value!", Usage, ""}, 4},
        {{"cell.cry", "2", "\xff"}, {"Non integer value!", Usage, ""}, 4},
        {{"cell.cry", "2147483648", "99999999999"}, {"Repeat value too large!", Usage, ""}, 4},
    };
    folder.writeFile("cell.cry", OneSilicon);
    for (const Case& c : cases) {
        const ProgramRun run = expectRun(c.words, c.status);
        EXPECT_EQ(run.output, consoleLines(c.lines)) << c.words.size();
        EXPECT_FALSE(folder.exists("cell.pov"));
    }
}

// A crystal file of each word's name lies in the folder: a conversion would
// show as a scene beside it.
TEST_F(ProgramTest, HelpAndVersionOpenNoFile) {
    for (const std::string name : {"--help", "-h", "--version"}) folder.writeFile(name, OneSilicon);
    for (const std::string word : {"--help", "-h"}) {
        const ProgramRun run = expectRun({word}, 0);
        EXPECT_EQ(
            run.output,
            consoleLines({Usage, "", "Converts a crystal file (atoms with coordinates and element symbols, then the",
                          "cell's periods along x and y) into a scene for the POV-Ray ray tracer, named",
                          "after the crystal file with the extension .pov: quartz.cry gives quartz.pov.",
                          "The repeat words, decimal digits only, are the numbers of cell copies along",
                          "the crystal's x and y (the scene's x and z); without them, one copy.",
                          "Render the scene with POV-Ray: povray +Iquartz.pov +W800 +H600 -D",
                          "(on Windows, open quartz.pov in POV-Ray for Windows and press Run).",
                          "The manual: man tilegrid, or tilegrid.html beside tilegrid.exe on Windows."}))
            << word;
        EXPECT_FALSE(folder.exists(word + ".pov")) << word;
    }
    EXPECT_EQ(expectRun({"--version"}, 0).output, std::string("tilegrid ") + TILEGRID_EXPECTED_VERSION + "\r\n");
    EXPECT_FALSE(folder.exists("--version.pov"));
    EXPECT_FALSE(folder.exists(".pov"));

    // "/?" asks for help on Windows only; elsewhere it is a path.
    const ProgramRun run = expectRun({"/?"}, testingWindowsProgram() ? 0 : 2);
    if (testingWindowsProgram()) {
        EXPECT_EQ(run.output, expectRun({"--help"}, 0).output);
    } else {
        EXPECT_EQ(run.output, "Couldn't open file /?\r\n");
    }
}

// The words ask for help only alone and exactly; a crystal file of that name
// is given with its folder. The last dot is then the one of "./", so the
// scene is ".pov".
TEST_F(ProgramTest, CrystalFileNamedLikeAnOptionConverts) {
    folder.writeFile("--help", OneSilicon);
    EXPECT_EQ(expectRun({"./--help"}, 0).output, "Done!! POVRay file is .pov\r\n");
    EXPECT_NE(folder.readFile(".pov").find("sphere { <1.5, -0.25, 2>, 0.5\r\n"), std::string::npos);
    folder.writeFile("-h", OneSilicon);
    EXPECT_EQ(expectRun({"-h", "2", "1"}, 0).output, "Done!! POVRay file is -h.pov\r\n");
    EXPECT_TRUE(folder.exists("-h.pov"));
}

TEST_F(ProgramTest, CrystalFileThatCannotBeOpened) {
    ASSERT_EQ(mkdir(folder.pathOf("folder.cry").c_str(), 0755), 0);
    // A path of some 600 bytes makes a line longer than the console's line
    // buffer: it still comes whole, on one line.
    std::string longPath;
    while (longPath.size() < 600) longPath += std::string(99, 'd') + "/";
    const std::pair<std::string, std::string> cases[] = {
        {"missing.cry", "missing.pov"},
        {"folder.cry", "folder.pov"},
        {"", ".pov"},
        {"no such folder/cell.cry", "no such folder/cell.pov"},
        {longPath + "cell.cry", longPath + "cell.pov"},
    };
    for (const auto& [path, scene] : cases) {
        const ProgramRun run = expectRun({path}, 2);
        EXPECT_EQ(run.output, "Couldn't open file " + path + "\r\n");
        EXPECT_FALSE(folder.exists(scene)) << scene;
    }
}

// Meeting the end of the data is no read error: a crystal whose last number
// runs up to it, and an empty one, both convert.
TEST_F(ProgramTest, CrystalReadUpToItsEndConverts) {
    struct Case {
        std::string name;
        std::string crystal;
        std::string periods;
    };
    const Case cases[] = {
        {"unended", "1\n1.5 2 0.25 Si\n5.43 7.2", "#declare translatex=5.43;\r\n#declare translatez=7.2;\r\n"},
        {"empty", "", "#declare translatex=0;\r\n#declare translatez=0;\r\n"},
    };
    for (const Case& c : cases) {
        folder.writeFile(c.name + ".cry", c.crystal);
        EXPECT_EQ(expectRun({c.name + ".cry"}, 0).output, "Done!! POVRay file is " + c.name + ".pov\r\n");
        ASSERT_TRUE(folder.exists(c.name + ".pov")) << c.name;
        EXPECT_NE(folder.readFile(c.name + ".pov").find(c.periods), std::string::npos) << c.name;
    }
}

TEST_F(ProgramTest, TooManyAtomsTouchNoSceneFile) {
    folder.writeFile("big.cry", "5001\n0 0 0 Si\n");
    folder.writeFile("huge.cry", "99999999999999999999 0 0 0 Si\n");
    folder.writeFile("huge.pov", "keep");
    for (const std::string name : {"big", "huge"}) {
        const ProgramRun run = expectRun({name + ".cry", "2", "2"}, 2);
        EXPECT_EQ(run.output, "Too many atoms (more than 5000) in file " + name + ".cry\r\n");
    }
    EXPECT_FALSE(folder.exists("big.pov"));
    EXPECT_EQ(folder.readFile("huge.pov"), "keep");
}

// A folder at the scene's name, and on POSIX systems a socket, which no
// open for writing takes: the scene could not be opened, not written.
TEST_F(ProgramTest, SceneFileThatCannotBeCreated) {
    folder.writeFile("cell.cry", OneSilicon);
    ASSERT_EQ(mkdir(folder.pathOf("cell.pov").c_str(), 0755), 0);
    EXPECT_EQ(expectRun({"cell.cry"}, 3).output, "Couldn't open output file!\r\n");
    if (testingWindowsProgram()) return;
    ASSERT_EQ(rmdir(folder.pathOf("cell.pov").c_str()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = folder.pathOf("cell.pov");
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(expectRun({"cell.cry"}, 3).output, "Couldn't open output file!\r\n");
    ::close(listener);
    struct stat info {};
    EXPECT_EQ(lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

// Under Wine a file without write permission is a read-only file.
TEST_F(ProgramTest, ReadOnlySceneFileIsKept) {
    folder.writeFile("cell.cry", OneSilicon);
    folder.writeFile("cell.pov", "keep");
    ASSERT_EQ(chmod(folder.pathOf("cell.pov").c_str(), 0444), 0);
    EXPECT_EQ(expectRun({"cell.cry"}, 3).output, "Couldn't open output file!\r\n");
    EXPECT_EQ(folder.readFile("cell.pov"), "keep");
}

// Paths of any length that the system takes convert, and the console line
// that names one holds the whole path. A name the system refuses gives the
// line of the open that failed.
TEST_F(ProgramTest, LongPathsConvertUpToTheSystemsLimits) {
    for (const std::size_t length : {std::size_t{300}, std::size_t{601}, std::size_t{4000}}) {
        const std::string crystal = longPath(length, ".cry");
        const std::string scene = longPath(length, ".pov");
        ASSERT_EQ(crystal.size(), length);
        writeBeneath(crystal, OneSilicon);
        EXPECT_EQ(expectRun({crystal, "2", "1"}, 0).output, "Done!! POVRay file is " + scene + "\r\n") << length;
        const std::optional<std::string> written = readBeneath(scene);
        ASSERT_TRUE(written.has_value()) << length;
        EXPECT_NE(written->find("sphere { <1.5, -0.25, 2>, 0.5\r\npigment {color Yellow}\r\n"), std::string::npos);
        EXPECT_NE(written->find("translate translatex*1*x\r\n"), std::string::npos);
    }

    // A whole path beyond the system's limit cannot even name a file.
    const std::string tooLong = longPath(4200, ".cry");
    EXPECT_EQ(expectRun({tooLong}, 2).output, "Couldn't open file " + tooLong + "\r\n");

    // A crystal file whose name fits, and whose scene name is one byte over
    // the longest name of one folder entry (255 bytes): the crystal file is
    // read, then the scene file cannot be created.
    const std::string wideName = std::string(252, 'w') + ".c";
    folder.writeFile(wideName, OneSilicon);
    EXPECT_EQ(expectRun({wideName}, 3).output, "Couldn't open output file!\r\n");

    // The same with the whole path: 4094 bytes read, 4096 to create. A
    // Windows program under Wine makes the path absolute before it opens
    // it, which puts that limit at a shorter relative path.
    if (!testingWindowsProgram()) {
        const std::string atTheLimit = longPath(4094, ".c");
        writeBeneath(atTheLimit, OneSilicon);
        EXPECT_EQ(expectRun({atTheLimit}, 3).output, "Couldn't open output file!\r\n");
        EXPECT_FALSE(readBeneath(longPath(4096, ".pov")).has_value());
    }
}

// Root runs the program with a full device of its own, on a tmpfs mounted
// in the scratch folder within a private mount namespace, so that a faulty
// program (one that replaced or removed what the scene's link leads to)
// cannot harm the machine's /dev/full. Another user cannot harm it and
// uses it; the link to it climbs from the scratch folder to the root, since
// an emulator that maps absolute paths into a root of its own (QEMU's -L)
// would look for /dev/full there, a name at a time.
TEST_F(ProgramTest, WriteErrorIsAFailure) {
    if (testingWindowsProgram()) GTEST_SKIP() << "the full device is a Linux one";
    folder.writeFile("full.cry", OneSilicon);
    ProgramRun run;
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(folder.pathOf("devices").c_str(), 0755), 0);
        ASSERT_EQ(symlink("devices/full", folder.pathOf("full.pov").c_str()), 0);
        run = folder.run(
            {"full.cry", "10", "10"},
            RunSettings().under({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                 "mount -t tmpfs devices devices && mknod -m 666 devices/full c 1 7 || exit 99; "
                                 "exec \"$0\" \"$@\""}));
        if (run.status == 99 || run.errors.find("unshare") != std::string::npos) {
            GTEST_SKIP() << "cannot give the program a device of its own: " << run.errors;
        }
    } else {
        std::string up;
        for (const char byte : folder.path()) {
            if (byte == '/') up += "../";
        }
        ASSERT_EQ(symlink((up + "dev/full").c_str(), folder.pathOf("full.pov").c_str()), 0);
        run = folder.run({"full.cry", "10", "10"});
    }
    EXPECT_EQ(run.status, 3) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, "Couldn't write output file!\r\n");
}

TEST_F(ProgramTest, ReadErrorIsNotTheEndOfTheFile) {
    // /proc/self/mem opens like a file, and its first read, at an address
    // that no process maps, fails with an I/O error; under Wine the Windows
    // program's ReadFile fails with it.
    ASSERT_EQ(symlink("/proc/self/mem", folder.pathOf("failing.cry").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mem", folder.pathOf("unread.cry").c_str()), 0);
    folder.writeFile("failing.pov", "keep");
    EXPECT_EQ(expectRun({"failing.cry", "2", "2"}, 2).output, "Couldn't read file failing.cry\r\n");
    EXPECT_EQ(expectRun({"unread.cry"}, 2).output, "Couldn't read file unread.cry\r\n");
    EXPECT_EQ(folder.readFile("failing.pov"), "keep");
    EXPECT_FALSE(folder.exists("unread.pov"));
}

TEST_F(ProgramTest, ClosedConsoleChangesNothing) {
    folder.writeFile("cell.cry", OneSilicon);
    const ProgramRun run = folder.run({"cell.cry", "100", "100"}, RunSettings().withConsole(Console::Broken));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(lineCount(folder.readFile("cell.pov")), sceneLineCount(1, 100 * 100));
    EXPECT_EQ(folder.run({"missing.cry"}, RunSettings().withConsole(Console::Broken)).status, 2);
}

// Standard input is never read, but a descriptor left free at start must not
// unsettle the others: the run is the usual one.
TEST_F(ProgramTest, ClosedStandardInputChangesNothing) {
    folder.writeFile("cell.cry", OneSilicon);
    folder.writeFile("fresh.cry", OneSilicon);
    expectRun({"fresh.cry", "2", "2"}, 0);
    const ProgramRun run = folder.run({"cell.cry", "2", "2"}, RunSettings().withInputClosed());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, "Done!! POVRay file is cell.pov\r\n");
    EXPECT_EQ(folder.readFile("cell.pov"), folder.readFile("fresh.pov"));
}

TEST_F(ProgramTest, ExistingSceneFileIsReplaced) {
    folder.writeFile("cell.cry", OneSilicon);
    folder.writeFile("cell.pov", std::string(100000, '#'));
    folder.writeFile("fresh.cry", OneSilicon);
    expectRun({"cell.cry"}, 0);
    expectRun({"fresh.cry"}, 0);
    EXPECT_EQ(folder.readFile("cell.pov"), folder.readFile("fresh.pov"));
}

// The new scene looks like the old one to its owner: it keeps the old
// file's permission bits, its owner and group where the program may set
// them, and a symbolic link that points to it. A link that leads nowhere is
// refused: no file is created at its far end.
TEST_F(ProgramTest, ReplacedSceneKeepsModeOwnerAndLinks) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX permissions and links";
    const std::string scene = freshScene();
    const bool root = geteuid() == 0;
    for (const std::string name : {"cell", "link", "dangling"}) folder.writeFile(name + ".cry", OneSilicon);

    // Root may give the old scene away: to another owner, another group, or
    // both; each is kept on its own.
    std::vector<std::pair<uid_t, gid_t>> owners{{geteuid(), getegid()}};
    if (root) owners.insert(owners.end(), {{65534, 65534}, {0, 65534}, {65534, 0}});
    for (const auto& [owner, group] : owners) {
        folder.writeFile("cell.pov", "keep");
        ASSERT_EQ(chmod(folder.pathOf("cell.pov").c_str(), 0640), 0);
        ASSERT_EQ(lchown(folder.pathOf("cell.pov").c_str(), owner, group), 0);
        const struct stat old = statOf("cell.pov");
        expectRun({"cell.cry"}, 0);
        EXPECT_EQ(folder.readFile("cell.pov"), scene);
        const struct stat replaced = statOf("cell.pov");
        EXPECT_EQ(replaced.st_mode, old.st_mode);
        EXPECT_EQ(replaced.st_uid, owner);
        EXPECT_EQ(replaced.st_gid, group);
    }

    ASSERT_EQ(mkdir(folder.pathOf("sub").c_str(), 0755), 0);
    folder.writeFile("sub/real.pov", "keep");
    ASSERT_EQ(chmod(folder.pathOf("sub/real.pov").c_str(), 0604), 0);
    // A link's target is found from the folder the link lies in, however
    // long its text: chain.pov leads to sub/inner.pov, which leads to
    // real.pov beside it; long.pov holds a target of 300 bytes.
    std::string longTarget;
    while (longTarget.size() < 288) longTarget += "./";
    longTarget += "sub/real.pov";
    ASSERT_EQ(symlink("sub/real.pov", folder.pathOf("link.pov").c_str()), 0);
    ASSERT_EQ(symlink("sub/inner.pov", folder.pathOf("chain.pov").c_str()), 0);
    ASSERT_EQ(symlink("real.pov", folder.pathOf("sub/inner.pov").c_str()), 0);
    ASSERT_EQ(symlink(longTarget.c_str(), folder.pathOf("long.pov").c_str()), 0);
    for (const std::string name : {"link", "chain", "long"}) {
        folder.writeFile(name + ".cry", OneSilicon);
        folder.writeFile("sub/real.pov", "keep");
        ASSERT_EQ(chmod(folder.pathOf("sub/real.pov").c_str(), 0604), 0);
        expectRun({name + ".cry"}, 0);
        EXPECT_TRUE(S_ISLNK(statOf(name + ".pov").st_mode)) << name;
        EXPECT_EQ(folder.readFile("sub/real.pov"), scene) << name;
        EXPECT_EQ(statOf("sub/real.pov").st_mode & 07777, 0604u) << name;
    }
    for (const std::string name : {"chain", "long"}) {
        ASSERT_EQ(unlink(folder.pathOf(name + ".cry").c_str()), 0);
        ASSERT_EQ(unlink(folder.pathOf(name + ".pov").c_str()), 0);
    }
    ASSERT_EQ(unlink(folder.pathOf("sub/inner.pov").c_str()), 0);

    ASSERT_EQ(symlink("sub/missing.pov", folder.pathOf("dangling.pov").c_str()), 0);
    EXPECT_EQ(expectRun({"dangling.cry"}, 3).output, "Couldn't open output file!\r\n");
    EXPECT_EQ(folder.names("sub"), std::vector<std::string>{"real.pov"});
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov", "dangling.cry", "dangling.pov",
                                                        "link.cry", "link.pov", "sub"}));
}

// New content loses the set-ID bits by the kernel's rule for a write,
// whether it replaces the old file or is written in place (a second hard
// link): set-user-ID always, set-group-ID where the group may execute,
// unless the program may keep them, as root may. Root runs the case as
// nobody too.
TEST_F(ProgramTest, SetIdBitsGoAsAWriteWouldClearThem) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX permissions";
    const std::string scene = freshScene();
    const bool root = geteuid() == 0;
    const std::string program = copyForEveryone();
    struct Case {
        mode_t before;
        bool inPlace;
        bool asNobody;
        mode_t after;
    };
    std::vector<Case> cases;
    for (const bool inPlace : {false, true}) {
        cases.push_back({06775, inPlace, false, mode_t(root ? 06775 : 0775)});
        // Without group execution, set-group-ID marks mandatory locking and stays.
        cases.push_back({02664, inPlace, false, 02664});
        if (root) cases.push_back({06775, inPlace, true, 0775});
    }
    for (const Case& c : cases) {
        const std::string where =
            std::string(c.inPlace ? "inplace" : "replaced") + (c.asNobody ? "-nobody-" : "-") + octal(c.before);
        ASSERT_EQ(mkdir(folder.pathOf(where).c_str(), 0755), 0) << where;
        folder.writeFile(where + "/cell.cry", OneSilicon);
        folder.writeFile(where + "/cell.pov", "keep");
        const std::string scenePath = folder.pathOf(where + "/cell.pov");
        if (c.inPlace) {
            ASSERT_EQ(link(scenePath.c_str(), folder.pathOf(where + "/other.pov").c_str()), 0);
        }
        if (c.asNobody) {
            ASSERT_EQ(chown(folder.pathOf(where).c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(scenePath.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(scenePath.c_str(), c.before), 0);
        const ProgramRun run = c.asNobody
                                   ? folder.run({where + "/cell.cry"}, RunSettings().of(program).asUser(65534, 65534))
                                   : folder.run({where + "/cell.cry"}, RunSettings().of(program));
        EXPECT_EQ(run.status, 0) << where << ": " << run.output << run.errors;
        EXPECT_EQ(folder.readFile(where + "/cell.pov"), scene) << where;
        EXPECT_EQ(octal(statOf(where + "/cell.pov").st_mode & 07777), octal(c.after))
            << where << " from " << octal(c.before);
    }
}

// An ordinary user's runs, as most runs are, run as nobody by root: a new
// scene and a replaced one in a folder of their own, and in a folder that
// is sticky and that anyone may write, as /tmp is, a new scene, their own
// scene, and their own link to a scene of theirs.
TEST_F(ProgramTest, AnOrdinaryUsersRunsWriteTheirScenes) {
    if (const std::string why = whySharedFolderRulesCannotBeShown(); !why.empty()) GTEST_SKIP() << why;
    const std::string scene = freshScene();
    const RunSettings nobody = RunSettings().of(copyForEveryone()).asUser(65534, 65534);
    makeSharedFolder("own", 65534, 0755);
    makeSharedFolder("tmp", 0, 01777);
    ASSERT_EQ(chown(folder.pathOf("tmp/cell.cry").c_str(), 65534, 65534), 0);
    // Made anew each time: where the system guards sticky folders (as the
    // shared-folder test of another test program may set it for a moment),
    // not even root may open a file of another user there to write it.
    const auto own = [&](const std::string& name, const std::string& bytes) {
        ::unlink(folder.pathOf(name).c_str());
        folder.writeFile(name, bytes);
        ASSERT_EQ(chown(folder.pathOf(name).c_str(), 65534, 65534), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* folder;  // where cell.cry is
        const char* writes;  // the file that must then hold the scene
    };
    const Case cases[] = {
        {"a new scene of one's own", [&] { ::unlink(folder.pathOf("own/cell.pov").c_str()); }, "own", "own/cell.pov"},
        {"one's own scene replaced", [&] { own("own/cell.pov", "keep"); }, "own", "own/cell.pov"},
        {"a new scene in a shared folder", [&] { ::unlink(folder.pathOf("tmp/cell.pov").c_str()); }, "tmp",
         "tmp/cell.pov"},
        {"one's own scene in a shared folder", [&] { own("tmp/cell.pov", "keep"); }, "tmp", "tmp/cell.pov"},
        {"one's own link in a shared folder",
         [&] {
             ::unlink(folder.pathOf("tmp/cell.pov").c_str());
             own("own/target.pov", "keep");
             ASSERT_EQ(symlink("../own/target.pov", folder.pathOf("tmp/cell.pov").c_str()), 0);
             ASSERT_EQ(lchown(folder.pathOf("tmp/cell.pov").c_str(), 65534, 65534), 0);
         },
         "tmp", "own/target.pov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const std::string crystal = std::string(c.folder) + "/cell.cry";
        const ProgramRun run = folder.run({crystal}, nobody);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "Done!! POVRay file is " + std::string(c.folder) + "/cell.pov\r\n");
        EXPECT_EQ(folder.readFile(c.writes), scene);
        EXPECT_EQ(statOf(c.writes).st_uid, 65534u);
    }
    EXPECT_TRUE(S_ISLNK(statOf("tmp/cell.pov").st_mode));
}

// One of the machine's settings, changed for one row and put back when the
// row ends, also when it fails. The settings are the whole machine's, and
// other test programs may run at once (the cross stage runs two builds'
// tests side by side): a lock that every test program takes keeps one row
// at a time on them.
class SystemSetting {
public:
    SystemSetting(std::string file, const std::string& value) : file_(std::move(file)) {
        const std::string lock = std::filesystem::temp_directory_path() / "tilegrid-tests-system-settings.lock";
        lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) return;
        std::ifstream in(file_);
        if (!std::getline(in, old_)) return;
        std::ofstream(file_) << value << "\n";
        std::string now;
        std::ifstream again(file_);
        set_ = std::getline(again, now) && now == value;
    }
    ~SystemSetting() {
        if (!old_.empty()) std::ofstream(file_) << old_ << "\n";
        if (lock_ >= 0) ::close(lock_);
    }
    SystemSetting(const SystemSetting&) = delete;
    SystemSetting& operator=(const SystemSetting&) = delete;
    bool set() const { return set_; }

private:
    std::string file_;
    std::string old_;
    int lock_ = -1;
    bool set_ = false;
};

// A name that another user planted in a sticky folder is not used: a link
// of theirs is not followed, and their file or FIFO is not written, as the
// kernel's protections of such folders have it: in a folder that anyone may
// write (/tmp) at their setting 1, and in one that only its group may write
// (a project's setgid folder, 3775) only at setting 2 (fs.protected_regular
// or fs.protected_fifos), as the system is set. What the folder's owner or
// the program's user put there is used as anywhere else.
TEST_F(ProgramTest, SharedFoldersRefuseWhatOthersPlanted) {
    if (const std::string why = whySharedFolderRulesCannotBeShown(); !why.empty()) GTEST_SKIP() << why;
    const std::string scene = freshScene();
    const uid_t projectOwner = 1234, member = 65534;
    makeSharedFolder("shared", 0, 01777);
    makeSharedFolder("project", projectOwner, 03775);
    struct Case {
        const char* folder;
        const char* kind;  // link, file or fifo
        uid_t owner;
        const char* setting;  // the system's setting for the row, if any
        const char* value;
        bool used;
    };
    const char* const regular = "/proc/sys/fs/protected_regular";
    const char* const fifos = "/proc/sys/fs/protected_fifos";
    // clang-format off
    const Case cases[] = {
        {"shared",  "link", member, nullptr, nullptr, false},
        {"shared",  "file", member, nullptr, nullptr, false},
        {"shared",  "fifo", member, nullptr, nullptr, false},
        {"shared",  "link", 0,      nullptr, nullptr, true},
        {"shared",  "file", 0,      nullptr, nullptr, true},
        {"project", "file", member, regular, "1",     true},
        {"project", "file", member, regular, "2",     false},
        {"project", "fifo", member, fifos,   "2",     false},
    };
    // clang-format on
    std::string notRun;
    for (const Case& c : cases) {
        const std::string where = c.folder, kind = c.kind, name = folder.pathOf(where + "/cell.pov");
        const std::string what = kind + " of user " + std::to_string(c.owner) + " in " + where +
                                 (c.setting ? std::string(", ") + c.setting + "=" + c.value : "");
        std::optional<SystemSetting> setting;
        if (c.setting) setting.emplace(c.setting, c.value);
        if (setting && !setting->set()) {
            notRun += "; " + what;
            continue;
        }
        folder.writeFile("victim.pov", "keep");
        ::unlink(name.c_str());
        if (kind == "link") {
            ASSERT_EQ(symlink("../victim.pov", name.c_str()), 0);
        } else if (kind == "fifo") {
            ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
        } else {
            folder.writeFile(where + "/cell.pov", "planted");
            ASSERT_EQ(chmod(name.c_str(), 0666), 0);
        }
        ASSERT_EQ(lchown(name.c_str(), c.owner, where == "project" ? projectOwner : c.owner), 0);
        // A reader of a FIFO, so that a program that opens it to write goes
        // on instead of waiting for one.
        const int reader = kind == "fifo" ? ::open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const ProgramRun run = expectRun({where + "/cell.cry"}, c.used ? 0 : 3);
        if (reader >= 0) ::close(reader);
        if (c.used) {
            EXPECT_EQ(folder.readFile(kind == "link" ? "victim.pov" : where + "/cell.pov"), scene) << what;
        } else {
            EXPECT_EQ(run.output, "Couldn't open output file!\r\n") << what;
            EXPECT_EQ(folder.readFile("victim.pov"), "keep") << what;
            if (kind == "file") {
                EXPECT_EQ(folder.readFile(where + "/cell.pov"), "planted") << what;
            }
        }
        EXPECT_EQ(folder.names(where), (std::vector<std::string>{"cell.cry", "cell.pov"})) << what;
    }
    if (!notRun.empty()) GTEST_SKIP() << "cannot set the system's setting for" << notRun.substr(1);
}

// The new scene carries what the old file carried: its POSIX ACL (and so no
// member of the owning group gains the right to write it), its extended
// attributes and its inode flags; and nothing that the new file took from
// its folder (a default ACL). It is a new file all the same, not the old one
// written in place, which a stopped run would leave cut short.
TEST_F(ProgramTest, ReplacedSceneKeepsAclsAttributesAndFlags) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX ACLs, extended attributes and inode flags";
    const std::string scene = freshScene();
    folder.writeFile("cell.cry", OneSilicon);
    folder.writeFile("cell.pov", "keep");
    folder.writeFile("plain.cry", OneSilicon);
    folder.writeFile("plain.pov", "keep");
    const auto shell = [&](const std::string& command) {
        return std::system(("cd '" + folder.path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    };
    const auto output = [&](const std::string& command) {
        EXPECT_EQ(std::system(("cd '" + folder.path() + "' && " + command + " >out.txt").c_str()), 0) << command;
        std::string text = folder.readFile("out.txt");
        ::unlink(folder.pathOf("out.txt").c_str());
        EXPECT_NE(text, "") << command;
        return text;
    };
    ASSERT_EQ(chmod(folder.pathOf("cell.pov").c_str(), 0640), 0);
    if (!shell("setfacl -m u:65534:rw- -m u:1234:--- cell.pov") || !shell("setfattr -n user.note -v hello cell.pov") ||
        !shell("chattr +d cell.pov") || !shell("setfacl -d -m u:4321:rw- .")) {
        GTEST_SKIP() << "needs setfacl, setfattr and chattr (Debian: acl, attr) on a file system with ACLs, "
                        "user attributes and inode flags";
    }
    const std::string acl = output("getfacl -n cell.pov");
    const std::string attributes = output("getfattr -d -m - cell.pov");
    const std::string flags = output("lsattr cell.pov");
    const std::string plainAcl = output("getfacl -n plain.pov");
    const mode_t mode = statOf("cell.pov").st_mode;
    const ino_t inode = statOf("cell.pov").st_ino, plainInode = statOf("plain.pov").st_ino;
    expectRun({"cell.cry"}, 0);
    expectRun({"plain.cry"}, 0);
    EXPECT_EQ(output("getfacl -n plain.pov"), plainAcl) << "the folder's default ACL";
    EXPECT_EQ(folder.readFile("cell.pov"), scene);
#ifndef TILEGRID_WRITES_IN_PLACE
    EXPECT_NE(statOf("cell.pov").st_ino, inode) << "written in place";
    // What the new file took from its folder and the old one lacks is
    // dropped from it, not a reason to write the old one in place.
    EXPECT_NE(statOf("plain.pov").st_ino, plainInode) << "plain.pov written in place";
#else
    (void)inode;
    (void)plainInode;
#endif
    EXPECT_EQ(output("getfattr --only-values -n user.note cell.pov"), "hello");
    EXPECT_EQ(output("getfacl -n cell.pov"), acl);
    EXPECT_EQ(output("getfattr -d -m - cell.pov"), attributes);
    EXPECT_EQ(output("lsattr cell.pov"), flags);
    EXPECT_EQ(octal(statOf("cell.pov").st_mode), octal(mode));
}

// An old scene that its owner may write but not read (mode 0200): what it
// carries cannot be read, so it is written in place, where it keeps it all.
TEST_F(ProgramTest, SceneItsOwnerMayWriteButNotRead) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX modes and extended attributes";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as a user without root's rights";
    const std::string scene = freshScene();
    const std::string program = copyForEveryone();
    ASSERT_EQ(mkdir(folder.pathOf("own").c_str(), 0755), 0);
    folder.writeFile("own/cell.cry", OneSilicon);
    folder.writeFile("own/cell.pov", "keep");
    const std::string name = folder.pathOf("own/cell.pov");
    if (std::system(("setfattr -n user.note -v hello '" + name + "' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "needs setfattr (Debian: attr) on a file system with user attributes";
    }
    ASSERT_EQ(chown(folder.pathOf("own").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(name.c_str(), 0200), 0);
    const ProgramRun run = folder.run({"own/cell.cry"}, RunSettings().of(program).asUser(65534, 65534));
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(folder.readFile("own/cell.pov"), scene);
    EXPECT_EQ(octal(statOf("own/cell.pov").st_mode & 07777), "0200");
    EXPECT_EQ(std::system(("getfattr --only-values -n user.note '" + name + "' 2>/dev/null | grep -qx hello").c_str()),
              0)
        << "the attribute that could not be read is gone";
}

// An append-only or immutable scene is refused before anything is written,
// as an open to write it would be; a scene that is a mount point (a file
// bind-mounted into a container) cannot be renamed over, and is written in
// place.
TEST_F(ProgramTest, AppendOnlyImmutableAndMountedScenes) {
    if (testingWindowsProgram()) GTEST_SKIP() << "Linux inode flags and mounts";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set the append-only and immutable flags and to mount";
    const std::string scene = freshScene();
    folder.writeFile("cell.cry", OneSilicon);
    const auto shell = [&](const std::string& command) {
        return std::system(("cd '" + folder.path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    };
    for (const std::string flag : {"a", "i"}) {
        folder.writeFile("cell.pov", "keep");
        if (!shell("chattr +" + flag + " cell.pov")) GTEST_SKIP() << "the file system has no inode flags (chattr)";
        const ProgramRun run = expectRun({"cell.cry"}, 3);
        shell("chattr -" + flag + " cell.pov");
        EXPECT_EQ(run.output, "Couldn't open output file!\r\n") << flag;
        EXPECT_EQ(folder.readFile("cell.pov"), "keep") << flag;
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov"})) << flag;
    }

    folder.writeFile("outside.pov", "keep");
    folder.writeFile("cell.pov", "");
    const ProgramRun run = folder.run(
        {"cell.cry"}, RunSettings().under({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                           "mount --bind outside.pov cell.pov || exit 99; exec \"$0\" \"$@\""}));
    if (run.status == 99 || run.errors.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "cannot mount here: " << run.errors;
    }
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(folder.readFile("outside.pov"), scene);
}

// Where a new file could not stand in for the old one, the old one is
// written in place: a file with a second name (which then shows the new
// scene too), one in a folder that the program may not write, and one whose
// owner the program cannot keep. (What a failed write in place leaves, the
// fault tests show.)
TEST_F(ProgramTest, WrittenInPlaceWhereANewFileCouldNotStandIn) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX links, folders and owners";
    const std::string scene = freshScene();
    const bool root = geteuid() == 0;
    // Root may write any folder and give files away; another user may not,
    // so root runs the cases as nobody.
    const std::string program = copyForEveryone();
    const auto runIn = [&](const std::string& where, bool asNobody) {
        ProgramRun run = asNobody ? folder.run({where + "/cell.cry"}, RunSettings().of(program).asUser(65534, 65534))
                                  : folder.run({where + "/cell.cry"}, RunSettings().of(program));
        EXPECT_EQ(run.errors, "") << where;
        return run;
    };
    struct Case {
        std::string folder;
        mode_t folderMode;
        unsigned owner;  // of the scene file; the folder is root's or ours
        bool asNobody;
    };
    std::vector<Case> cases = {{"linked", 0755, geteuid(), false}};
    if (root) {
        cases.push_back({"readonly", 0755, 65534, true});
        cases.push_back({"foreign", 0777, 0, true});
    } else {
        cases.push_back({"readonly", 0555, geteuid(), false});
    }
    for (const Case& c : cases) {
        ASSERT_EQ(mkdir(folder.pathOf(c.folder).c_str(), 0755), 0);
        folder.writeFile(c.folder + "/cell.cry", OneSilicon);
        folder.writeFile(c.folder + "/cell.pov", "keep");
        const std::string scenePath = folder.pathOf(c.folder + "/cell.pov");
        ASSERT_EQ(chmod(scenePath.c_str(), 0666), 0);
        if (c.owner != geteuid()) {
            ASSERT_EQ(chown(scenePath.c_str(), c.owner, c.owner), 0);
        }
        if (c.folder == "linked") {
            ASSERT_EQ(link(scenePath.c_str(), folder.pathOf("linked/other.pov").c_str()), 0);
        }
        ASSERT_EQ(chmod(folder.pathOf(c.folder).c_str(), c.folderMode), 0);
        const ino_t inode = statOf(c.folder + "/cell.pov").st_ino;

        const ProgramRun run = runIn(c.folder, c.asNobody);
        EXPECT_EQ(run.status, 0) << c.folder << ": " << run.output;
        EXPECT_EQ(folder.readFile(c.folder + "/cell.pov"), scene) << c.folder;
        const struct stat written = statOf(c.folder + "/cell.pov");
        EXPECT_EQ(written.st_ino, inode) << c.folder;
        EXPECT_EQ(written.st_uid, c.owner) << c.folder;
        if (c.folder == "linked") {
            EXPECT_EQ(folder.readFile("linked/other.pov"), scene);
        }
        const std::vector<std::string> expected{"cell.cry", "cell.pov"};
        if (c.folder != "linked") {
            EXPECT_EQ(folder.names(c.folder), expected) << c.folder;
        }
    }
}

// Root with a bounded set of capabilities (a hardened container, a service)
// writes another user's scene as a plain open would: without CAP_FOWNER it
// may give the new file to the scene's owner but not then set its mode,
// without CAP_CHOWN not give it away at all; either way the scene is
// written in place, keeping its owner and mode, and no whole scene is
// thrown away at the end.
TEST_F(ProgramTest, RootWithoutSomeCapabilitiesWritesTheScene) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX owners";
    if (geteuid() != 0) GTEST_SKIP() << "capabilities are root's to drop";
    std::string capsh = findOnPath("capsh");
    if (capsh.empty() && access("/usr/sbin/capsh", X_OK) == 0) capsh = "/usr/sbin/capsh";
    if (capsh.empty()) GTEST_SKIP() << "no capsh (Debian: libcap2-bin)";
    const std::vector<std::string> shell{"--", "-c", "exec \"$0\" \"$@\""};
    if (folder.run({}, RunSettings().under({capsh, "--drop=cap_fowner", "--", "-c", "exit 0"})).status != 0) {
        GTEST_SKIP() << "capsh cannot drop a capability here";
    }
    const std::string scene = freshScene();
    folder.writeFile("cell.cry", OneSilicon);
    for (const char* capability : {"cap_fowner", "cap_chown", "cap_fsetid"}) {
        folder.writeFile("cell.pov", "keep");
        const std::string scenePath = folder.pathOf("cell.pov");
        ASSERT_EQ(chown(scenePath.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(scenePath.c_str(), 0644), 0);
        std::vector<std::string> tool{capsh, std::string("--drop=") + capability};
        tool.insert(tool.end(), shell.begin(), shell.end());
        const ProgramRun run = folder.run({"cell.cry"}, RunSettings().under(tool));
        EXPECT_EQ(run.status, 0) << capability << ": " << run.output << run.errors;
        EXPECT_EQ(folder.readFile("cell.pov"), scene) << capability;
        const struct stat written = statOf("cell.pov");
        EXPECT_EQ(written.st_uid, 65534u) << capability;
        EXPECT_EQ(written.st_mode & 07777, 0644u) << capability;
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov"})) << capability;
    }
}

// A lock on a scene that is written in place (one with a second name) is
// waited on for the run's bound at most: a writer's, such as another run
// holds while it writes, that goes within it lets the run write; a read
// lock, which anyone who may read the file can take, held past the bound
// has the run refused, the scene as it was. A flock is another kind of
// lock, which the run's own neither waits on nor keeps out.
TEST_F(ProgramTest, LocksHoldARunUpToItsBoundAndNoLonger) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX locks";
    const std::string timeout = findOnPath("timeout");
    if (timeout.empty()) GTEST_SKIP() << "no timeout program on PATH";
    const std::string scene = freshScene();
    const auto lockOf = [](short type, int command) {
        return [type, command](int fd) {
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            return ::fcntl(fd, command, &lock) == 0;
        };
    };
    enum class Then { Written, WrittenAfterASecond, Refused };
    struct Case {
        const char* lock;
        std::function<bool(int)> take;
        Then then;
    };
    const Case cases[] = {
        {"a classic read lock", lockOf(F_RDLCK, F_SETLK), Then::Refused},
        {"an open file description's read lock", lockOf(F_RDLCK, F_OFD_SETLK), Then::Refused},
        {"a shared flock", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }, Then::Written},
        {"a writer's classic lock, for a second", lockOf(F_WRLCK, F_SETLK), Then::WrittenAfterASecond},
    };
    folder.writeFile("cell.cry", OneSilicon);
    for (const Case& c : cases) {
        folder.writeFile("cell.pov", "keep");
        ASSERT_EQ(::link(folder.pathOf("cell.pov").c_str(), folder.pathOf("other.pov").c_str()), 0);
        const bool writer = c.then == Then::WrittenAfterASecond;
        const int fd = ::open(folder.pathOf("cell.pov").c_str(), (writer ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(c.take(fd)) << c.lock;
        // The writer lets go after a second; a reader holds on past the run.
        std::thread letGo;
        if (writer) {
            letGo = std::thread([fd] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                ::close(fd);
            });
        }
        const auto started = std::chrono::steady_clock::now();
        const ProgramRun run = folder.run({"cell.cry"}, RunSettings().under({timeout, "20"}));
        const auto took = std::chrono::steady_clock::now() - started;
        if (writer) {
            letGo.join();
        } else {
            ::close(fd);
        }
        EXPECT_NE(run.status, 124) << c.lock << ": the run waited past its bound";
        const bool refused = c.then == Then::Refused;
        EXPECT_EQ(run.status, refused ? 3 : 0) << c.lock;
        EXPECT_EQ(run.output, refused ? "Couldn't open output file!\r\n" : "Done!! POVRay file is cell.pov\r\n")
            << c.lock;
        EXPECT_EQ(folder.readFile("other.pov"), refused ? "keep" : scene) << c.lock;
        const auto least = c.then == Then::Written ? std::chrono::milliseconds(0)
                           : writer                ? std::chrono::milliseconds(900)
                                                   : std::chrono::milliseconds(platform::WriterTurnMs);
        EXPECT_GE(took, least) << c.lock << ": the run did not wait";
        ASSERT_EQ(::unlink(folder.pathOf("other.pov").c_str()), 0);
    }
}

// Scene names lead where the system's own resolution of the path leads:
// from the root for an absolute path, through up to 40 symbolic links and
// no more, and nowhere through a link whose target names a folder or passes
// through a plain file, where a plain open of the name is refused too.
TEST_F(ProgramTest, SceneNamesLeadWhereTheSystemWouldOpenThem) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX paths and symbolic links";
    const std::string scene = freshScene();
    ASSERT_EQ(mkdir(folder.pathOf("cells").c_str(), 0755), 0);
    folder.writeFile("cells/cell.cry", OneSilicon);
    const std::string link = folder.pathOf("cells/cell.pov");
    // A chain of `count` links from the scene's name to real.pov.
    const auto chain = [&](int count) {
        std::string next = "../real.pov";
        for (int i = count - 1; i >= 1; --i) {
            const std::string name = folder.pathOf("cells/link" + std::to_string(i));
            ::unlink(name.c_str());
            EXPECT_EQ(symlink(next.c_str(), name.c_str()), 0);
            next = "link" + std::to_string(i);
        }
        ::unlink(link.c_str());
        EXPECT_EQ(symlink(next.c_str(), link.c_str()), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool absolute;  // the crystal named by its absolute path
        bool written;   // real.pov holds the scene, or else keeps "keep" and the run fails to open
    };
    const Case cases[] = {
        {"absolute path, new scene", [&] { ::unlink(link.c_str()); }, true, false},
        {"absolute path, old scene", [&] { folder.writeFile("cells/cell.pov", "keep"); }, true, false},
        {"40 links", [&] { chain(40); }, false, true},
        {"41 links", [&] { chain(41); }, false, false},
        {"40 links, absolute path", [&] { chain(40); }, true, true},
        {"a link to a folder's name",
         [&] {
             ::unlink(link.c_str());
             EXPECT_EQ(symlink("../real.pov/", link.c_str()), 0);
         },
         false, false},
        {"a link through a plain file",
         [&] {
             ::unlink(link.c_str());
             EXPECT_EQ(symlink("../notes.txt/x", link.c_str()), 0);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.writeFile("real.pov", "keep");
        folder.writeFile("real.pov0", "keep");
        folder.writeFile("notes.txt", "keep");
        c.prepare();
        const bool viaLink = std::string(c.name).find("link") != std::string::npos;
        const std::string crystal = c.absolute ? folder.pathOf("cells/cell.cry") : "cells/cell.cry";
        const bool opened = !viaLink || c.written;
        const ProgramRun run = expectRun({crystal}, opened ? 0 : 3);
        const std::string sceneName = crystal.substr(0, crystal.size() - 4) + ".pov";
        EXPECT_EQ(run.output,
                  opened ? "Done!! POVRay file is " + sceneName + "\r\n" : "Couldn't open output file!\r\n");
        if (!viaLink) {
            EXPECT_EQ(folder.readFile("cells/cell.pov"), scene);
        }
        EXPECT_EQ(folder.readFile("real.pov"), c.written ? scene : "keep");
        EXPECT_EQ(folder.readFile("real.pov0"), "keep");
        EXPECT_EQ(folder.readFile("notes.txt"), "keep");
        if (viaLink) {
            EXPECT_TRUE(S_ISLNK(statOf("cells/cell.pov").st_mode));
        }
    }
}

// A scene name that leads to standard output, a pipe here, through
// /dev/stdout or the kernel's own link /proc/self/fd/1 (whose text,
// "pipe:[N]", names no file), is written into the pipe, as a plain open
// of the name would write it.
TEST_F(ProgramTest, SceneNamesThatLeadToStandardOutputWriteIntoIt) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX paths and symbolic links";
    const std::string scene = freshScene();
    folder.writeFile("cell.cry", OneSilicon);
    for (const char* target : {"/dev/stdout", "/proc/self/fd/1"}) {
        ::unlink(folder.pathOf("cell.pov").c_str());
        ASSERT_EQ(symlink(target, folder.pathOf("cell.pov").c_str()), 0);
        const ProgramRun run = folder.run({"cell.cry"});
        EXPECT_EQ(run.status, 0) << target;
        EXPECT_EQ(run.output, scene + "Done!! POVRay file is cell.pov\r\n") << target;
        EXPECT_TRUE(S_ISLNK(statOf("cell.pov").st_mode)) << target;
    }
}

// Folders deeper than the descriptors a process may hold: the path to the
// scene is walked without keeping a descriptor per folder.
TEST_F(ProgramTest, DeepFoldersUnderALowDescriptorLimit) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX descriptor limits";
    const std::string scene = freshScene();
    std::string path;
    for (int depth = 0; depth < 100; ++depth) {
        path += "d/";
        ASSERT_EQ(mkdir(folder.pathOf(path).c_str(), 0755), 0);
    }
    folder.writeFile(path + "cell.cry", OneSilicon);
    folder.writeFile(path + "cell.pov", "keep");
    const ProgramRun run =
        folder.run({path + "cell.cry"}, RunSettings().under({"sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\""}));
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(folder.readFile(path + "cell.pov"), scene);
}

// A sticky folder that anyone may write, run from inside it (cd /tmp;
// tilegrid cell.cry): a link that another user planted there is not
// followed, one of the folder's owner or of the runner is. The folder
// belongs to a third user, so that its owner and the runner differ.
TEST_F(ProgramTest, RunFromInsideASharedFolder) {
    if (const std::string why = whySharedFolderRulesCannotBeShown(); !why.empty()) GTEST_SKIP() << why;
    const std::string scene = freshScene();
    const uid_t folderOwner = 1234, stranger = 65534;
    makeSharedFolder("shared", folderOwner, 01777);
    for (const uid_t owner : {stranger, folderOwner, geteuid()}) {
        SCOPED_TRACE("a link of user " + std::to_string(owner));
        folder.writeFile("victim.pov", "keep");
        const std::string name = folder.pathOf("shared/cell.pov");
        ::unlink(name.c_str());
        ASSERT_EQ(symlink("../victim.pov", name.c_str()), 0);
        ASSERT_EQ(lchown(name.c_str(), owner, owner), 0);
        const ProgramRun run =
            folder.run({"cell.cry"}, RunSettings().under({"sh", "-c", "cd shared && exec \"$0\" \"$@\""}));
        EXPECT_EQ(run.errors, "");
        if (owner == stranger) {
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.output, "Couldn't open output file!\r\n");
            EXPECT_EQ(folder.readFile("victim.pov"), "keep");
        } else {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(folder.readFile("victim.pov"), scene);
        }
        EXPECT_EQ(folder.names("shared"), (std::vector<std::string>{"cell.cry", "cell.pov"}));
    }
}

// A scene on another file system than the working folder's (a tmpfs
// mounted in a private mount namespace): the new file is made beside the
// scene, on its file system, and replaces the old one there.
TEST_F(ProgramTest, SceneOnAnotherFileSystem) {
    if (testingWindowsProgram()) GTEST_SKIP() << "Linux mounts";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount";
    const std::string scene = freshScene();
    folder.writeFile("cell.cry", OneSilicon);
    ASSERT_EQ(mkdir(folder.pathOf("other").c_str(), 0755), 0);
    // The mount goes away with the namespace, so the script keeps a copy of
    // what the run left there.
    const ProgramRun run = folder.run(
        {"other/cell.cry"},
        RunSettings().under(
            {"unshare", "-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs scratch other || exit 99; cp cell.cry other/ && printf keep >other/cell.pov || exit 98; "
             "\"$0\" \"$@\"; status=$?; cp other/cell.pov result.pov; ls -A other >names.txt; "
             "stat -f -c %T other >kind.txt; exit $status"}));
    if (run.status == 99 || run.errors.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "cannot mount here: " << run.errors;
    }
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(folder.readFile("kind.txt"), "tmpfs\n");
    EXPECT_EQ(folder.readFile("result.pov"), scene);
    EXPECT_EQ(folder.readFile("names.txt"), "cell.cry\ncell.pov\n");
}

// A new scene is made beside its name and nowhere else: run by a user who
// may write the scene's folder but not the working folder, it is written;
// and a write that fails leaves nothing behind in the scene's folder.
TEST_F(ProgramTest, NewSceneIsMadeBesideItsNameAndNowhereElse) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX owners";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as a user who may not write here";
    const std::string scene = freshScene();
    const std::string program = copyForEveryone();  // the working folder: root's, 0755
    for (const char* sub : {"new", "cut"}) {
        ASSERT_EQ(mkdir(folder.pathOf(sub).c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.pathOf(sub).c_str(), 65534, 65534), 0);
        folder.writeFile(std::string(sub) + "/cell.cry", OneSilicon);
    }
    const std::vector<std::string> around = folder.names();
    const ProgramRun run = folder.run({"new/cell.cry"}, RunSettings().of(program).asUser(65534, 65534));
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(folder.readFile("new/cell.pov"), scene);
    EXPECT_EQ(folder.names("new"), (std::vector<std::string>{"cell.cry", "cell.pov"}));

    const ProgramRun cut = folder.run({"cut/cell.cry"}, RunSettings().withFileSizeLimit(100));
    EXPECT_EQ(cut.status, 3) << cut.output;
    EXPECT_EQ(cut.output, "Couldn't write output file!\r\n");
    EXPECT_EQ(folder.names("cut"), std::vector<std::string>{"cell.cry"});
    EXPECT_EQ(folder.names(), around);
}

// A folder that takes no new file (immutable): an existing scene in it is
// written in place, as an open to write it would be allowed, and a new one
// cannot be made, which is a failure to open, not to write.
TEST_F(ProgramTest, FolderThatTakesNoNewFile) {
    if (testingWindowsProgram()) GTEST_SKIP() << "Linux inode flags";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a folder immutable";
    const std::string scene = freshScene();
    ASSERT_EQ(mkdir(folder.pathOf("fixed").c_str(), 0755), 0);
    folder.writeFile("fixed/cell.cry", OneSilicon);
    folder.writeFile("fixed/old.cry", OneSilicon);
    folder.writeFile("fixed/old.pov", "keep");
    const std::string fixed = folder.pathOf("fixed");
    if (std::system(("chattr +i '" + fixed + "' >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "the file system has no inode flags (chattr)";
    }
    const ino_t inode = statOf("fixed/old.pov").st_ino;
    const ProgramRun old = expectRun({"fixed/old.cry"}, 0);
    const ProgramRun fresh = expectRun({"fixed/cell.cry"}, 3);
    ASSERT_EQ(std::system(("chattr -i '" + fixed + "'").c_str()), 0);
    EXPECT_EQ(old.output, "Done!! POVRay file is fixed/old.pov\r\n");
    EXPECT_EQ(folder.readFile("fixed/old.pov"), scene);
    EXPECT_EQ(statOf("fixed/old.pov").st_ino, inode);
    EXPECT_EQ(fresh.output, "Couldn't open output file!\r\n");
    EXPECT_EQ(folder.names("fixed"), (std::vector<std::string>{"cell.cry", "old.cry", "old.pov"}));
}

TEST_F(ProgramTest, CrystalFileNamedLikeItsSceneIsReadThenReplaced) {
    folder.writeFile("cell.pov", OneSilicon);
    EXPECT_EQ(expectRun({"cell.pov", "2", "1"}, 0).output, "Done!! POVRay file is cell.pov\r\n");
    const std::string scene = folder.readFile("cell.pov");
    EXPECT_EQ(lineCount(scene), sceneLineCount(1, 2));
    EXPECT_NE(scene.find("sphere { <1.5, -0.25, 2>, 0.5\r\n"), std::string::npos);
}

// Only a slash separates folders: a backslash, a digit or any other byte is
// part of a name.
TEST_F(ProgramTest, OnlyASlashSeparatesFolders) {
    if (testingWindowsProgram()) GTEST_SKIP() << "a backslash separates folders on Windows";
    ASSERT_EQ(mkdir(folder.pathOf("cell0").c_str(), 0755), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"my.dir\\quartz.cry", "my.dir\\quartz.pov"},
        {"old.data\\quartz", "old.pov"},
        {".\\quartz", ".pov"},
        {"..\\quartz", "..pov"},
        {"cell0/cell0.cry", "cell0/cell0.pov"},
        {"cell1.0", "cell1.pov"},
    };
    for (const auto& [path, scene] : cases) {
        folder.writeFile(path, OneSilicon);
        EXPECT_EQ(expectRun({path}, 0).output, "Done!! POVRay file is " + scene + "\r\n");
        EXPECT_TRUE(folder.exists(scene)) << scene;
    }
}

// Files as editors on Windows write them, with a UTF-8 byte-order mark or as
// UTF-16 after its mark, convert as the same text without a mark would.
TEST_F(ProgramTest, ByteOrderMarksSayHowTheTextIsStored) {
    const auto utf16 = [](const std::string& text, bool lowByteFirst) {
        std::string bytes = lowByteFirst ? "\xFF\xFE" : "\xFE\xFF";
        for (const char byte : text) bytes += lowByteFirst ? std::string{byte, '\0'} : std::string{'\0', byte};
        return bytes;
    };
    const std::string crlf = "2\r\n0 0 0 Si\r\n1.5 1.5 -2.75 Ho\r\n5.43 7.2\r\n";
    folder.writeFile("plain.cry", crlf);
    expectRun({"plain.cry", "2", "2"}, 0);
    const std::string scene = folder.readFile("plain.pov");
    const std::pair<std::string, std::string> files[] = {
        {"notepad.cry", "\xEF\xBB\xBF" + crlf},
        {"powershell.cry", utf16(crlf, true)},
        {"high first.cry", utf16(crlf, false)},
    };
    for (const auto& [name, bytes] : files) {
        folder.writeFile(name, bytes);
        const std::string sceneName = name.substr(0, name.size() - 4) + ".pov";
        EXPECT_EQ(expectRun({name, "2", "2"}, 0).output, "Done!! POVRay file is " + sceneName + "\r\n");
        EXPECT_EQ(folder.readFile(sceneName), scene) << name;
    }

    // Cut inside the unit of the last "2": the data ends with "7.".
    const std::string cut = utf16(crlf, true);
    folder.writeFile("cut.cry", cut.substr(0, cut.size() - 5));
    expectRun({"cut.cry", "2", "2"}, 0);
    const std::string cutScene = folder.readFile("cut.pov");
    EXPECT_NE(cutScene.find("#declare translatex=5.43;\r\n#declare translatez=7;\r\n"), std::string::npos);
    EXPECT_EQ(cutScene.substr(cutScene.find("#declare crystheight")), scene.substr(scene.find("#declare crystheight")));
}

TEST_F(ProgramTest, MalformedCrystalStillConverts) {
    folder.writeFile("bad.cry", "2\n0 0 0 Si\n1e 1 1 Ho\n5.43 7.2\n");
    expectRun({"bad.cry"}, 0);
    const std::string scene = folder.readFile("bad.pov");
    EXPECT_NE(scene.find("#declare translatex=0;\r\n#declare translatez=0;\r\n#declare crystheight=-0;\r\n"),
              std::string::npos);
    EXPECT_NE(
        scene.find("sphere { <0, -0, 0>, 0.5\r\npigment {color Yellow}\r\n}\r\nsphere { <0, -0, 0>, 0.5\r\n}\r\n"),
        std::string::npos);
}

}  // namespace
}  // namespace tilegrid::testing
