// Runs the built program as a separate process in a temporary folder of its
// own, and captures what it prints. The program comes from TILEGRID_PROGRAM,
// or else from the Windows build folder that TILEGRID_WINDOWS_BUILD names
// (its tilegrid.exe, beside the Windows test helpers), or else is the
// build's own program; TILEGRID_LAUNCHER, when set, is a command line that
// the program is run under, such as an emulator and its options, or Wine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tilegrid::testing {

struct ProgramRun {
    std::string output;  // the bytes on standard output
    std::string errors;  // the bytes on standard error
    int status = -1;     // the exit status; -1 when the program did not exit
    int signal = 0;      // the signal that ended it, when one did
};

// Where the program's standard output goes.
enum class Console {
    Pipe,    // a pipe that the runner reads
    Closed,  // no descriptor at all, as a shell's >&- leaves it
    Broken,  // a pipe that nobody reads any more
    Full,    // /dev/full, where every write fails with ENOSPC
    // A terminal, wide and passing bytes as they come, so that nothing of a
    // line is wrapped or turned into other bytes; what it showed (standard
    // error too) is the run's output.
    Terminal,
};

// The path of the program under test.
std::string programUnderTest();

// True when the program under test is a Windows executable.
bool testingWindowsProgram();

// The path of the Windows test helper `name` (without ".exe") in the folder
// that TILEGRID_WINDOWS_BUILD names, or "" when it names none.
std::string windowsHelper(const std::string& name);

// The full path of `name` found on PATH, or "" when it is not there.
std::string findOnPath(const std::string& name);

// The bytes of the file at `path`; "" where there is none.
std::string bytesOf(const std::string& path);

// The bytes of the project's file `name` (say, "examples/si.cif").
std::string sourceFile(const std::string& name);

// How a run is started; by default, the program under test with no
// standard input and its output read through pipes. The setters chain:
// RunSettings().under(tracer).asUser(65534, 65534).
struct RunSettings {
    // Words that come before the program's launcher and the program (a
    // tracer, say).
    RunSettings& under(std::vector<std::string> words) {
        tool = std::move(words);
        return *this;
    }
    // Another program in place of the one under test, through the same
    // launcher.
    RunSettings& of(std::string other) {
        program = std::move(other);
        return *this;
    }
    // Standard input closed, as a shell's <&- leaves it.
    RunSettings& withInputClosed() {
        closedInput = true;
        return *this;
    }
    RunSettings& withConsole(Console how) {
        console = how;
        return *this;
    }
    // A file-size limit of `bytes`, set as a shell's ulimit sets it, with the
    // signal that the limit sends left at its default, or ignored when
    // `signalIgnored`: every write beyond the limit then fails, as on a full
    // disk, also for a program that does not ignore the signal itself (a
    // Windows program under Wine).
    RunSettings& withFileSizeLimit(std::uint64_t bytes, bool signalIgnored = false) {
        fileSizeLimit = bytes;
        fileSizeSignalIgnored = signalIgnored;
        return *this;
    }
    // As the user and group given, with no supplementary groups; needs root.
    // The program and the folder must be where that user can reach them.
    RunSettings& asUser(unsigned userId, unsigned groupId) {
        user = userId;
        group = groupId;
        otherUser = true;
        return *this;
    }

    std::vector<std::string> tool;
    std::string program;  // empty: the program under test
    bool closedInput = false;
    Console console = Console::Pipe;
    std::optional<std::uint64_t> fileSizeLimit;
    bool fileSizeSignalIgnored = false;
    bool otherUser = false;
    unsigned user = 0;
    unsigned group = 0;
};

// A temporary working folder, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

    void writeFile(const std::string& name, const std::string& bytes) const;
    std::string readFile(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in the folder `name` ("" for this one), sorted, without
    // "." and "..".
    std::vector<std::string> names(const std::string& name = "") const;

    // Runs the program with these command words, in this folder, with no
    // standard input, as `settings` say.
    ProgramRun run(const std::vector<std::string>& words, const RunSettings& settings = {}) const;

private:
    std::string path_;
};

// The words of a command line, split as a POSIX shell splits a simple
// command, without running one and without any expansion: blanks (space,
// tab) separate words; a single quote keeps every byte up to the next one;
// a double quote keeps every byte up to the next unquoted one, a backslash
// within it quoting only $ ` " \ and line feed; elsewhere a backslash
// quotes the next byte; a backslash before a line feed joins the lines; an
// unquoted # that begins a word starts a comment. Throws
// std::invalid_argument for an unclosed quote, a backslash at the end, and
// for what would make more than a simple command of it (an unquoted line
// feed, | & ; < > ( or )).
std::vector<std::string> commandWords(const std::string& line);

// The words as one string of console lines: each word followed by CR LF.
std::string consoleLines(const std::vector<std::string>& lines);

// Every CR is followed by LF, every LF preceded by CR, and the bytes end with
// a line end.
bool onlyCrLfLineEnds(const std::string& bytes);

}  // namespace tilegrid::testing
