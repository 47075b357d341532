/*
 * Starts the program under test as a child process in a scratch folder and collects what it
 * writes. ScratchFolder::run builds the command from the tool words, the launcher line split by
 * commandWords, the program and the test's words. It then either hands that command to
 * runOnTerminal, or forks with two pipes and rewires the child's descriptors as RunSettings say
 * before exec. The parent reads both pipes with drain until each ends and only then reaps the
 * child, so the output is complete before the status is taken. ScratchFolder's destructor removes
 * its folder through descriptors.
 */
#include "tests/program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#ifndef TILEGRID_DEFAULT_PROGRAM
#error "TILEGRID_DEFAULT_PROGRAM names the program the tests run by default"
#endif

namespace tilegrid::testing {
namespace {

// A variable that is set but empty counts as unset: TMPDIR="" gives "/tmp".
std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}


// Removes everything in the folder `fd` (which it closes), a name at a time
// through descriptors, so that folders deeper than the system's path limit
// go too; a folder that its test left unreadable is opened to its owner
// first.
void removeContents(int fd) {
    // Once fdopendir succeeds it owns fd, and closedir at the end closes it; on failure fd is
    // closed here instead.
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return;
    }
    // All names are gathered before any is removed, so readdir never walks a folder while it
    // changes.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat info {};
        // With AT_SYMLINK_NOFOLLOW, a link to a folder counts as a file and only the link is
        // unlinked; O_NOFOLLOW keeps the descent itself from following one.
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            // Failures here are ignored; the folder's own unlinkat then fails, and the removal
            // goes on with the next name.
            fchmodat(fd, name.c_str(), 0700, 0);
            const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) removeContents(inner);
            unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(fd, name.c_str(), 0);
        }
    }
    closedir(folder);
}

// Reads both pipes to their ends at once, so that neither can fill up and
// stall the child.
void drain(int outFd, int errFd, ProgramRun& run) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* targets[2] = {&run.output, &run.errors};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe that has ended keeps fd -1, which poll skips and this line passes over.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// The status and the signal of the child `child` once it has ended.
void reap(pid_t child, ProgramRun& run) {
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // An exit(3) gives status 3 and signal 0; a run ended by signal 9 gives status -1 and signal
    // 9.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

// Runs `argv` in `folder` with a terminal of its own as its standard
// input, output and error.
ProgramRun runOnTerminal(std::vector<char*>& argv, const std::string& folder) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 4000;
    int terminal = -1;
    // The child gets the terminal's other side as its descriptors 0, 1 and 2; `terminal` is the
    // parent's side, so both streams reach one output.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) {
        termios settings;
        // Raw mode also turns off output processing, so an LF the program writes is not turned
        // into CR LF on its way to the parent.
        tcgetattr(STDIN_FILENO, &settings);
        cfmakeraw(&settings);
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        // Exit 126 marks a failure to set up and 127 a failure to exec, as a shell uses them.
        if (chdir(folder.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ProgramRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;  // EIO once no process holds the terminal any more
        }
    }
    close(terminal);
    reap(child, run);
    return run;
}

}  // namespace

// TILEGRID_PROGRAM wins, then the Windows build's tilegrid.exe, then the built-in default;
// `windows` outlives the call, so its c_str() stays valid.
std::string programUnderTest() {
    const std::string windows = windowsHelper("tilegrid");
    return environmentOr("TILEGRID_PROGRAM", windows.empty() ? TILEGRID_DEFAULT_PROGRAM : windows.c_str());
}

// With TILEGRID_WINDOWS_BUILD=/b and the name "tilegrid", this gives "/b/tilegrid.exe".
std::string windowsHelper(const std::string& name) {
    const std::string folder = environmentOr("TILEGRID_WINDOWS_BUILD", "");
    return folder.empty() ? "" : folder + "/" + name + ".exe";
}

std::string bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string sourceFile(const std::string& name) { return bytesOf(std::string(TILEGRID_SOURCE_FOLDER) + "/" + name); }

std::string findOnPath(const std::string& name) {
    const std::string path = environmentOr("PATH", "/usr/bin:/bin");
    // Using <= also tries the empty entry after a final colon. For "/a:/b" it tries "/a/name" and
    // then "/b/name"; start becomes 6, past size 5, and the loop ends.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

bool testingWindowsProgram() {
    const std::string program = programUnderTest();
    // The suffix match is exact and case-sensitive: "x.EXE" does not count.
    return program.size() >= 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = environmentOr("TMPDIR", "/tmp") + "/tilegrid-test-XXXXXX";
    // mkdtemp fills in the X's in place, which is why it gets the writable buffer of `pattern`.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The folder is first opened to its owner, so a test that took away its own rights on the
    // folder cannot block the removal.
    chmod(path_.c_str(), 0700);
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) removeContents(fd);
    rmdir(path_.c_str());
}

void ScratchFolder::writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream file(pathOf(name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened leaves the stream failed, and the flush reports it.
    if (!file.flush()) throw std::runtime_error("cannot write " + pathOf(name));
}

std::string ScratchFolder::readFile(const std::string& name) const {
    std::ifstream file(pathOf(name), std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + pathOf(name));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool ScratchFolder::exists(const std::string& name) const {
    struct stat info;
    // lstat counts a dangling symbolic link as present.
    return lstat(pathOf(name).c_str(), &info) == 0;
}

std::vector<std::string> ScratchFolder::names(const std::string& name) const {
    DIR* folder = opendir(name.empty() ? path_.c_str() : pathOf(name).c_str());
    if (folder == nullptr) throw std::runtime_error("cannot list " + pathOf(name));
    std::vector<std::string> found;
    while (const dirent* entry = readdir(folder)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") found.push_back(entryName);
    }
    closedir(folder);
    // The names are sorted so that tests do not depend on the order readdir gives.
    std::sort(found.begin(), found.end());
    return found;
}

ProgramRun ScratchFolder::run(const std::vector<std::string>& words, const RunSettings& settings) const {
    // The order is tool, launcher, program, words: tool {"strace"} with TILEGRID_LAUNCHER="wine"
    // runs "strace wine <program> <words>".
    std::vector<std::string> command = settings.tool;
    for (std::string& word : commandWords(environmentOr("TILEGRID_LAUNCHER", ""))) {
        command.push_back(std::move(word));
    }
    command.push_back(settings.program.empty() ? programUnderTest() : settings.program);
    command.insert(command.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // argv points into the strings of `command`, which live until this call returns, past the exec
    // or the whole terminal run.
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (settings.console == Console::Terminal) return runOnTerminal(argv, path_);

    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    if (settings.console == Console::Broken) {
        // With its only reading end closed before the child exists, every
        // write to the pipe fails.
        close(outPipe[0]);
        // A /dev/null descriptor takes the read end's place, so drain still has a valid
        // descriptor, and that descriptor ends at once.
        outPipe[0] = open("/dev/null", O_RDONLY);
    }
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // With the input closed, descriptor 0 names nothing; otherwise reads from it find the end
        // at once.
        if (settings.closedInput) {
            close(0);
        } else {
            int nullFd = open("/dev/null", O_RDONLY);
            dup2(nullFd, 0);
        }
        dup2(errPipe[1], 2);
        if (settings.console == Console::Closed) {
            close(1);
        } else if (settings.console == Console::Full) {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) != 1) _exit(126);
        } else {
            dup2(outPipe[1], 1);
        }
        // The pipe ends are closed only after the dup2 calls, so the program holds the pipes only
        // as its descriptors 1 and 2.
        close(outPipe[1]);
        close(errPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        // The order matters: once setuid has dropped root, setgroups and setgid would be refused.
        if (settings.otherUser &&
            (setgroups(0, nullptr) != 0 || setgid(settings.group) != 0 || setuid(settings.user) != 0)) {
            _exit(126);
        }
        if (chdir(path_.c_str()) != 0) _exit(126);
        if (settings.fileSizeLimit) {
            const rlimit limit{*settings.fileSizeLimit, *settings.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            // Exec keeps an ignored signal ignored and keeps the blocked mask, so both are set
            // here for the program to start with.
            signal(SIGXFSZ, settings.fileSizeSignalIgnored ? SIG_IGN : SIG_DFL);
            sigset_t signals;
            sigemptyset(&signals);
            sigaddset(&signals, SIGXFSZ);
            sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops its write ends; otherwise drain would never see either pipe end.
    close(outPipe[1]);
    close(errPipe[1]);
    ProgramRun run;
    // Draining before reaping keeps a child that fills a pipe from stalling while the parent waits
    // on it.
    drain(outPipe[0], errPipe[0], run);
    reap(child, run);
    return run;
}

std::vector<std::string> commandWords(const std::string& line) {
    const auto refuse = [&line](const char* what) {
        throw std::invalid_argument(std::string(what) + " in the command line \"" + line + "\"");
    };
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;  // a quoted byte or a pair of quotes makes a word, even an empty one
    const auto oneOf = [](char byte, std::string_view bytes) { return bytes.find(byte) != std::string_view::npos; };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char byte = line[i];
        // The pair is dropped whole and splits no word: "a\\\nb" gives {"ab"}.
        if (byte == '\\' && i + 1 < line.size() && line[i + 1] == '\n') {
            ++i;
        } else if (byte == ' ' || byte == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else if (byte == '#' && !inWord) {
            const std::size_t end = line.find('\n', i);
            if (end == std::string::npos) break;
            // The outer ++i then meets that line feed, which the next branch refuses.
            i = end - 1;  // the line feed after the comment is met next
        } else if (oneOf(byte, "\n|&;<>()")) {
            refuse("a line feed or an operator");
        } else if (byte == '\\') {
            if (++i == line.size()) refuse("a backslash at the end");
            word += line[i];
            inWord = true;
        } else if (byte == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string::npos) refuse("an unclosed single quote");
            // Two adjacent quotes still set inWord, so "a '' b" gives {"a", "", "b"}.
            word.append(line, i + 1, close - i - 1);
            i = close;
            inWord = true;
        } else if (byte == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Before any other byte, the backslash stays: "a\b" in double quotes gives a\b; a
                // backslash before a line feed drops both.
                if (line[i] == '\\' && i + 1 < line.size() && oneOf(line[i + 1], "$`\"\\\n")) {
                    if (line[++i] != '\n') word += line[i];
                } else {
                    word += line[i];
                }
            }
            // On success, i rests on the closing quote, and the outer ++i moves past it.
            if (i == line.size()) refuse("an unclosed double quote");
            inWord = true;
        } else {
            word += byte;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string consoleLines(const std::vector<std::string>& lines) {
    std::string bytes;
    // {"a", "b"} gives "a\r\nb\r\n"; no words give "".
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

bool onlyCrLfLineEnds(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return false;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    }
    // "a\r\n" passes, while "a\n", "a\r\nb" and "" fail, the last two since the bytes must end
    // with CR LF.
    return bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0;
}

}  // namespace tilegrid::testing
