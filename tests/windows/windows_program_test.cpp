// What the program does on Windows beyond what it does everywhere: folder
// separators, command words as the Windows start-up splits them, and console
// bytes. Run against a Windows build (TILEGRID_PROGRAM ending in .exe,
// usually with TILEGRID_LAUNCHER=wine); skipped otherwise.
#include "tests/program_runner.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tilegrid::testing {
namespace {

const std::string OneSilicon = "1\n1.5 2 0.25 Si\n5.43 7.2\n";

class WindowsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testingWindowsProgram()) GTEST_SKIP() << "needs a Windows build of the program";
    }

    ProgramRun expectRun(const std::vector<std::string>& words, int status) {
        ProgramRun run = folder.run(words);
        EXPECT_EQ(run.status, status) << run.output;
        EXPECT_EQ(run.errors, "");
        return run;
    }

    void makeFolder(const std::string& name) {
        ASSERT_EQ(mkdir(folder.pathOf(name).c_str(), 0755), 0) << name;
    }

    ScratchFolder folder;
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
              consoleLines({"", "Too many parameters!",
                            "tilegrid <crystal file> [<Number x repeat> <Number y repeat>]", ""}));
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
        const ProgramRun run = folder.runWithFileSizeLimit({crystal, "3", "3"}, 100, true);
        EXPECT_EQ(run.status, 3) << crystal;
        EXPECT_EQ(run.output, "Couldn't write output file!\r\n") << crystal;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(folder.readFile(scene), before) << crystal;
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov", "crystal.pov"}));

    const ProgramRun run = folder.runWithFileSizeLimit({"cell.cry", "3", "3"}, 1 << 20, true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.readFile("cell.pov").substr(0, 23), "#include \"colors.inc\"\r\n");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"cell.cry", "cell.pov", "crystal.pov"}));
}

// A file that another program holds open for writing, while letting others
// read and write it as the C runtime's streams do, can be read and replaced;
// only a file that it locks is refused, and is then left as it was.
TEST_F(WindowsProgramTest, FilesHeldOpenElsewhereAreSharedUnlessLocked) {
    const char* holder = std::getenv("TILEGRID_HOLD_FILE");
    if (holder == nullptr || *holder == '\0') {
        GTEST_SKIP() << "TILEGRID_HOLD_FILE names no Windows program that holds files open";
    }
    // The holder starts the program as a Windows path; Wine maps drive Z: to
    // the root of the Linux file system.
    std::string program = "Z:" + programUnderTest();
    for (char& byte : program) {
        if (byte == '/') byte = '\\';
    }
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
        const ProgramRun run = folder.runOther(holder, {c.mode, c.held, program, "cell.cry"});
        EXPECT_EQ(run.status, c.status) << c.mode << " " << c.held;
        EXPECT_EQ(run.output, c.output) << c.mode << " " << c.held;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(folder.readFile("cell.pov"), c.scene) << c.mode << " " << c.held;
    }
}

}  // namespace
}  // namespace tilegrid::testing
