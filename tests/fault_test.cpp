// The promise after a fault, judged on one conversion run again and again:
// with one system call failed (strace's fault injection fails the real call
// of the real program), stopped by a signal at each of its system calls in
// turn, under file-size limits, with a console that takes nothing, with the
// scene written in place, with the crystal file named like its scene, and as
// two runs at once. Whatever happens:
//   - "Done!!" and status 0: the scene file holds exactly the clean run's
//     scene;
//   - any other line and status: the old scene file is exactly as it was
//     (written in place: what was written of the new scene);
//   - a console that fails changes neither the scene nor the status;
//   - a run stopped by a signal prints nothing and leaves the old scene up
//     to the rename and the new one after it;
//   - the scene keeps the old file's mode, owner, group and extended
//     attributes; no file is left beside it, except one temporary file when
//     a run is stopped while that file has a name;
//   - always: nothing on standard error, no other signal, no hang.
// Each table is a list of rows; a row that breaks the promise says in one
// line what it saw.
#include "tests/program_fixtures.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tilegrid::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool BuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool BuiltWithAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool BuiltWithAddressSanitizer = false;
#endif

const std::string Done = "Done!! POVRay file is cell.pov\r\n";
const std::string ReadFailed = "Couldn't read file cell.cry\r\n";
const std::string WriteFailed = "Couldn't write output file!\r\n";
const std::vector<std::pair<std::string, int>> Lines = {
    {Done, 0},
    {"Couldn't open file cell.cry\r\n", 2},
    {ReadFailed, 2},
    {"Too many atoms (more than 5000) in file cell.cry\r\n", 2},
    {"Couldn't open output file!\r\n", 3},
    {WriteFailed, 3},
};
const std::vector<std::string> Conversion = {"cell.cry", "3", "2"};
// Seconds a run may take before it counts as hung; a traced run takes well
// under one.
const std::string Limit = "10";

// The calls that the tables fail and stop; a name that this processor lacks
// (rename, unlink) is simply never made.
const std::string TracedCalls =
    "openat,read,write,close,fstat,newfstatat,ftruncate,fcntl,faccessat,faccessat2,readlinkat,fchown,fchmod,"
    "linkat,rename,renameat,renameat2,unlink,unlinkat,ioctl,flistxattr,fgetxattr,fsetxattr,fremovexattr,statx";

// A crystal of `atoms` atoms of three kinds, some 40 bytes each, that ends
// right after its last period, without a line end, so that the reader also
// makes the read that meets the end of the data.
std::string crystal(int atoms, const char* periods) {
    std::string text = std::to_string(atoms) + "\n";
    char line[96];
    for (int i = 1; i <= atoms; ++i) {
        const char* symbol = i % 3 == 0 ? "Ho" : i % 3 == 1 ? "Si" : "O";
        std::snprintf(line, sizeof line, "  %10.6f  %10.6f  %10.6f  %s\n", (i * 37 % 1000) / 100.0,
                      (i * 53 % 700) / 100.0 - 3.5, (i * 71 % 900) / 100.0 - 4.5, symbol);
        text += line;
    }
    return text + periods;
}

// Where the scene's temporary file has a name: from the end (unnamed, the
// kernel's O_TMPFILE) or from the start (named, as where /proc is missing;
// the program finds that out with a readlinkat, its only one when the
// scene's name is no link).
enum class Temporary { Unnamed, Named };

// How a run left the scene file, as one word and what it holds.
struct Outcome {
    ProgramRun run;
    bool hung = false;
    std::optional<std::string> scene;  // none: no file
    std::string look;                  // mode, owner and group
    std::size_t leftovers = 0;         // temporary files beside it
};

// One system call of a clean run, in the order made.
struct Call {
    std::string name;
    std::string line;
};

// The clean run's scene, console bytes and calls, for both kinds of
// temporary file; made once for every test of a process.
struct Clean {
    std::string scene;
    std::string output;
    std::vector<Call> calls[2];

    std::size_t count(Temporary kind, const std::string& name) const {
        std::size_t n = 0;
        for (const Call& call : calls[static_cast<int>(kind)]) n += call.name == name;
        return n;
    }
    // The position in the run of the `when`-th `name`, or of the first call
    // whose line holds `text` when `name` is empty; 0 when there is none.
    std::size_t positionOf(Temporary kind, const std::string& name, std::size_t when = 1,
                           const std::string& text = "") const {
        const std::vector<Call>& list = calls[static_cast<int>(kind)];
        std::size_t seen = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool match = name.empty() ? list[i].line.find(text) != std::string::npos : list[i].name == name;
            if (match && ++seen == when) return i + 1;
        }
        return 0;
    }
};

// What a finished run may end with.
enum class Expect {
    Promise,      // any outcome the promise allows
    Same,         // exactly the clean run's console bytes, status and scene
    Console,      // the clean run's status and scene; the console line may be missing
    ReadFailed,   // "Couldn't read file", status 2, the old scene
    WriteFailed,  // "Couldn't write output file!", status 3, the old scene (in place: a prefix)
    Stuck,        // the same, but the console line may be missing: every later write fails too
};

// What was there before the run.
enum class Before {
    Old,      // the old scene, replaced by a new file
    None,     // no scene file
    InPlace,  // the old scene, written in place: a failed write leaves a prefix of the new one
};

class FaultTest : public ProgramRunTest {
protected:
    // What the program is and what this machine has decide whether the
    // rows can run; `whyNot` says why not.
    static bool runsDirectly(std::string& whyNot) {
        const char* launcher = std::getenv("TILEGRID_LAUNCHER");
        if (testingWindowsProgram() || (launcher != nullptr && *launcher != '\0')) {
            whyNot = "runs the Linux program directly";
            return false;
        }
        return true;
    }
    // A build that writes existing files in place keeps the promise only
    // where the file is written in place here too.
    static bool replacesWhole(std::string& whyNot) {
#ifdef TILEGRID_WRITES_IN_PLACE
        whyNot = "this build writes an existing file in place, where a failed or stopped run leaves what it wrote";
        return false;
#else
        static_cast<void>(whyNot);
        return true;
#endif
    }
    static bool canTrace(std::string& whyNot) {
        if (!runsDirectly(whyNot)) {
            whyNot = "fails and stops the system calls of the Linux program started directly";
        } else if (BuiltWithAddressSanitizer) {
            whyNot = "a sanitized program makes calls of its own and stops under a tracer";
        } else if (findOnPath("strace").empty() || findOnPath("timeout").empty()) {
            whyNot = "needs strace and timeout";
        } else {
            return true;
        }
        return false;
    }

    void SetUp() override {
        if (testingWindowsProgram()) GTEST_SKIP() << "file-size limits and system calls of a POSIX process";
        folder.writeFile("cell.cry", Crystal);
        clean();
    }

    // The clean runs, plain and traced both ways, once per process.
    const Clean& clean() {
        static const Clean made = [this] {
            Clean c;
            prepare(true);
            const Outcome plain = runConversion();
            EXPECT_EQ(plain.run.status, 0) << plain.run.output << plain.run.errors;
            c.scene = plain.scene.value_or("");
            c.output = plain.run.output;
            EXPECT_GT(OldScene.size(), c.scene.size()) << "the old scene must be longer than the new one";
            std::string whyNot;
            if (!canTrace(whyNot)) return c;
            for (const Temporary kind : {Temporary::Unnamed, Temporary::Named}) {
                const std::string trace = folder.pathOf("clean.trace");
                prepare(true);
                const Outcome traced = runConversion(RunSettings().under(FaultTest::traced(trace, TracedCalls, kind)));
                EXPECT_EQ(traced.run.status, 0) << traced.run.output << traced.run.errors;
                EXPECT_EQ(traced.scene.value_or(""), c.scene);
                std::ifstream lines(trace);
                for (std::string line; std::getline(lines, line);) {
                    std::size_t at = line.find_first_not_of("0123456789 ");
                    c.calls[static_cast<int>(kind)].push_back({line.substr(at, line.find('(', at) - at), line});
                }
                ::unlink(trace.c_str());
            }
            return c;
        }();
        return made;
    }

    // strace as every traced run uses it, behind a timeout: following
    // children, writing only to its -o file, with readlinkat failed for a
    // named temporary file. A run that injects a signal is traced at every
    // call (`signals`), since a tracer that stops only at the traced calls
    // drops injections that carry a signal alone.
    static std::vector<std::string> traced(const std::string& output, const std::string& calls, Temporary kind,
                                           const std::vector<std::string>& injections = {}, bool signals = false) {
        std::vector<std::string> tool{"timeout", "-k", "2", Limit, "strace", "-f", "-qq", "-o", output};
        if (!signals) tool.push_back("--seccomp-bpf");
        tool.insert(tool.end(), {"-e", "trace=" + calls + (kind == Temporary::Named ? ",readlinkat" : "")});
        if (kind == Temporary::Named) tool.insert(tool.end(), {"-e", "inject=readlinkat:error=ENOENT"});
        for (const std::string& injection : injections) tool.insert(tool.end(), {"-e", "inject=" + injection});
        return tool;
    }

    // The fixture before each run: the old scene as cell.pov, or none, with
    // a second name linked.pov when it is to be written in place. Its mode
    // is not the one a new file gets, as root it belongs to another user,
    // and where the file system keeps them it carries an extended
    // attribute, so that keeping them shows.
    void prepare(bool oldScene, bool inPlace = false) {
        for (const std::string& name : folder.names()) {
            if (name == "cell.pov" || name == "linked.pov" || name.compare(0, 10, ".tilegrid-") == 0) {
                ::unlink(folder.pathOf(name).c_str());
            }
        }
        if (!oldScene) return;
        folder.writeFile("cell.pov", OldScene);
        ASSERT_EQ(chmod(folder.pathOf("cell.pov").c_str(), 0640), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(folder.pathOf("cell.pov").c_str(), 65534, 65534), 0);
        }
        ::setxattr(folder.pathOf("cell.pov").c_str(), "user.note", "kept", 4, 0);
        if (inPlace) {
            ASSERT_EQ(::link(folder.pathOf("cell.pov").c_str(), folder.pathOf("linked.pov").c_str()), 0);
        }
        oldLook = lookOf("cell.pov");
    }

    std::string lookOf(const std::string& name) const {
        struct stat info {};
        if (lstat(folder.pathOf(name).c_str(), &info) != 0) return "none";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
        char note[16];
        const ssize_t noted = ::lgetxattr(folder.pathOf(name).c_str(), "user.note", note, sizeof note);
        return std::string(mode) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) +
               " note=" + (noted >= 0 ? std::string(note, static_cast<std::size_t>(noted)) : "none");
    }

    // One run of `words` on the prepared fixture, started as `settings` say.
    Outcome runConversion(const RunSettings& settings = {}, const std::vector<std::string>& words = Conversion) {
        Outcome outcome;
        outcome.run = folder.run(words, settings);
        // timeout's status for a run it had to end.
        outcome.hung = outcome.run.status == 124;
        if (folder.exists("cell.pov")) outcome.scene = folder.readFile("cell.pov");
        outcome.look = lookOf("cell.pov");
        for (const std::string& name : folder.names()) outcome.leftovers += name.compare(0, 10, ".tilegrid-") == 0;
        return outcome;
    }

    // The scene file in one word: the clean run's, the old one, none, or so
    // many bytes of neither.
    std::string sceneWord(const Outcome& outcome) {
        if (!outcome.scene) return "none";
        if (*outcome.scene == clean().scene) return "new";
        if (*outcome.scene == OldScene) return "old";
        const std::string& scene = *outcome.scene;
        if (clean().scene.compare(0, scene.size(), scene) == 0)
            return "the first " + std::to_string(scene.size()) + " bytes";
        return std::to_string(scene.size()) + " bytes of neither";
    }

    // What a run did, in one line.
    std::string seen(const Outcome& outcome) {
        std::ostringstream line;
        if (outcome.hung) {
            line << "hung";
        } else if (outcome.run.signal != 0) {
            line << "ended by signal " << outcome.run.signal;
        } else {
            line << "status " << outcome.run.status;
        }
        line << ", printed " << ::testing::PrintToString(outcome.run.output);
        if (!outcome.run.errors.empty())
            line << " and on standard error " << ::testing::PrintToString(outcome.run.errors);
        line << ", scene " << sceneWord(outcome) << " (" << outcome.look << ")";
        if (outcome.leftovers > 0) line << ", " << outcome.leftovers << " temporary file(s) left";
        return line.str();
    }



    // Why a finished run broke the promise or `expect`, or "" when it kept
    // both. A scene written in place holds the new scene's first `prefix`
    // bytes after a failed write, when that is given.
    std::string broken(const Outcome& outcome, Expect expect, Before before = Before::Old,
                       std::optional<std::size_t> prefix = std::nullopt) {
        if (outcome.hung) return "did not end within " + Limit + " s";
        if (!outcome.run.errors.empty()) return "wrote to standard error";
        if (outcome.run.signal != 0) return "ended by a signal";
        std::string line = outcome.run.output;
        if (line.empty() && expect == Expect::Console) line = Done;
        if (line.empty() && expect == Expect::Stuck) line = WriteFailed;
        int status = -1;
        for (const auto& [known, code] : Lines) {
            if (line == known) status = code;
        }
        if (status < 0) return "no line the program has";
        if (status != outcome.run.status) return "the status does not go with the line";
        const std::string scene = sceneWord(outcome);
        std::string wanted = before == Before::None ? "none" : "old";
        if (line == Done) {
            wanted = "new";
        } else if (line == WriteFailed && before == Before::InPlace) {
            const bool isPrefix = scene.compare(0, 10, "the first ") == 0;
            wanted = prefix     ? "the first " + std::to_string(*prefix) + " bytes"
                     : isPrefix ? scene
                                : "a prefix of the new one";
        }
        if (scene != wanted) return "the scene should be " + wanted;
        switch (expect) {
        case Expect::Promise:
            break;
        case Expect::Same:
            if (outcome.run.output != clean().output) return "not the clean run's console bytes";
            break;
        case Expect::Console:
            if (line != Done) return "should have converted";
            break;
        case Expect::ReadFailed:
            if (line != ReadFailed) return "should have failed to read";
            break;
        case Expect::WriteFailed:
        case Expect::Stuck:
            if (line != WriteFailed) return "should have failed to write";
            break;
        }
        if (outcome.scene && before != Before::None && outcome.look != oldLook) {
            return "the scene does not look like " + oldLook;
        }
        if (outcome.leftovers > 0) return "left a temporary file";
        return "";
    }

    // Why a run stopped by `signal` broke the promise: it must end by that
    // signal, print nothing, leave the scene `state` looking like the old
    // one, and no temporary file, or one at most where `mayLeave`.
    std::string brokenStop(const Outcome& outcome, int signal, const std::string& state, bool mayLeave) {
        if (outcome.run.status == 124) return "did not end within " + Limit + " s";
        if (outcome.run.signal != signal) return "did not end by signal " + std::to_string(signal);
        if (!outcome.run.output.empty() || !outcome.run.errors.empty()) return "printed something";
        if (sceneWord(outcome) != state) return "the scene should be " + state;
        if (outcome.look != oldLook) return "the scene does not look like " + oldLook;
        if (outcome.leftovers > (mayLeave ? 1u : 0u)) return "left a temporary file";
        return "";
    }

    void expectKept(const std::string& row, const Outcome& outcome, const std::string& why) {
        if (!why.empty()) ADD_FAILURE() << row << ": " << seen(outcome) << ": " << why;
    }

    static const std::string Crystal;
    static const std::string OldScene;
    std::string oldLook;
};

// Some 64 KiB, so that it takes several reads.
const std::string FaultTest::Crystal = crystal(1600, "  5.431000  7.200000");
// Longer than the new scene, so that a scene written over it in place would
// have to truncate it; its lines are unlike any line of a scene, so that a
// mix of both shows.
const std::string FaultTest::OldScene = [] {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "// an older scene of this crystal\r\n";
    return text;
}();

// Which occurrences of a call a row fails or stops, counted in the clean run.
enum class Which {
    Every,    // each one
    First,    // the first
    Last,     // the last
    Scene,    // writes: the scene's first three, one in the middle and its last two
    Console,  // writes: the last, the console's line
    Stuck,    // writes: the middle one and every one after it, as on a device that keeps taking nothing
    Stops,    // writes: the first three, every 500th and the last three
};

std::vector<std::string> occurrences(Which which, std::size_t n) {
    std::vector<std::size_t> at;
    switch (which) {
    case Which::Every:
        for (std::size_t i = 1; i <= n; ++i) at.push_back(i);
        break;
    case Which::First:
        at = {1};
        break;
    case Which::Last:
        at = {n};
        break;
    case Which::Scene:
        at = {1, 2, 3, n / 2, n - 2, n - 1};
        break;
    case Which::Console:
        at = {n};
        break;
    case Which::Stuck:
        return {std::to_string(n / 2) + "+"};
    case Which::Stops:
        at = {1, 2, 3};
        for (std::size_t i = 500; i <= n; i += 500) at.push_back(i);
        at.insert(at.end(), {n - 2, n - 1, n});
        break;
    }
    std::vector<std::string> words;
    for (std::size_t i : at) {
        if (i >= 1 && i <= n && (words.empty() || std::to_string(i) != words.back()))
            words.push_back(std::to_string(i));
    }
    return words;
}

struct FailureRow {
    const char* call;
    Which which;
    std::vector<const char*> faults;  // an errno name, or retval=N
    Expect expect;
};

TEST_F(FaultTest, OneCallFailed) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const Clean& c = clean();
    using E = Expect;
    const FailureRow rows[] = {
        {"fcntl", Which::Every, {"EIO"}, E::Promise},
        {"openat", Which::Every, {"EIO"}, E::Promise},
        {"fstat", Which::Every, {"EIO"}, E::Promise},
        {"newfstatat", Which::Every, {"EIO"}, E::Promise},
        {"faccessat", Which::Every, {"EIO"}, E::Promise},
        {"faccessat2", Which::Every, {"EIO"}, E::Promise},
        {"readlinkat", Which::Every, {"EIO"}, E::Same},
        // What the old file carries (inode flags, extended attributes, a
        // mount on its name) cannot be read: it is written in place.
        {"ioctl", Which::Every, {"EIO"}, E::Promise},
        {"flistxattr", Which::Every, {"EIO"}, E::Promise},
        {"fgetxattr", Which::Every, {"EIO"}, E::Promise},
        // Nor can the new file be given them: it is written in place.
        {"fsetxattr", Which::Every, {"EIO"}, E::Promise},
        {"statx", Which::Every, {"EIO"}, E::Promise},
        {"fchown", Which::Every, {"EIO"}, E::Same},
        {"read", Which::Every, {"EIO"}, E::ReadFailed},
        {"read", Which::Every, {"EINTR"}, E::Same},
        {"close", Which::Every, {"EIO"}, E::Promise},
        // Whether the new file's mode may be set is tried before the scene
        // is written (root without CAP_FOWNER may give a file away, then
        // not set its mode): where not, it is written in place. The mode
        // itself is set last.
        {"fchmod", Which::First, {"EPERM", "EIO"}, E::Same},
        {"fchmod", Which::Last, {"EIO"}, E::WriteFailed},
        {"linkat", Which::Every, {"EIO"}, E::WriteFailed},
        // A link by descriptor that the kernel refuses (older kernels refuse
        // it to a program that may not open files by their inode) is made
        // through /proc instead.
        {"linkat", Which::First, {"ENOENT"}, E::Same},
        {"renameat", Which::Every, {"EIO"}, E::WriteFailed},
        // A name that the rename refuses for itself (a mount point that the
        // look before could not show, another file system): the whole file
        // is copied into it in place.
        {"renameat", Which::Every, {"EBUSY", "EXDEV"}, E::Same},
        {"write", Which::Scene, {"EIO", "ENOSPC", "EFBIG", "retval=0"}, E::WriteFailed},
        {"write", Which::Scene, {"EINTR"}, E::Same},
        {"write", Which::Console, {"EIO", "ENOSPC", "EFBIG", "retval=0"}, E::Console},
        {"write", Which::Console, {"EINTR"}, E::Same},
        {"write", Which::Stuck, {"retval=0"}, E::Stuck},
    };
    int runs = 0;
    for (const FailureRow& row : rows) {
        for (const std::string& when : occurrences(row.which, c.count(Temporary::Unnamed, row.call))) {
            for (const std::string fault : row.faults) {
                const std::string how = fault.compare(0, 7, "retval=") == 0 ? fault : "error=" + fault;
                prepare(true);
                const Outcome outcome = runConversion(RunSettings().under(traced(
                    "/dev/null", row.call, Temporary::Unnamed, {std::string(row.call) + ":" + how + ":when=" + when})));
                expectKept(std::string(row.call) + " " + when + " " + fault, outcome, broken(outcome, row.expect));
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 50) << "the clean run made fewer calls than planned";
}

// A run with a named temporary file from the start, cleanly and with a
// failed write, keeps the old scene's mode and leaves no file behind; and
// the clean runs made every call the tables count on.
TEST_F(FaultTest, CleanRunsMakeTheCallsTheTablesFail) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const Clean& c = clean();
    std::vector<std::string> needed = {"openat", "read",  "write",      "close", "fcntl", "readlinkat",
                                       "fchmod", "linkat", "renameat", "ioctl", "flistxattr", "statx"};
    if (geteuid() == 0) needed.push_back("fchown");
    for (const std::string& call : needed) EXPECT_GE(c.count(Temporary::Unnamed, call), 1u) << call;
    EXPECT_GE(c.count(Temporary::Unnamed, "fstat") + c.count(Temporary::Unnamed, "newfstatat"), 1u);
    EXPECT_GE(c.count(Temporary::Unnamed, "faccessat") + c.count(Temporary::Unnamed, "faccessat2"), 1u);
    EXPECT_GE(c.count(Temporary::Unnamed, "read"), 4u) << "the crystal takes fewer reads than planned";
    EXPECT_NE(c.calls[0].back().line.find("write(1, "), std::string::npos)
        << "the last call is not the console's write";
    EXPECT_GT(c.positionOf(Temporary::Named, "", 1, "\".tilegrid-"), 0u) << "no named temporary file";

    const std::string writes = std::to_string(c.count(Temporary::Named, "write") / 2);
    const std::pair<std::vector<std::string>, Expect> rows[] = {
        {{}, Expect::Same},
        {{"write:error=ENOSPC:when=" + writes}, Expect::WriteFailed},
    };
    for (const auto& [injections, expect] : rows) {
        prepare(true);
        const Outcome outcome =
            runConversion(RunSettings().under(traced("/dev/null", "write", Temporary::Named, injections)));
        expectKept("named, " + (injections.empty() ? std::string("clean") : injections[0]), outcome,
                   broken(outcome, expect));
    }
}

// Where there was no scene before, a failed run leaves none: a write that
// takes no byte from the third on (the console's too), a failed close of the
// scene's file. A new scene whose name another run took meanwhile (its link
// to the name fails with EEXIST) replaces that file.
TEST_F(FaultTest, NewScene) {
    std::string whyNot;
    if (!canTrace(whyNot)) GTEST_SKIP() << whyNot;
    // Every build makes a new scene whole beside its name; the rows over an
    // old scene need a build that replaces that too.
    const bool oldScenesReplaced = replacesWhole(whyNot);
    // The scene's file is the one opened for writing; its close is the
    // first close of that descriptor after the open, counted in a clean run
    // with the same fixture.
    const auto closeOfScene = [&](bool oldScene) {
        prepare(oldScene);
        const std::string trace = folder.pathOf("close.trace");
        EXPECT_EQ(runConversion(RunSettings().under(traced(trace, "openat,close", Temporary::Unnamed))).run.status, 0);
        std::ifstream lines(trace);
        std::string descriptor;
        std::size_t closes = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("openat(") != std::string::npos && line.find("O_WRONLY") != std::string::npos) {
                descriptor = line.substr(line.rfind("= ") + 2);
            } else if (line.find("close(") != std::string::npos) {
                ++closes;
                if (!descriptor.empty() && line.find("close(" + descriptor + ")") != std::string::npos) break;
            }
        }
        ::unlink(trace.c_str());
        EXPECT_FALSE(descriptor.empty()) << "no close of the scene's file";
        return "close:error=EIO:when=" + std::to_string(closes);
    };
    struct Row {
        std::string call;
        std::string injection;
        bool oldScene;
        Expect expect;
    };
    std::vector<Row> rows = {
        {"write", "write:retval=0:when=3+", false, Expect::Stuck},
        {"close", closeOfScene(false), false, Expect::WriteFailed},
        {"linkat", "linkat:error=EEXIST:when=1", false, Expect::Same},
    };
    if (oldScenesReplaced) {
        rows.push_back({"close", closeOfScene(true), true, Expect::WriteFailed});
        // A write that takes no byte while errno still holds EINTR from an
        // earlier call (the scene's close, cut short by a signal) fails like
        // any other instead of being tried again for ever: here the
        // console's write, which the run then does without.
        std::string interrupted = closeOfScene(true);
        interrupted.replace(interrupted.find("EIO"), 3, "EINTR");
        const std::string consoleWrite = std::to_string(clean().count(Temporary::Unnamed, "write"));
        prepare(true);
        const Outcome stale = runConversion(RunSettings().under(traced(
            "/dev/null", "close,write", Temporary::Unnamed, {interrupted, "write:retval=0:when=" + consoleWrite + "+"})));
        expectKept(interrupted + ", then the console's write takes no byte", stale, broken(stale, Expect::Console));
    }

    // A new scene made under a named temporary file, where the file system
    // makes no unnamed ones or /proc is missing, looks as one made unnamed:
    // the mode that the umask leaves, the runner's owner and group.
    prepare(false);
    const std::string fresh = runConversion().look;
    prepare(false);
    const Outcome named = runConversion(RunSettings().under(traced("/dev/null", "openat", Temporary::Named)));
    expectKept("a new scene, named from the start", named, broken(named, Expect::Same, Before::None));
    EXPECT_EQ(named.look, fresh) << "a new scene, named from the start";
    for (const Row& row : rows) {
        prepare(row.oldScene, false);
        const Outcome outcome =
            runConversion(RunSettings().under(traced("/dev/null", row.call, Temporary::Unnamed, {row.injection})));
        expectKept(row.injection + (row.oldScene ? ", old scene" : ", no scene"), outcome,
                   broken(outcome, row.expect, row.oldScene ? Before::Old : Before::None));
    }
}

// The move refused at the end, as over a scene that is a mount point
// (EBUSY): the whole new file is then copied into the scene in place. A
// failure of that copy (the temporary file not opened, a failed read of it,
// a failed open or close of the scene) is a failed write, never "Done!!",
// and its line is printed.
TEST_F(FaultTest, MoveRefusedAndTheCopyInPlaceFailed) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const Clean& c = clean();
    // The `nth` `call` after the move, in a run that makes the clean run's
    // calls up to the move.
    const auto afterTheMove = [&](const std::string& call, std::size_t nth) {
        std::size_t before = nth;
        for (const Call& made : c.calls[static_cast<int>(Temporary::Unnamed)]) {
            if (made.name == "renameat") break;
            before += made.name == call;
        }
        return call + ":error=EIO:when=" + std::to_string(before);
    };
    const std::string refused = "renameat:error=EBUSY:when=1";
    prepare(true);
    Outcome outcome =
        runConversion(RunSettings().under(traced("/dev/null", "renameat", Temporary::Unnamed, {refused})));
    expectKept("the move refused", outcome, broken(outcome, Expect::Same));
    struct Row {
        std::string call;
        std::size_t nth;
        Before before;  // the scene before the failure: still the old one, or emptied to be written in place
    };
    const Row rows[] = {
        {"openat", 1, Before::Old},      // the temporary file, to read it
        {"openat", 2, Before::Old},      // the scene, to write it in place
        {"read", 1, Before::InPlace},    // the temporary file
        {"close", 1, Before::InPlace},   // the scene
    };
    for (const Row& row : rows) {
        const std::string failed = afterTheMove(row.call, row.nth);
        prepare(true);
        outcome = runConversion(
            RunSettings().under(traced("/dev/null", "renameat," + row.call, Temporary::Unnamed, {refused, failed})));
        const std::string what = "the move refused, then " + failed;
        if (row.before == Before::Old) {
            expectKept(what, outcome, broken(outcome, Expect::WriteFailed));
            continue;
        }
        // In place, the scene holds what was copied when the copy failed.
        EXPECT_EQ(outcome.run.output, WriteFailed) << what << ": " << seen(outcome);
        EXPECT_EQ(outcome.run.status, 3) << what << ": " << seen(outcome);
        EXPECT_EQ(outcome.look, oldLook) << what;
        EXPECT_EQ(outcome.leftovers, 0u) << what;
    }
}

// Stopped by a signal on entering a call: the old scene up to and with the
// rename, the new one after it, and a temporary file only while one has a
// name (from just after the call that gives it one, up to and with the
// rename).
TEST_F(FaultTest, StoppedAtEveryPoint) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const Clean& c = clean();
    const char* const calls[] = {"openat",  "read",   "fstat",    "newfstatat", "faccessat", "faccessat2",
                                 "readlinkat", "fchown", "fchmod", "linkat",     "rename",    "renameat",
                                 "unlink",  "unlinkat", "close",  "write", "ioctl", "flistxattr", "statx"};
    for (const Temporary kind : {Temporary::Unnamed, Temporary::Named}) {
        const std::string variant = kind == Temporary::Named ? "named, " : "unnamed, ";
        const std::size_t namedAt = c.positionOf(kind, "", 1, "\".tilegrid-");
        const std::size_t renamedAt = c.positionOf(kind, "renameat");
        const auto stop = [&](const std::string& call, std::size_t when, int signal) {
            const std::size_t at = c.positionOf(kind, call, when);
            const std::string state = at > renamedAt ? "new" : "old";
            const bool mayLeave = at > namedAt && at <= renamedAt;
            prepare(true);
            const std::string injection = call + ":signal=" + std::to_string(signal) + ":when=" + std::to_string(when);
            const Outcome outcome =
                runConversion(RunSettings().under(traced("/dev/null", call, kind, {injection}, true)));
            expectKept(variant + injection, outcome, brokenStop(outcome, signal, state, mayLeave));
        };
        for (const std::string call : calls) {
            if (kind == Temporary::Named && call == "readlinkat") continue;
            for (const std::string& when : occurrences(call == "write" ? Which::Stops : Which::Every,
                                                       c.count(kind, call))) {
                stop(call, std::stoul(when), SIGKILL);
            }
        }
        for (const int signal : {SIGINT, SIGTERM}) stop("write", c.count(kind, "write") / 2, signal);
    }
    // The removal of the temporary file after a failed rename, stopped: the
    // temporary file stays, the old scene too.
    prepare(true);
    const Outcome outcome =
        runConversion(RunSettings().under(traced("/dev/null", "renameat,unlinkat", Temporary::Named,
                                                 {"renameat:error=EIO", "unlinkat:signal=KILL:when=1"}, true)));
    expectKept("named, unlinkat after a failed rename, SIGKILL", outcome, brokenStop(outcome, SIGKILL, "old", true));
}

// A new scene in another folder than the working one, stopped at each of
// its writes, leaves no scene and at most its temporary file, hidden beside
// it (".tilegrid-*.tmp" in that folder), on every build.
TEST_F(FaultTest, NewSceneStoppedLeavesAtMostItsHiddenFile) {
    std::string whyNot;
    if (!canTrace(whyNot)) GTEST_SKIP() << whyNot;
    ASSERT_EQ(mkdir(folder.pathOf("sub").c_str(), 0755), 0);
    folder.writeFile("sub/cell.cry", Crystal);
    const std::vector<std::string> before = folder.names();
    for (const char* when : {"1", "2", "40"}) {
        const std::string injection = std::string("write:signal=KILL:when=") + when;
        const Outcome outcome = runConversion(
            RunSettings().under(traced("/dev/null", "write", Temporary::Named, {injection}, true)), {"sub/cell.cry"});
        EXPECT_EQ(outcome.run.signal, SIGKILL) << injection;
        EXPECT_EQ(folder.names(), before) << injection;
        std::size_t hidden = 0;
        for (const std::string& name : folder.names("sub")) {
            if (name == "cell.cry") continue;
            EXPECT_TRUE(name.compare(0, 10, ".tilegrid-") == 0 && name.size() == 20 &&
                        name.compare(16, 4, ".tmp") == 0)
                << injection << ": " << name;
            ++hidden;
            ::unlink(folder.pathOf("sub/" + name).c_str());
        }
        EXPECT_LE(hidden, 1u) << injection;
    }
}

// A link to a folder on the scene's path whose target cannot be read: the
// scene leads nowhere, and nothing is written anywhere else. The rest of
// the path, taken from the root, would name the folder "victim" of the
// scratch folder, where a program that went on from there would write.
// Root runs the program as nobody, so that it cannot write elsewhere.
TEST_F(FaultTest, FolderLinkThatCannotBeRead) {
    std::string whyNot;
    if (!canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const std::string rest = folder.path().substr(1) + "/victim";
    const std::string here = "cd '" + folder.path() + "' && ";
    ASSERT_EQ(std::system((here + "mkdir -p real/'" + rest + "' victim").c_str()), 0);
    ASSERT_EQ(symlink("real", folder.pathOf("link").c_str()), 0);
    folder.writeFile("real/" + rest + "/cell.cry", Crystal);
    RunSettings settings =
        RunSettings().under(traced("/dev/null", "readlinkat", Temporary::Unnamed, {"readlinkat:error=EIO:when=1"}));
    if (geteuid() == 0) {
        ASSERT_EQ(std::system((here + "chown -R 65534:65534 real victim").c_str()), 0);
        settings.of(copyForEveryone()).asUser(65534, 65534);
    }
    const Outcome outcome = runConversion(settings, {"link/" + rest + "/cell.cry"});
    EXPECT_EQ(outcome.run.status, 3) << outcome.run.errors;
    EXPECT_EQ(outcome.run.output, "Couldn't open output file!\r\n");
    EXPECT_EQ(folder.names("real/" + rest), (std::vector<std::string>{"cell.cry"}));
    EXPECT_EQ(folder.names("victim"), (std::vector<std::string>{})) << "the rest taken from the root";
}

// A file-size limit fails the write that meets it like a full disk; the
// console may take nothing. Neither needs a tracer.
TEST_F(FaultTest, LimitsAndConsoles) {
    if (std::string whyNot; !replacesWhole(whyNot)) GTEST_SKIP() << whyNot;
    const std::string scene = clean().scene;
    const std::uint64_t line = scene.find('\n') + 1;
    for (const std::uint64_t limit : {std::uint64_t{0}, line, scene.size() - 1, std::uint64_t{scene.size()}}) {
        prepare(true);
        const Outcome outcome = runConversion(RunSettings().withFileSizeLimit(limit));
        expectKept("file-size limit " + std::to_string(limit), outcome,
                   broken(outcome, limit == scene.size() ? Expect::Same : Expect::WriteFailed));
    }
    const std::pair<Console, const char*> consoles[] = {
        {Console::Closed, "closed"}, {Console::Broken, "broken"}, {Console::Full, "full"}};
    for (const auto& [console, name] : consoles) {
        prepare(true);
        const Outcome outcome = runConversion(RunSettings().withConsole(console));
        expectKept(std::string("standard output ") + name, outcome, broken(outcome, Expect::Console));
    }
}

// A scene file with a second name is written in place: a failed truncation
// leaves it as it was, a failed write what was written.
TEST_F(FaultTest, WrittenInPlace) {
    const std::string scene = clean().scene;
    const std::uint64_t line = scene.find('\n') + 1;
    for (const std::uint64_t limit : {std::uint64_t{0}, line, scene.size() - 1, std::uint64_t{scene.size()}}) {
        prepare(true, true);
        const Outcome outcome = runConversion(RunSettings().withFileSizeLimit(limit));
        expectKept("in place, file-size limit " + std::to_string(limit), outcome,
                   broken(outcome, limit == scene.size() ? Expect::Same : Expect::WriteFailed, Before::InPlace, limit));
    }
    std::string whyNot;
    if (!canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const Clean& c = clean();
    prepare(true, true);
    Outcome outcome = runConversion(
        RunSettings().under(traced("/dev/null", "ftruncate", Temporary::Unnamed, {"ftruncate:error=EIO:when=1"})));
    expectKept("in place, ftruncate 1 EIO", outcome, broken(outcome, Expect::Promise, Before::InPlace));
    for (const std::string& when : occurrences(Which::Scene, c.count(Temporary::Unnamed, "write"))) {
        prepare(true, true);
        outcome = runConversion(
            RunSettings().under(traced("/dev/null", "write", Temporary::Unnamed, {"write:error=ENOSPC:when=" + when})));
        expectKept("in place, write " + when + " ENOSPC", outcome,
                   broken(outcome, Expect::WriteFailed, Before::InPlace));
    }
}

// The crystal file named like its scene is replaced by the scene only once
// the scene is whole: a failed write leaves the crystal as it was. The small
// crystal's scene, tiled 3 by 3, is whole at its own size.
TEST_F(FaultTest, CrystalFileNamedLikeItsScene) {
    if (std::string whyNot; !replacesWhole(whyNot)) GTEST_SKIP() << whyNot;
    folder.writeFile("fresh.cry", OneSilicon);
    ASSERT_EQ(folder.run({"fresh.cry", "3", "3"}).status, 0);
    const std::string small = folder.readFile("fresh.pov");
    struct Row {
        std::string crystal;
        std::uint64_t limit;
    };
    const Row rows[] = {{OneSilicon, 0},
                        {OneSilicon, 100},
                        {OneSilicon, small.size() - 1},
                        {OneSilicon, small.size()},
                        {Crystal, 1000}};
    for (const Row& row : rows) {
        prepare(false);
        folder.writeFile("cell.pov", row.crystal);
        const ProgramRun run = folder.run({"cell.pov", "3", "3"}, RunSettings().withFileSizeLimit(row.limit));
        const bool whole = row.crystal == OneSilicon && row.limit == small.size();
        const std::string left = folder.readFile("cell.pov");
        const bool kept =
            run.errors.empty() && run.status == (whole ? 0 : 3) && run.output == (whole ? Done : WriteFailed) &&
            left == (whole ? small : row.crystal) &&
            folder.names() == std::vector<std::string>({"cell.cry", "cell.pov", "fresh.cry", "fresh.pov"});
        EXPECT_TRUE(kept) << "crystal cell.pov of " << row.crystal.size() << " bytes, file-size limit " << row.limit
                          << ": status " << run.status << ", printed " << ::testing::PrintToString(run.output)
                          << ", cell.pov now " << left.size() << " bytes";
    }
    std::string whyNot;
    if (!canTrace(whyNot)) GTEST_SKIP() << whyNot;
    prepare(false);
    folder.writeFile("cell.pov", Crystal);
    const std::string when = std::to_string(clean().count(Temporary::Unnamed, "write") / 2);
    const ProgramRun run = folder.run(
        {"cell.pov", "3", "2"},
        RunSettings().under(traced("/dev/null", "write", Temporary::Unnamed, {"write:error=ENOSPC:when=" + when})));
    EXPECT_TRUE(run.status == 3 && run.output == WriteFailed && folder.readFile("cell.pov") == Crystal)
        << "crystal cell.pov, write " << when << " ENOSPC: status " << run.status << ", printed "
        << ::testing::PrintToString(run.output);
}

// Two runs that write the same scene at once (cell.cry and cell.xyz side by
// side, as a batch script might): the scene is always exactly one of the
// two, both report it, and nothing is left beside it. The rounds start in
// turn without a scene file, with an old one, and with an old one that has
// a second name, which both runs write in place.
TEST_F(FaultTest, TwoRunsAtOnce) {
    std::string whyNot;
    if (!runsDirectly(whyNot)) GTEST_SKIP() << whyNot;
    folder.writeFile("cell.xyz", crystal(900, "  3.840000  6.652000"));
    prepare(false);
    ASSERT_EQ(folder.run({"cell.xyz", "3", "2"}).status, 0);
    const std::string other = folder.readFile("cell.pov");
    int first = 0, second = 0;
    for (int round = 1; round <= 50; ++round) {
        const bool inPlace = round % 3 == 2;
        prepare(round % 3 != 0, inPlace);
        ProgramRun a, b;
        std::thread one([&] { a = folder.run(Conversion); });
        std::thread two([&] { b = folder.run({"cell.xyz", "3", "2"}); });
        one.join();
        two.join();
        const std::string scene = folder.readFile("cell.pov");
        first += scene == clean().scene;
        second += scene == other;
        const bool kept = a.status == 0 && b.status == 0 && a.output == Done && b.output == Done &&
                          (scene == clean().scene || scene == other) && folder.names().size() == (inPlace ? 4u : 3u);
        EXPECT_TRUE(kept) << "round " << round << ": statuses " << a.status << " and " << b.status << ", printed "
                          << ::testing::PrintToString(a.output + b.output) << ", scene of " << scene.size()
                          << " bytes, " << folder.names().size() << " files" << (inPlace ? ", in place" : "");
    }
    std::printf("two at once: cell.cry's scene %d times, cell.xyz's %d times\n", first, second);
}

}  // namespace
}  // namespace tilegrid::testing
