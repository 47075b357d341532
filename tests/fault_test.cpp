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
//   - the scene keeps the old file's mode, owner, group, inode flags and
//     extended attributes, and gains no attribute (an ACL of its folder's,
//     say); a new scene looks as any new file does;
//   - nothing else in the folder changes, except one hidden temporary file
//     beside the scene when a run is stopped while that file has a name;
//   - always: nothing on standard error, no other signal, no hang.
// Every test is a list of rows: what stands before the run, what happens to
// it, and what must hold after. One loop runs them and one judge weighs
// every outcome; a row that breaks the promise says in one line what it saw.
#include "platform/file_system.h"
#include "tests/program_fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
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

const std::vector<std::string> Conversion = {"cell.cry", "3", "2"};
// Another crystal's conversion into the same scene, for two runs at once.
const std::vector<std::string> OtherConversion = {"cell.xyz", "3", "2"};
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

// Some 64 KiB, so that it takes several reads.
const std::string Crystal = crystal(1600, "  5.431000  7.200000");
// Longer than the new scene, so that a scene written over it in place would
// have to truncate it; its lines are unlike any line of a scene, so that a
// mix of both shows.
const std::string OldScene = [] {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "// an older scene of this crystal\r\n";
    return text;
}();

// The scene's name for a crystal's: up to its last dot, then ".pov".
std::string sceneOf(const std::string& crystal) { return crystal.substr(0, crystal.rfind('.')) + ".pov"; }

// The folder part of a path in the scratch folder, with its slash.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The temporary file that a scene is made under: ".tilegrid-" and six
// characters, then ".tmp", hidden in the scene's folder.
bool isTemporaryFile(const std::string& name) {
    return name.size() == 20 && name.compare(0, 10, ".tilegrid-") == 0 && name.compare(16, 4, ".tmp") == 0;
}

// Where the scene's temporary file has a name: from the end (unnamed, the
// kernel's O_TMPFILE) or from the start (named, as where /proc is missing;
// the program finds that out with a readlinkat, its only one when the
// scene's name is no link).
enum class Temporary { Unnamed, Named };

// What stands in the scene's name before the run, and so what a run that
// fails may leave there.
enum class Before {
    None,     // nothing: a failed run leaves nothing
    Old,      // the old scene: a failed run leaves it as it was
    InPlace,  // the old scene with a second name, so written in place: a failed write leaves what it wrote
    Emptied,  // the old scene, whose replacement the row refuses, so that it is copied into in place and the
              // failure comes after it was emptied: a failed write leaves what it wrote
    Crystal,  // the crystal file itself, converted as "cell.pov 3 2": a failed run leaves it as it was
};

// The program's console lines, each with its status and what a run that
// prints it leaves in the scene's name by the promise.
enum class Line { Done, CannotOpenCrystal, CannotReadCrystal, TooManyAtoms, CannotOpenScene, CannotWriteScene };
enum class Leaves {
    New,     // the new scene
    Before,  // what stood there before
    // What was written: a scene replaced whole, as it was; a scene written
    // in place, a prefix of the new one (all of it, for a write that failed
    // after the last byte: the scene's close)
    Written,
};
struct ProgramLine {
    Line line;
    int status;
    Leaves leaves;
};
const ProgramLine ProgramLines[] = {
    {Line::Done, 0, Leaves::New},
    {Line::CannotOpenCrystal, 2, Leaves::Before},
    {Line::CannotReadCrystal, 2, Leaves::Before},
    {Line::TooManyAtoms, 2, Leaves::Before},
    {Line::CannotOpenScene, 3, Leaves::Before},
    {Line::CannotWriteScene, 3, Leaves::Written},
};

const ProgramLine& programLine(Line line) {
    return *std::find_if(std::begin(ProgramLines), std::end(ProgramLines),
                         [line](const ProgramLine& known) { return known.line == line; });
}

// The text of `line` for a run that converts `crystal`.
std::string textOf(Line line, const std::string& crystal) {
    switch (line) {
    case Line::Done:
        return "Done!! POVRay file is " + sceneOf(crystal) + "\r\n";
    case Line::CannotOpenCrystal:
        return "Couldn't open file " + crystal + "\r\n";
    case Line::CannotReadCrystal:
        return "Couldn't read file " + crystal + "\r\n";
    case Line::TooManyAtoms:
        return "Too many atoms (more than 5000) in file " + crystal + "\r\n";
    case Line::CannotOpenScene:
        return "Couldn't open output file!\r\n";
    case Line::CannotWriteScene:
        return "Couldn't write output file!\r\n";
    }
    return "";
}

// How a run may end: printing `line` with its status, or printing nothing
// (its console takes nothing) with the status of that line.
struct Ending {
    Line line;
    bool printed = true;
};

// A row's run ends by itself, with one of `endings` (none listed: any line
// the program has), and leaves what that ending's line leaves.
struct Finishes {
    std::vector<Ending> endings;
    // Written in place, a failed write leaves exactly the new scene's first
    // `prefix` bytes.
    std::optional<std::uint64_t> prefix;
};

// A row's run is ended by `signal` and prints nothing; it leaves the old
// scene up to the rename and the new one after it, and its temporary file
// where that had a name.
struct Stops {
    int signal;
    bool afterTheMove;
    bool whileNamed;
};

using Expected = std::variant<Finishes, Stops>;

// The expectations that rows share, by name.
namespace Expect {
const Finishes Promise{};
const Finishes Same{{{Line::Done}}, std::nullopt};
const Finishes Console{{{Line::Done}, {Line::Done, false}}, std::nullopt};
const Finishes ReadFailed{{{Line::CannotReadCrystal}}, std::nullopt};
const Finishes OpenFailed{{{Line::CannotOpenScene}}, std::nullopt};
const Finishes WriteFailed{{{Line::CannotWriteScene}}, std::nullopt};
// Every later write fails too: the console line may be missing.
const Finishes Stuck{{{Line::CannotWriteScene}, {Line::CannotWriteScene, false}}, std::nullopt};
}  // namespace Expect

// One row: what stands before the run, what happens to it (the words and
// settings it runs with: a tracer that fails or stops a call, a file-size
// limit, a console), and what must hold after.
struct Row {
    Row(std::string name, Before before, RunSettings settings, Expected expected)
        : what(std::move(name)),
          before(before),
          settings(std::move(settings)),
          expected(std::move(expected)),
          words(before == Before::Crystal ? std::vector<std::string>{"cell.pov", "3", "2"} : Conversion) {}

    // The run converts these words instead of `Conversion`.
    Row& converting(std::vector<std::string> given) {
        words = std::move(given);
        return *this;
    }
    // A second run of these words starts at once; each must end as the row
    // expects, and the scene is then one run's whole, or what stood before.
    Row& alongside(std::vector<std::string> given) {
        second = std::move(given);
        return *this;
    }
    // A reader holds a read lock on the old scene from before the run for
    // `ms` milliseconds: a run that writes it in place waits for it, and is
    // refused when the lock outlasts the run's bound.
    Row& whileAReaderLocksFor(int ms) {
        readerLockMs = ms;
        return *this;
    }

    std::string what;
    Before before;
    RunSettings settings;
    Expected expected;
    std::vector<std::string> words;
    std::vector<std::string> second;
    int readerLockMs = 0;
};

// How a run left the scene file and the folder.
struct Outcome {
    ProgramRun run;
    ProgramRun second;  // the run alongside, where there is one
    bool hung = false;
    std::optional<std::string> scene;  // none: no file
    std::string look;                  // mode, owner, group, flags and extended attributes
    std::vector<std::string> changed;  // paths besides the scene's that the run made or removed
};

// One system call of a clean run, in the order made.
struct Call {
    std::string name;
    std::string line;
};

// The clean run's scene, the look of a new scene, the other crystal's scene
// and the clean run's calls for both kinds of temporary file; made once for
// every test of a process.
struct Clean {
    std::string scene;
    std::string freshLook;
    std::string other;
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
        folder.writeFile("cell.xyz", crystal(900, "  3.840000  6.652000"));
        clean();
    }

    // The clean runs, plain and traced both ways, once per process.
    const Clean& clean() {
        static const Clean made = [this] {
            Clean c;
            prepare(Before::None, "cell.pov");
            EXPECT_EQ(folder.run(OtherConversion).status, 0);
            c.other = folder.readFile("cell.pov");
            prepare(Before::None, "cell.pov");
            const ProgramRun plain = folder.run(Conversion);
            EXPECT_EQ(plain.status, 0) << plain.output << plain.errors;
            c.scene = folder.readFile("cell.pov");
            c.freshLook = lookOf("cell.pov");
            EXPECT_GT(OldScene.size(), c.scene.size()) << "the old scene must be longer than the new one";
            std::string whyNot;
            if (!canTrace(whyNot)) return c;
            for (const Temporary kind : {Temporary::Unnamed, Temporary::Named}) {
                const std::string trace = folder.pathOf("clean.trace");
                prepare(Before::Old, "cell.pov");
                const ProgramRun traced = folder.run(Conversion, FaultTest::traced(trace, TracedCalls, kind));
                EXPECT_EQ(traced.status, 0) << traced.output << traced.errors;
                EXPECT_EQ(folder.readFile("cell.pov"), c.scene);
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

    // The run under strace as every traced row uses it, behind a timeout:
    // following children, writing only to its -o file, with readlinkat
    // failed for a named temporary file. A run that injects a signal is
    // traced at every call (`signals`), since a tracer that stops only at
    // the traced calls drops injections that carry a signal alone.
    static RunSettings traced(const std::string& output, const std::string& calls, Temporary kind,
                              const std::vector<std::string>& injections = {}, bool signals = false) {
        std::vector<std::string> tool{"timeout", "-k", "2", Limit, "strace", "-f", "-qq", "-o", output};
        if (!signals) tool.push_back("--seccomp-bpf");
        tool.insert(tool.end(), {"-e", "trace=" + calls + (kind == Temporary::Named ? ",readlinkat" : "")});
        if (kind == Temporary::Named) tool.insert(tool.end(), {"-e", "inject=readlinkat:error=ENOENT"});
        for (const std::string& injection : injections) tool.insert(tool.end(), {"-e", "inject=" + injection});
        return RunSettings().under(std::move(tool));
    }

    // The rows that fail the `which` occurrences of `call` in the clean run
    // with each of `faults` (an errno name, or retval=N).
    std::vector<Row> failing(const std::string& call, Which which, const std::vector<std::string>& faults,
                             const Expected& expect, Before before = Before::Old) {
        std::vector<Row> rows;
        for (const std::string& when : occurrences(which, clean().count(Temporary::Unnamed, call))) {
            for (const std::string& fault : faults) {
                const std::string how = fault.compare(0, 7, "retval=") == 0 ? fault : "error=" + fault;
                const std::string injection = call + ":" + how + ":when=" + when;
                rows.emplace_back(call + " " + when + " " + fault, before,
                                  traced("/dev/null", call, Temporary::Unnamed, {injection}), expect);
            }
        }
        return rows;
    }

    // The fixture before each run: what `before` names in `scene`, with a
    // second name linked.pov beside it when it is to be written in place,
    // and no temporary file. Its mode is not the one a new file gets, as
    // root it belongs to another user, and where the file system keeps them
    // it carries an extended attribute and the nodump flag, and no ACL even
    // in a folder with a default one, so that keeping each of them shows.
    void prepare(Before before, const std::string& scene) {
        const std::string where = folderOf(scene);
        for (const std::string& name : folder.names(where)) {
            if (where + name == scene || name == "linked.pov" || isTemporaryFile(name)) {
                ::unlink(folder.pathOf(where + name).c_str());
            }
        }
        if (before == Before::None) return;
        const std::string path = folder.pathOf(scene);
        folder.writeFile(scene, before == Before::Crystal ? Crystal : OldScene);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        ::setxattr(path.c_str(), "user.note", "kept", 4, 0);
        ::removexattr(path.c_str(), "system.posix_acl_access");
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_NODUMP_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
        if (before == Before::InPlace) {
            ASSERT_EQ(::link(path.c_str(), folder.pathOf(where + "linked.pov").c_str()), 0);
        }
        oldLook = lookOf(scene);
    }

    // The file's mode, owner and group, the inode flags its owner may
    // change, and every extended attribute (ACLs among them) with its value.
    std::string lookOf(const std::string& name) const {
        const std::string path = folder.pathOf(name);
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) return "none";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
        std::string look = std::string(mode) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
        int flags = 0;
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
            ::close(fd);
        }
        look += " flags=" + std::to_string(flags & FS_FL_USER_MODIFIABLE);
        std::string names(4096, '\0');
        const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
        names.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
            const char* attribute = names.c_str() + at;
            std::string value(4096, '\0');
            const ssize_t got = ::lgetxattr(path.c_str(), attribute, value.data(), value.size());
            value.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            look += std::string(" ") + attribute + "=" + ::testing::PrintToString(value);
        }
        return look;
    }

    // Every path in the scratch folder, not through links, sorted.
    std::vector<std::string> everyPath() const {
        namespace fs = std::filesystem;
        std::vector<std::string> paths;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder.path(), fs::directory_options::skip_permission_denied, error),
             end;
             it != end; it.increment(error)) {
            paths.push_back(it->path().string().substr(folder.path().size() + 1));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Runs every row: prepares what stands before it, runs it, and judges
    // what it left.
    std::vector<Outcome> check(const std::vector<Row>& rows) {
        std::vector<Outcome> outcomes;
        for (const Row& row : rows) {
            const std::string scene = sceneOf(row.words[0]);
            prepare(row.before, scene);
            const std::vector<std::string> before = everyPath();
            Outcome outcome;
            std::thread reader;
            if (row.readerLockMs > 0) {
                const int fd = ::open(folder.pathOf(scene).c_str(), O_RDONLY | O_CLOEXEC);
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                EXPECT_TRUE(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) << row.what;
                reader = std::thread([fd, ms = row.readerLockMs] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    ::close(fd);
                });
            }
            if (row.second.empty()) {
                outcome.run = folder.run(row.words, row.settings);
            } else {
                std::thread other([&] { outcome.second = folder.run(row.second, row.settings); });
                outcome.run = folder.run(row.words, row.settings);
                other.join();
            }
            if (reader.joinable()) reader.join();
            // timeout's status for a run it had to end.
            outcome.hung = outcome.run.status == 124;
            if (folder.exists(scene)) outcome.scene = folder.readFile(scene);
            outcome.look = lookOf(scene);
            const std::vector<std::string> after = everyPath();
            std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                          std::back_inserter(outcome.changed));
            outcome.changed.erase(std::remove(outcome.changed.begin(), outcome.changed.end(), scene),
                                  outcome.changed.end());
            const std::string why = broken(row, outcome);
            if (!why.empty()) ADD_FAILURE() << row.what << ": " << seen(row, outcome) << ": " << why;
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    }

    // The scene file in one word: the clean run's, the other run's, the
    // old one, none, or so many bytes of neither.
    std::string sceneWord(const Row& row, const Outcome& outcome) {
        if (!outcome.scene) return "none";
        const std::string& scene = *outcome.scene;
        if (scene == clean().scene) return "new";
        if (!row.second.empty() && scene == clean().other) return "the other run's";
        if (row.before != Before::None && scene == (row.before == Before::Crystal ? Crystal : OldScene)) return "old";
        if (clean().scene.compare(0, scene.size(), scene) == 0)
            return "the first " + std::to_string(scene.size()) + " bytes";
        return std::to_string(scene.size()) + " bytes of neither";
    }

    // What a run did, in one line.
    std::string seen(const Row& row, const Outcome& outcome) {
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
        if (!row.second.empty()) {
            line << "; the other run status " << outcome.second.status << ", printed "
                 << ::testing::PrintToString(outcome.second.output + outcome.second.errors);
        }
        line << "; scene " << sceneWord(row, outcome) << " (" << outcome.look << ")";
        for (const std::string& path : outcome.changed) line << ", " << path << " made or removed";
        return line.str();
    }

    // What the promise leaves in the scene's name after `leaves`, in words.
    std::string leftBy(Leaves leaves, const Row& row) const {
        const std::string before = row.before == Before::None ? "none" : "old";
        switch (leaves) {
        case Leaves::New:
            return "new";
        case Leaves::Before:
            return before;
        case Leaves::Written:
            break;
        }
        return row.before == Before::InPlace || row.before == Before::Emptied ? "a prefix of the new one" : before;
    }

    // Why a run that ended by itself broke the promise or its row's
    // expectation, or "".
    std::string finished(const Row& row, const Finishes& expected, const ProgramRun& run,
                         const std::string& scene) const {
        if (run.signal != 0) return "ended by signal " + std::to_string(run.signal);
        std::vector<Ending> endings = expected.endings;
        if (endings.empty()) {
            for (const ProgramLine& line : ProgramLines) endings.push_back({line.line});
        }
        const auto ended = std::find_if(endings.begin(), endings.end(), [&](const Ending& ending) {
            return run.output == (ending.printed ? textOf(ending.line, row.words[0]) : "") &&
                   run.status == programLine(ending.line).status;
        });
        if (ended == endings.end()) {
            std::string wanted;
            for (const Ending& ending : endings) {
                wanted += (wanted.empty() ? "" : " or ") +
                          (ending.printed ? ::testing::PrintToString(textOf(ending.line, row.words[0])) : "nothing") +
                          " with status " + std::to_string(programLine(ending.line).status);
            }
            return "should have printed " + wanted;
        }
        std::string wanted = leftBy(programLine(ended->line).leaves, row);
        if (wanted == "a prefix of the new one") {
            const bool wrote = scene == "new" || scene.compare(0, 10, "the first ") == 0;
            wanted = expected.prefix ? "the first " + std::to_string(*expected.prefix) + " bytes"
                     : wrote         ? scene
                                     : wanted;
        }
        // Two runs at once that both convert leave one run's whole scene.
        if (!row.second.empty() && wanted == "new" && scene == "the other run's") return "";
        return scene == wanted ? "" : "the scene should be " + wanted;
    }

    // Why a stopped run broke the promise or its row's expectation, or "".
    std::string stopped(const Row& row, const Stops& expected, const ProgramRun& run, const std::string& scene) const {
        if (run.signal != expected.signal) return "did not end by signal " + std::to_string(expected.signal);
        if (!run.output.empty()) return "printed something";
        const std::string wanted = leftBy(expected.afterTheMove ? Leaves::New : Leaves::Before, row);
        return scene == wanted ? "" : "the scene should be " + wanted;
    }

    // Why a run broke the promise or what its row expects, or "" when it
    // kept both: the one judge of every row. Each run of the row ends as
    // the row expects; then the scene looks as the old one did (or as any
    // new file does), and nothing else in the folder changed but what a
    // stopped run may leave.
    std::string broken(const Row& row, const Outcome& outcome) {
        if (outcome.hung) return "did not end within " + Limit + " s";
        const std::string scene = sceneWord(row, outcome);
        std::vector<const ProgramRun*> runs = {&outcome.run};
        if (!row.second.empty()) runs.push_back(&outcome.second);
        for (const ProgramRun* run : runs) {
            if (!run->errors.empty()) return "wrote to standard error";
            const std::string why = std::visit(
                [&](const auto& expected) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(expected)>, Stops>) {
                        return stopped(row, expected, *run, scene);
                    } else {
                        return finished(row, expected, *run, scene);
                    }
                },
                row.expected);
            if (!why.empty()) return run == &outcome.run ? why : "the other run: " + why;
        }
        if (outcome.scene) {
            const std::string& look = row.before == Before::None ? clean().freshLook : oldLook;
            if (outcome.look != look) return "the scene does not look like " + look;
        }
        const std::string beside = folderOf(sceneOf(row.words[0]));
        for (const std::string& path : outcome.changed) {
            if (folderOf(path) != beside || !isTemporaryFile(path.substr(beside.size()))) {
                return "made or removed " + path;
            }
        }
        const Stops* stops = std::get_if<Stops>(&row.expected);
        if (outcome.changed.size() > (stops && stops->whileNamed ? 1u : 0u)) return "left a temporary file";
        return "";
    }

    std::string oldLook;
};

// The rows of several lists as one list.
std::vector<Row> join(std::initializer_list<std::vector<Row>> lists) {
    std::vector<Row> rows;
    for (const std::vector<Row>& list : lists) rows.insert(rows.end(), list.begin(), list.end());
    return rows;
}

TEST_F(FaultTest, OneCallFailed) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    namespace E = Expect;
    const std::vector<Row> rows = join({
        failing("fcntl", Which::Every, {"EIO"}, E::Promise),
        failing("openat", Which::Every, {"EIO"}, E::Promise),
        failing("fstat", Which::Every, {"EIO"}, E::Promise),
        failing("newfstatat", Which::Every, {"EIO"}, E::Promise),
        failing("faccessat", Which::Every, {"EIO"}, E::Promise),
        failing("faccessat2", Which::Every, {"EIO"}, E::Promise),
        failing("readlinkat", Which::Every, {"EIO"}, E::Same),
        // What the old file carries (inode flags, extended attributes, a
        // mount on its name) cannot be read: it is written in place.
        failing("ioctl", Which::Every, {"EIO"}, E::Promise),
        failing("flistxattr", Which::Every, {"EIO"}, E::Promise),
        failing("fgetxattr", Which::Every, {"EIO"}, E::Promise),
        // Nor can the new file be given them: it is written in place.
        failing("fsetxattr", Which::Every, {"EIO"}, E::Promise),
        failing("statx", Which::Every, {"EIO"}, E::Promise),
        failing("fchown", Which::Every, {"EIO"}, E::Same),
        failing("read", Which::Every, {"EIO"}, E::ReadFailed),
        failing("read", Which::Every, {"EINTR"}, E::Same),
        failing("close", Which::Every, {"EIO"}, E::Promise),
        // Whether the new file's mode may be set is tried before the scene
        // is written (root without CAP_FOWNER may give a file away, then
        // not set its mode): where not, it is written in place. The mode
        // itself is set last.
        failing("fchmod", Which::First, {"EPERM", "EIO"}, E::Same),
        failing("fchmod", Which::Last, {"EIO"}, E::WriteFailed),
        failing("linkat", Which::Every, {"EIO"}, E::WriteFailed),
        // A link by descriptor that the kernel refuses (older kernels refuse
        // it to a program that may not open files by their inode) is made
        // through /proc instead.
        failing("linkat", Which::First, {"ENOENT"}, E::Same),
        failing("renameat", Which::Every, {"EIO"}, E::WriteFailed),
        // A name that the rename refuses for itself (a mount point that the
        // look before could not show, another file system): the whole file
        // is copied into it in place.
        failing("renameat", Which::Every, {"EBUSY", "EXDEV"}, E::Same),
        failing("write", Which::Scene, {"EIO", "ENOSPC", "EFBIG", "retval=0"}, E::WriteFailed),
        failing("write", Which::Scene, {"EINTR"}, E::Same),
        failing("write", Which::Console, {"EIO", "ENOSPC", "EFBIG", "retval=0"}, E::Console),
        failing("write", Which::Console, {"EINTR"}, E::Same),
        failing("write", Which::Stuck, {"retval=0"}, E::Stuck),
    });
    EXPECT_GT(rows.size(), 50u) << "the clean run made fewer calls than planned";
    check(rows);
}

// The clean runs made every call the tables count on; and a run with a
// named temporary file from the start, cleanly and with a failed write,
// keeps the promise too.
TEST_F(FaultTest, CleanRunsMakeTheCallsTheTablesFail) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const Clean& c = clean();
    std::vector<std::string> needed = {"openat", "read",   "write",    "close", "fcntl",      "readlinkat",
                                       "fchmod", "linkat", "renameat", "ioctl", "flistxattr", "statx"};
    if (geteuid() == 0) needed.push_back("fchown");
    for (const std::string& call : needed) EXPECT_GE(c.count(Temporary::Unnamed, call), 1u) << call;
    EXPECT_GE(c.count(Temporary::Unnamed, "fstat") + c.count(Temporary::Unnamed, "newfstatat"), 1u);
    EXPECT_GE(c.count(Temporary::Unnamed, "faccessat") + c.count(Temporary::Unnamed, "faccessat2"), 1u);
    EXPECT_GE(c.count(Temporary::Unnamed, "read"), 4u) << "the crystal takes fewer reads than planned";
    EXPECT_NE(c.calls[0].back().line.find("write(1, "), std::string::npos)
        << "the last call is not the console's write";
    EXPECT_GT(c.positionOf(Temporary::Named, "", 1, "\".tilegrid-"), 0u) << "no named temporary file";

    const std::string failed = "write:error=ENOSPC:when=" + std::to_string(c.count(Temporary::Named, "write") / 2);
    // The mode set last, refused: the named file goes as the unnamed one.
    const std::string modeRefused = "fchmod:error=EIO:when=" + std::to_string(c.count(Temporary::Named, "fchmod"));
    check({
        Row("named, clean", Before::Old, traced("/dev/null", "write", Temporary::Named), Expect::Same),
        Row("named, " + failed, Before::Old, traced("/dev/null", "write", Temporary::Named, {failed}),
            Expect::WriteFailed),
        Row("named, " + modeRefused, Before::Old, traced("/dev/null", "fchmod", Temporary::Named, {modeRefused}),
            Expect::WriteFailed),
    });
}

// Where there was no scene before, a failed run leaves none: a write that
// takes no byte from the third on (the console's too), a failed close of the
// scene's file. A new scene whose name another run took meanwhile (its link
// to the name fails with EEXIST) replaces that file. A new scene made under
// a named temporary file, where the file system makes no unnamed ones or
// /proc is missing, looks as one made unnamed: the mode that the umask
// leaves, the runner's owner and group.
TEST_F(FaultTest, NewScene) {
    std::string whyNot;
    if (!canTrace(whyNot)) GTEST_SKIP() << whyNot;
    // The scene's file is the one opened for writing; its close is the
    // first close of that descriptor after the open, counted in a clean run
    // with the same fixture.
    const auto closeOfScene = [&](Before before, const char* error) {
        prepare(before, "cell.pov");
        const std::string trace = folder.pathOf("close.trace");
        EXPECT_EQ(folder.run(Conversion, traced(trace, "openat,close", Temporary::Unnamed)).status, 0);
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
        return "close:error=" + std::string(error) + ":when=" + std::to_string(closes);
    };
    const auto failed = [&](const std::string& calls, const std::vector<std::string>& injections) {
        return traced("/dev/null", calls, Temporary::Unnamed, injections);
    };
    const std::string newClose = closeOfScene(Before::None, "EIO");
    std::vector<Row> rows = {
        Row("a new scene, named from the start", Before::None, traced("/dev/null", "openat", Temporary::Named),
            Expect::Same),
        Row("write:retval=0:when=3+, no scene", Before::None, failed("write", {"write:retval=0:when=3+"}),
            Expect::Stuck),
        Row(newClose + ", no scene", Before::None, failed("close", {newClose}), Expect::WriteFailed),
        Row("linkat:error=EEXIST:when=1, no scene", Before::None, failed("linkat", {"linkat:error=EEXIST:when=1"}),
            Expect::Same),
    };
    // Every build makes a new scene whole beside its name; the rows over an
    // old scene need a build that replaces that too.
    if (replacesWhole(whyNot)) {
        const std::string oldClose = closeOfScene(Before::Old, "EIO");
        rows.emplace_back(oldClose + ", old scene", Before::Old, failed("close", {oldClose}), Expect::WriteFailed);
        // A write that takes no byte while errno still holds EINTR from an
        // earlier call (the scene's close, cut short by a signal) fails like
        // any other instead of being tried again for ever: here the
        // console's write, which the run then does without.
        const std::string interrupted = closeOfScene(Before::Old, "EINTR");
        const std::string consoleWrite = std::to_string(clean().count(Temporary::Unnamed, "write"));
        rows.emplace_back(interrupted + ", then the console's write takes no byte", Before::Old,
                          failed("close,write", {interrupted, "write:retval=0:when=" + consoleWrite + "+"}),
                          Expect::Console);
    }
    check(rows);
}

// In a folder with a default ACL a new file takes that ACL, which an old
// scene without one must not gain: its replacement gives the ACL up, and
// where it cannot, the scene is written in place.
TEST_F(FaultTest, FolderWithADefaultAcl) {
    if (findOnPath("setfacl").empty()) GTEST_SKIP() << "needs setfacl";
    ASSERT_EQ(mkdir(folder.pathOf("shared").c_str(), 0755), 0);
    ASSERT_EQ(std::system(("setfacl -d -m u:65534:rw '" + folder.pathOf("shared") + "'").c_str()), 0);
    folder.writeFile("shared/cell.cry", Crystal);
    const std::vector<std::string> words = {"shared/cell.cry", "3", "2"};
    std::vector<Row> rows = {
        Row("in a folder with a default ACL", Before::Old, RunSettings(), Expect::Same).converting(words)};
    // Every build keeps the promise cleanly; the failed removal needs a tracer.
    if (std::string whyNot; canTrace(whyNot)) {
        rows.push_back(Row("in a folder with a default ACL, fremovexattr EIO", Before::Old,
                           traced("/dev/null", "fremovexattr", Temporary::Unnamed, {"fremovexattr:error=EIO"}),
                           Expect::Same)
                           .converting(words));
    }
    check(rows);
}

// The move refused at the end, as over a scene that is a mount point
// (EBUSY): the whole new file is then copied into the scene in place. A
// failure of that copy (the temporary file not opened, a failed read of it,
// a failed open or close of the scene) is a failed write, never "Done!!",
// and its line is printed.
TEST_F(FaultTest, MoveRefusedAndTheCopyInPlaceFailed) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const std::string refused = "renameat:error=EBUSY:when=1";
    // The `nth` `call` after the move, in a run that makes the clean run's
    // calls up to the move.
    const auto afterTheMove = [&](const std::string& call, std::size_t nth) {
        std::size_t before = nth;
        for (const Call& made : clean().calls[static_cast<int>(Temporary::Unnamed)]) {
            if (made.name == "renameat") break;
            before += made.name == call;
        }
        return call + ":error=EIO:when=" + std::to_string(before);
    };
    const auto thenFailed = [&](const std::string& call, std::size_t nth, Before before) {
        const std::string failed = afterTheMove(call, nth);
        return Row("the move refused, then " + failed, before,
                   traced("/dev/null", "renameat," + call, Temporary::Unnamed, {refused, failed}), Expect::WriteFailed);
    };
    check({
        Row("the move refused", Before::Old, traced("/dev/null", "renameat", Temporary::Unnamed, {refused}),
            Expect::Same),
        thenFailed("openat", 1, Before::Old),     // the temporary file, to read it
        thenFailed("openat", 2, Before::Old),     // the scene, to write it in place
        thenFailed("read", 1, Before::Emptied),   // the temporary file
        thenFailed("close", 1, Before::Emptied),  // the scene
    });
}

// Stopped by a signal on entering a call: the old scene up to and with the
// rename, the new one after it, and a temporary file only while one has a
// name (from just after the call that gives it one, up to and with the
// rename).
TEST_F(FaultTest, StoppedAtEveryPoint) {
    std::string whyNot;
    if (!replacesWhole(whyNot) || !canTrace(whyNot)) GTEST_SKIP() << whyNot;
    const Clean& c = clean();
    const char* const calls[] = {"openat", "read",   "fstat",  "newfstatat", "faccessat", "faccessat2", "readlinkat",
                                 "fchown", "fchmod", "linkat", "rename",     "renameat",  "unlink",     "unlinkat",
                                 "close",  "write",  "ioctl",  "flistxattr", "statx"};
    std::vector<Row> rows;
    for (const Temporary kind : {Temporary::Unnamed, Temporary::Named}) {
        const std::string variant = kind == Temporary::Named ? "named, " : "unnamed, ";
        const std::size_t namedAt = c.positionOf(kind, "", 1, "\".tilegrid-");
        const std::size_t renamedAt = c.positionOf(kind, "renameat");
        const auto stop = [&](const std::string& call, std::size_t when, int signal) {
            const std::size_t at = c.positionOf(kind, call, when);
            const std::string injection = call + ":signal=" + std::to_string(signal) + ":when=" + std::to_string(when);
            rows.emplace_back(variant + injection, Before::Old, traced("/dev/null", call, kind, {injection}, true),
                              Stops{signal, at > renamedAt, at > namedAt && at <= renamedAt});
        };
        for (const std::string call : calls) {
            if (kind == Temporary::Named && call == "readlinkat") continue;
            for (const std::string& when :
                 occurrences(call == "write" ? Which::Stops : Which::Every, c.count(kind, call))) {
                stop(call, std::stoul(when), SIGKILL);
            }
        }
        for (const int signal : {SIGINT, SIGTERM}) stop("write", c.count(kind, "write") / 2, signal);
    }
    // The removal of the temporary file after a failed rename, stopped: the
    // temporary file stays, the old scene too.
    rows.push_back(Row("named, unlinkat after a failed rename, SIGKILL", Before::Old,
                       traced("/dev/null", "renameat,unlinkat", Temporary::Named,
                              {"renameat:error=EIO", "unlinkat:signal=KILL:when=1"}, true),
                       Stops{SIGKILL, false, true}));
    check(rows);
}

// A new scene in another folder than the working one, stopped at each of
// its writes, leaves no scene and at most its temporary file, hidden beside
// it, on every build.
TEST_F(FaultTest, NewSceneStoppedLeavesAtMostItsHiddenFile) {
    std::string whyNot;
    if (!canTrace(whyNot)) GTEST_SKIP() << whyNot;
    ASSERT_EQ(mkdir(folder.pathOf("sub").c_str(), 0755), 0);
    folder.writeFile("sub/cell.cry", Crystal);
    std::vector<Row> rows;
    for (const char* when : {"1", "2", "40"}) {
        const std::string injection = std::string("write:signal=KILL:when=") + when;
        rows.push_back(Row("sub/cell.cry, " + injection, Before::None,
                           traced("/dev/null", "write", Temporary::Named, {injection}, true),
                           Stops{SIGKILL, false, true})
                           .converting({"sub/cell.cry", "3", "2"}));
    }
    check(rows);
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
    RunSettings settings = traced("/dev/null", "readlinkat", Temporary::Unnamed, {"readlinkat:error=EIO:when=1"});
    if (geteuid() == 0) {
        ASSERT_EQ(std::system((here + "chown -R 65534:65534 real victim").c_str()), 0);
        settings.of(copyForEveryone()).asUser(65534, 65534);
    }
    check({Row("readlinkat 1 EIO on link/", Before::None, settings, Expect::OpenFailed)
               .converting({"link/" + rest + "/cell.cry", "3", "2"})});
}

// The console may take nothing, on every build; a file-size limit fails the
// write that meets it like a full disk. Neither needs a tracer. A build that
// writes an existing file in place meets the limits in WrittenInPlace's rows.
TEST_F(FaultTest, LimitsAndConsoles) {
    std::vector<Row> rows;
    const std::pair<Console, const char*> consoles[] = {
        {Console::Closed, "closed"}, {Console::Broken, "broken"}, {Console::Full, "full"}};
    for (const auto& [console, name] : consoles) {
        rows.emplace_back(std::string("standard output ") + name, Before::Old, RunSettings().withConsole(console),
                          Expect::Console);
    }
    const std::string scene = clean().scene;
    const std::uint64_t line = scene.find('\n') + 1;
    if (std::string whyNot; replacesWhole(whyNot)) {
        for (const std::uint64_t limit : {std::uint64_t{0}, line, scene.size() - 1, std::uint64_t{scene.size()}}) {
            rows.emplace_back("file-size limit " + std::to_string(limit), Before::Old,
                              RunSettings().withFileSizeLimit(limit),
                              limit == scene.size() ? Expect::Same : Expect::WriteFailed);
        }
    }
    check(rows);
}

// A scene file with a second name is written in place: a failed truncation
// leaves it as it was, a failed write what was written.
TEST_F(FaultTest, WrittenInPlace) {
    const std::string scene = clean().scene;
    const std::uint64_t line = scene.find('\n') + 1;
    std::vector<Row> rows;
    for (const std::uint64_t limit : {std::uint64_t{0}, line, scene.size() - 1, std::uint64_t{scene.size()}}) {
        rows.push_back(Row("in place, file-size limit " + std::to_string(limit), Before::InPlace,
                           RunSettings().withFileSizeLimit(limit),
                           limit == scene.size() ? Expect::Same : Finishes{{{Line::CannotWriteScene}}, limit}));
    }
    if (std::string whyNot; canTrace(whyNot)) {
        rows.emplace_back("in place, ftruncate 1 EIO", Before::InPlace,
                          traced("/dev/null", "ftruncate", Temporary::Unnamed, {"ftruncate:error=EIO:when=1"}),
                          Expect::Promise);
        for (Row& row : failing("write", Which::Scene, {"ENOSPC"}, Expect::WriteFailed, Before::InPlace)) {
            row.what = "in place, " + row.what;
            rows.push_back(std::move(row));
        }
    }
    check(rows);
}

// The crystal file named like its scene is replaced by the scene only once
// the scene is whole: a failed write leaves the crystal as it was.
TEST_F(FaultTest, CrystalFileNamedLikeItsScene) {
    if (std::string whyNot; !replacesWhole(whyNot)) GTEST_SKIP() << whyNot;
    const std::string scene = clean().scene;
    std::vector<Row> rows;
    for (const std::uint64_t limit :
         {std::uint64_t{0}, std::uint64_t{100}, scene.size() - 1, std::uint64_t{scene.size()}}) {
        rows.emplace_back("crystal cell.pov, file-size limit " + std::to_string(limit), Before::Crystal,
                          RunSettings().withFileSizeLimit(limit),
                          limit == scene.size() ? Expect::Same : Expect::WriteFailed);
    }
    if (std::string whyNot; canTrace(whyNot)) {
        const std::string failed =
            "write:error=ENOSPC:when=" + std::to_string(clean().count(Temporary::Unnamed, "write") / 2);
        rows.emplace_back("crystal cell.pov, " + failed, Before::Crystal,
                          traced("/dev/null", "write", Temporary::Unnamed, {failed}), Expect::WriteFailed);
    }
    check(rows);
}

// Two runs that write the same scene at once (cell.cry and cell.xyz side by
// side, as a batch script might): the scene is always exactly one of the
// two, both report it, and nothing is left beside it. The rounds start in
// turn with an old scene, with an old one that has a second name, which
// both runs write in place, and without a scene file.
TEST_F(FaultTest, TwoRunsAtOnce) {
    std::string whyNot;
    if (!runsDirectly(whyNot)) GTEST_SKIP() << whyNot;
    const Before befores[] = {Before::None, Before::Old, Before::InPlace};
    std::vector<Row> rows;
    for (int round = 1; round <= 50; ++round) {
        rows.push_back(Row("round " + std::to_string(round), befores[round % 3], RunSettings(), Expect::Same)
                           .alongside(OtherConversion));
    }
    int first = 0, second = 0;
    for (const Outcome& outcome : check(rows)) {
        first += outcome.scene == clean().scene;
        second += outcome.scene == clean().other;
    }
    std::printf("two at once: cell.cry's scene %d times, cell.xyz's %d times\n", first, second);
}

// A reader's lock on a scene that two runs write in place at once: while it
// lasts neither run writes; one that goes within the runs' bound lets them
// take turns, one that outlasts it has both refused, the old scene as it
// was. Never a mix, never a run past its bound.
TEST_F(FaultTest, TwoRunsAtOnceBesideAReadersLock) {
    std::string whyNot;
    if (!runsDirectly(whyNot)) GTEST_SKIP() << whyNot;
    const int past = static_cast<int>(platform::WriterTurnMs) + 2000;
    check({Row("a reader's lock for 300 ms", Before::InPlace, RunSettings(), Expect::Same)
               .alongside(OtherConversion)
               .whileAReaderLocksFor(300),
           Row("a reader's lock past the bound", Before::InPlace, RunSettings(), Expect::OpenFailed)
               .alongside(OtherConversion)
               .whileAReaderLocksFor(past)});
}

}  // namespace
}  // namespace tilegrid::testing
