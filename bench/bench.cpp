// The speed and memory benchmark: generates its crystal files, runs tilegrid
// and the floor program (tilegrid_bench_floor, which writes the same bytes
// with one write(2) per line) alternately, and prints the median times, their
// ratio, lines per second and the peak resident memory of each.
//
//   tilegrid_bench --program PATH --floor PATH --work FOLDER [--rounds N]
//                  [--baseline PATH] [--checks] [--instructions] [--only W2]
//
// --instructions counts instructions with callgrind instead of timing: W1,
// W3 and W5, tilegrid and the floor, and per number read and formatted.
//
// --only limits the table to one workload (W1 to W5); "--only none --checks"
// runs the checks alone. --baseline names another build of tilegrid (an
// older one, say), which is timed in the same rounds, in turn with the other
// two, and must write the same scenes.
//
// --checks adds the counts that do not need timing: write calls per run
// (with strace), peak memory at 100 by 100 against 1000 by 1000 copies, and a
// crystal whose symbol word is 256 MiB long against a small one.
//
// Peak memory is read from the process itself (VmHWM in /proc/PID/status,
// taken while the process is held at its exit under ptrace), not from the
// ru_maxrss of wait4: that one keeps the peak from before exec, which for a
// spawned child is the memory of the process that spawned it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "tilegrid_bench: %s\n", message.c_str());
    std::exit(1);
}

struct Options {
    std::string program;
    std::string floor;
    std::string work;
    std::string baseline;
    int rounds = 7;
    bool checks = false;
    bool instructions = false;
    std::string only;
};

// ---------------------------------------------------------------- workloads

// How the coordinates of a generated crystal are written.
enum class Numbers {
    Short,  // three decimals from -10 to 10: "-3.417"
    // As real files hold them: from one to six decimals, and one number in
    // five of another shape (an exponent, many digits, a plus sign, a
    // leading or trailing point, -0).
    Mixed,
    Long,  // 17 significant digits from 1e-12 to 1e13, either sign: "-4.2918736059371927e-07"
};

struct Workload {
    std::string name;
    std::string title;
    int atoms;
    int xRepeat;
    int yRepeat;
    // Runs per round: a start-up takes about a millisecond, too little for
    // one run to be timed apart from the noise.
    int repeats;
    // What dominates the reading: the shape of the numbers.
    Numbers numbers = Numbers::Short;
};

const char* const Symbols[] = {"Si", "Ho", "O", "H", "Fe", "Si", "Ho", "Er"};

// Coordinates from a fixed generator, so that every run of the benchmark
// converts the same files.
void writeCrystal(const std::string& path, int atoms, Numbers numbers = Numbers::Short) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) die("cannot create " + path);
    std::uint64_t state = 88172645463325252u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto coordinate = [&](std::FILE* out) {
        if (numbers == Numbers::Short) {
            std::fprintf(out, "%.3f", static_cast<double>(next() % 20000) / 1000.0 - 10.0);
            return;
        }
        if (numbers == Numbers::Long) {
            const double mantissa = static_cast<double>(next() % 2000000000) / 1e8 - 10.0;
            std::fprintf(out, "%.16e", mantissa * std::pow(10.0, static_cast<int>(next() % 25) - 12));
            return;
        }
        const double plain = static_cast<double>(next() % 20000000) / 1e6 - 10.0;
        if (next() % 5 != 0) {
            std::fprintf(out, "%.*f", static_cast<int>(next() % 6) + 1, plain);
        } else {
            // clang-format off
            switch (next() % 6) {
            case 0: std::fprintf(out, "%.4e", plain); break;
            case 1: std::fprintf(out, "%.15f", plain); break;
            case 2: std::fprintf(out, "+%.3f", std::fabs(plain)); break;
            case 3: std::fprintf(out, plain < 0 ? "-.%04d" : ".%04d", static_cast<int>(next() % 10000)); break;
            case 4: std::fprintf(out, "%d.", static_cast<int>(plain)); break;
            default: std::fputs("-0", out); break;
            }
            // clang-format on
        }
    };
    std::fprintf(file, "%d\n", atoms);
    for (int j = 0; j < atoms; ++j) {
        for (int i = 0; i < 3; ++i) {
            coordinate(file);
            std::fputc(' ', file);
        }
        std::fprintf(file, "%s\n", Symbols[j % 8]);
    }
    std::fprintf(file, "3.840 6.652\n");
    std::fclose(file);
}

// One atom whose symbol word is `wordBytes` long: "Si" and then x's.
void writeLongWordCrystal(const std::string& path, std::size_t wordBytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) die("cannot create " + path);
    std::fputs("1\n1.5 2 0.25 Si", file);
    std::vector<char> chunk(1 << 20, 'x');
    for (std::size_t left = wordBytes - 2; left > 0;) {
        const std::size_t part = std::min(left, chunk.size());
        std::fwrite(chunk.data(), 1, part, file);
        left -= part;
    }
    std::fputs("\n5.43 7.2\n", file);
    std::fclose(file);
}

// ---------------------------------------------------------------- processes

struct RunResult {
    double seconds = 0.0;
    int status = -1;
};

// Runs `words` in `folder` with standard output on `output` (or /dev/null)
// and no standard input; the time is from the spawn to the end of the wait.
RunResult runTimed(const std::vector<std::string>& words, const std::string& folder,
                   const std::string& output = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot run " + words[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) die("wait failed");
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);

    RunResult result;
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

long highWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The peak resident memory of one run, in KiB, read while the process is
// held at its exit; also ru_maxrss from wait4, to show how far that is off.
struct Memory {
    long peakKiB = -1;
    long maxrssKiB = -1;
};

Memory measureMemory(const std::vector<std::string>& words, const std::string& folder) {
    const pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Memory memory;
    int status = 0;
    rusage usage{};
    // Stopped once after exec; from then on, only the exit stop matters.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFSTOPPED(status)) die("cannot trace " + words[0]);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        if (wait4(pid, &status, 0, &usage) != pid) die("wait failed");
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            memory.peakKiB = highWaterKiB(pid);
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            continue;
        }
        const int signal = WIFSTOPPED(status) ? WSTOPSIG(status) : 0;
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    memory.maxrssKiB = usage.ru_maxrss;
    return memory;
}

// ---------------------------------------------------------------- files

std::string readWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (fa.gcount() == 0) return true;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
    }
}

long countLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    long lines = 0;
    for (;;) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = file.gcount();
        if (got == 0) return lines;
        lines += std::count(buffer.data(), buffer.data() + got, '\n');
    }
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

// ---------------------------------------------------------------- statistics

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// ---------------------------------------------------------------- timing

// The median of one program's times and of its ratios to the floor's, with
// the smallest and largest ratio of the rounds.
struct Timing {
    double seconds = 0.0;
    double ratio = 0.0;
    double lowestRatio = 0.0;
    double highestRatio = 0.0;
    Memory memory;
};

struct Row {
    Workload workload;
    long lines = 0;
    Timing program;
    Timing baseline;  // when there is one
    double floorSeconds = 0.0;
    Memory floorMemory;
};

Timing summarize(const std::vector<double>& times, const std::vector<double>& floorTimes) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < times.size(); ++i) ratios.push_back(times[i] / floorTimes[i]);
    Timing timing;
    timing.seconds = median(times);
    timing.ratio = median(ratios);
    timing.lowestRatio = *std::min_element(ratios.begin(), ratios.end());
    timing.highestRatio = *std::max_element(ratios.begin(), ratios.end());
    return timing;
}

Row measureWorkload(const Options& options, const Workload& workload) {
    const std::string crystal = workload.name + ".cry";
    const std::string scene = options.work + "/" + workload.name + ".pov";
    const std::string reference = options.work + "/" + workload.name + ".reference.pov";
    const std::string floorScene = options.work + "/" + workload.name + ".floor.pov";
    writeCrystal(options.work + "/" + crystal, workload.atoms, workload.numbers);

    const std::vector<std::string> arguments{crystal, std::to_string(workload.xRepeat),
                                             std::to_string(workload.yRepeat)};
    std::vector<std::string> programWords{options.program};
    programWords.insert(programWords.end(), arguments.begin(), arguments.end());
    std::vector<std::string> baselineWords{options.baseline};
    baselineWords.insert(baselineWords.end(), arguments.begin(), arguments.end());
    const std::string consoleLine = "Done!! POVRay file is " + workload.name + ".pov";
    const std::vector<std::string> floorWords{options.floor, reference, floorScene, consoleLine};

    // The reference scene, written once by tilegrid itself.
    removeFile(scene);
    if (runTimed(programWords, options.work).status != 0) die("tilegrid failed on " + crystal);
    if (std::rename(scene.c_str(), reference.c_str()) != 0) die("cannot keep the reference scene");

    // The contenders of a round: tilegrid, the floor and the baseline if any.
    // Both builds of tilegrid write the same scene file; each run's scene is
    // compared with the reference before the next one replaces it.
    struct Contender {
        const char* name;
        const std::vector<std::string>* words;
        const std::string* output;
        std::vector<double> times;
    };
    std::vector<Contender> contenders{{"tilegrid", &programWords, &scene, {}},
                                      {"the floor", &floorWords, &floorScene, {}}};
    if (!options.baseline.empty()) contenders.push_back({"the baseline", &baselineWords, &scene, {}});

    Row row;
    row.workload = workload;
    row.lines = countLines(reference);
    const std::size_t count = contenders.size();
    for (int round = 0; round < options.rounds; ++round) {
        // Each round starts with another contender, so that none always
        // meets a freshly written file cache or a CPU just woken up.
        for (std::size_t turn = 0; turn < count; ++turn) {
            Contender& contender = contenders[(static_cast<std::size_t>(round) + turn) % count];
            double total = 0.0;
            for (int r = 0; r < workload.repeats; ++r) {
                removeFile(*contender.output);
                const RunResult result = runTimed(*contender.words, options.work);
                if (result.status != 0) die(std::string(contender.name) + " failed");
                total += result.seconds;
            }
            if (!sameFiles(*contender.output, reference)) {
                die(std::string(contender.name) + " wrote a different scene for " + workload.name);
            }
            contender.times.push_back(total / workload.repeats);
        }
    }

    row.program = summarize(contenders[0].times, contenders[1].times);
    row.floorSeconds = median(contenders[1].times);
    row.program.memory = measureMemory(programWords, options.work);
    row.floorMemory = measureMemory(floorWords, options.work);
    if (count == 3) {
        row.baseline = summarize(contenders[2].times, contenders[1].times);
        row.baseline.memory = measureMemory(baselineWords, options.work);
    }
    removeFile(scene);
    removeFile(floorScene);
    removeFile(reference);
    return row;
}

std::string formatTime(double seconds) {
    char text[32];
    if (seconds < 0.1) {
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    }
    return text;
}

std::string formatRatio(const Timing& timing) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", timing.ratio, timing.lowestRatio, timing.highestRatio);
    return text;
}

void printTable(const std::vector<Row>& rows, const Options& options) {
    const bool baseline = !options.baseline.empty();
    std::printf(
        "\nMedians of %d rounds, each of %s in turn, starting with another one\n"
        "every round. Ratio: the median of the rounds' ratios to the floor, then the lowest and the\n"
        "highest. Peak memory: VmHWM of the process at its exit, KiB.\n\n",
        options.rounds, baseline ? "tilegrid, the floor and the baseline" : "tilegrid and the floor");
    std::printf("%-30s %9s %12s %12s %20s %12s %9s %9s", "workload", "lines", "tilegrid", "floor", "ratio", "lines/s",
                "RSS tg", "RSS floor");
    if (baseline) std::printf(" %12s %20s", "baseline", "baseline ratio");
    std::printf("\n");
    for (const Row& row : rows) {
        std::printf("%-30s %9ld %12s %12s %20s %12.0f %9ld %9ld", row.workload.title.c_str(), row.lines,
                    formatTime(row.program.seconds).c_str(), formatTime(row.floorSeconds).c_str(),
                    formatRatio(row.program).c_str(), row.lines / row.program.seconds, row.program.memory.peakKiB,
                    row.floorMemory.peakKiB);
        if (baseline) {
            std::printf(" %12s %20s", formatTime(row.baseline.seconds).c_str(), formatRatio(row.baseline).c_str());
        }
        std::printf("\n");
    }
    std::printf("\nTargets:\n");
    for (const Row& row : rows) {
        std::string name = row.workload.name;
        name[0] = 'W';
        const double target = name == "W4" ? 1.50 : (name == "W2" ? 1.10 : 1.05);
        std::printf("  %s ratio %.3f <= %.2f: %s\n", name.c_str(), row.program.ratio, target,
                    row.program.ratio <= target ? "met" : "MISSED");
    }
    long peak = 0;
    for (const Row& row : rows) peak = std::max(peak, row.program.memory.peakKiB);
    std::printf("  tilegrid peak memory %ld KiB <= 4096 KiB: %s\n", peak, peak <= 4096 ? "met" : "MISSED");
}

// ---------------------------------------------------------------- instructions
//
// Instructions, counted by callgrind, do not vary with the machine's load as
// times do: the same binary on the same input counts the same every run, so a
// change of a few per cent shows. Reading and formatting are the inclusive
// counts of readRealInPlace and formatFloat (with everything they call),
// divided by the numbers each handles.

struct InstructionRow {
    Workload workload;
    long numbers = 0;  // read: three per atom and the two periods
    long long program = 0;
    long long floor = 0;
    long long reading = 0;
    long long formatting = 0;
};

// Runs `words` under callgrind; the total, and the inclusive count of each
// function named in `functions` (0 where the function never ran).
std::vector<long long> callgrind(const std::vector<std::string>& words, const std::string& folder,
                                 const std::vector<std::string>& functions) {
    const std::string profile = folder + "/callgrind.out";
    const std::string annotated = folder + "/callgrind.txt";
    std::vector<std::string> counted{"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                                     "--log-file=" + folder + "/callgrind.log"};
    if (access(counted[0].c_str(), X_OK) != 0) die("--instructions needs valgrind");
    counted.insert(counted.end(), words.begin(), words.end());
    if (runTimed(counted, folder).status != 0) die("callgrind failed on " + words[0]);
    if (runTimed({"/usr/bin/callgrind_annotate", "--inclusive=yes", "--threshold=100", profile}, folder, annotated)
            .status != 0) {
        die("callgrind_annotate failed");
    }
    // "7,705,699 (100.0%)  PROGRAM TOTALS" and "2,732,939 (35.47%)  file:function [binary]".
    auto count = [](const std::string& line) {
        std::string digits;
        for (char c : line) {
            if (c == ',') continue;
            if (c < '0' || c > '9') break;
            digits += c;
        }
        return digits.empty() ? 0LL : std::stoll(digits);
    };
    std::vector<long long> counts(functions.size() + 1, 0);
    std::istringstream text(readWhole(annotated));
    for (std::string line; std::getline(text, line);) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        line.erase(0, first);
        if (line.find("PROGRAM TOTALS") != std::string::npos) counts[0] = count(line);
        for (std::size_t i = 0; i < functions.size(); ++i) {
            if (counts[i + 1] == 0 && line.find(":" + functions[i] + "(") != std::string::npos) {
                counts[i + 1] = count(line);
            }
        }
    }
    for (const char* name : {"/callgrind.out", "/callgrind.txt", "/callgrind.log"}) removeFile(folder + name);
    if (counts[0] == 0) die("no totals from callgrind for " + words[0]);
    return counts;
}

InstructionRow countWorkload(const Options& options, const Workload& workload) {
    const std::string crystal = workload.name + ".cry";
    const std::string scene = options.work + "/" + workload.name + ".pov";
    const std::string reference = options.work + "/" + workload.name + ".reference.pov";
    writeCrystal(options.work + "/" + crystal, workload.atoms, workload.numbers);
    const std::vector<std::string> words{options.program, crystal, std::to_string(workload.xRepeat),
                                         std::to_string(workload.yRepeat)};
    removeFile(scene);
    if (runTimed(words, options.work).status != 0) die("tilegrid failed on " + crystal);
    if (std::rename(scene.c_str(), reference.c_str()) != 0) die("cannot keep the reference scene");

    InstructionRow row;
    row.workload = workload;
    row.numbers = 3L * workload.atoms + 2;
    const std::vector<long long> program =
        callgrind(words, options.work, {"tilegrid::readRealInPlace", "tilegrid::formatFloat"});
    if (!sameFiles(scene, reference)) die("tilegrid wrote another scene under callgrind");
    row.program = program[0];
    row.reading = program[1];
    row.formatting = program[2];
    row.floor = callgrind(
        {options.floor, reference, options.work + "/floor.pov", "Done!! POVRay file is " + workload.name + ".pov"},
        options.work, {})[0];
    for (const std::string& path : {scene, reference, options.work + "/floor.pov"}) removeFile(path);
    removeFile(options.work + "/" + crystal);
    return row;
}

void printInstructions(const std::vector<InstructionRow>& rows) {
    std::printf(
        "\nInstructions, counted by callgrind over a whole run. Reading and formatting: the\n"
        "inclusive counts of readRealInPlace and formatFloat, per number read (three per atom\n"
        "and two periods) and per number formatted (three per atom and three declared).\n\n");
    std::printf("%-30s %12s %12s %7s %12s %12s\n", "workload", "tilegrid", "floor", "ratio", "read/number",
                "format/number");
    for (const InstructionRow& row : rows) {
        const long formatted = row.numbers + 1;
        std::printf("%-30s %12lld %12lld %7.2f %12.1f %12.1f\n", row.workload.title.c_str(), row.program, row.floor,
                    static_cast<double>(row.program) / static_cast<double>(row.floor),
                    static_cast<double>(row.reading) / static_cast<double>(row.numbers),
                    static_cast<double>(row.formatting) / static_cast<double>(formatted));
    }
    // The goals: half the instructions of the program before this count was
    // added (W1 7.51, W3 7.89 and W5 9.55 million, from a build of that
    // program under this benchmark), and reading and formatting at most 70
    // instructions per number on W1's numbers.
    std::printf("\nTargets:\n");
    for (const InstructionRow& row : rows) {
        const long long most = row.workload.name == "w1"   ? 3'800'000
                               : row.workload.name == "w3" ? 4'000'000
                                                           : 4'774'579;
        std::printf("  %s %lld instructions <= %lld: %s\n", row.workload.title.substr(0, 2).c_str(), row.program, most,
                    row.program <= most ? "met" : "MISSED");
        if (row.workload.name != "w1") continue;
        const double reading = static_cast<double>(row.reading) / static_cast<double>(row.numbers);
        const double formatting = static_cast<double>(row.formatting) / static_cast<double>(row.numbers + 1);
        std::printf("  W1 reading %.1f per number <= 70: %s\n", reading, reading <= 70 ? "met" : "MISSED");
        std::printf("  W1 formatting %.1f per number <= 70: %s\n", formatting, formatting <= 70 ? "met" : "MISSED");
    }
}

// ---------------------------------------------------------------- checks

// The calls of each syscall, from "strace -c -f"; empty when strace cannot
// be run.
std::optional<std::vector<std::pair<std::string, long>>> countSyscalls(const std::vector<std::string>& words,
                                                                       const std::string& folder) {
    const std::string summary = folder + "/strace.txt";
    std::vector<std::string> traced{"/usr/bin/strace", "-c", "-f", "-o", summary};
    if (access(traced[0].c_str(), X_OK) != 0) return std::nullopt;
    traced.insert(traced.end(), words.begin(), words.end());
    if (runTimed(traced, folder).status != 0) return std::nullopt;
    std::vector<std::pair<std::string, long>> calls;
    std::istringstream text(readWhole(summary));
    std::string line;
    while (std::getline(text, line)) {
        // "% time  seconds  usecs/call  calls  errors  syscall"; errors may be
        // blank, so the name is the last field and the calls the fourth.
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(part);
        if (parts.size() < 5 || parts[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        if (parts.back() == "total") continue;
        calls.emplace_back(parts.back(), std::strtol(parts[3].c_str(), nullptr, 10));
    }
    removeFile(summary);
    return calls;
}

long callsOf(const std::vector<std::pair<std::string, long>>& calls, const std::string& name) {
    for (const auto& [syscall, count] : calls) {
        if (syscall == name) return count;
    }
    return 0;
}

bool runChecks(const Options& options) {
    bool allPassed = true;
    auto verdict = [&allPassed](bool passed) {
        allPassed = allPassed && passed;
        return passed ? "ok" : "FAILED";
    };
    const std::string& work = options.work;
    std::printf("\nChecks\n");

    // One write per line: the scene's lines and the console's one line.
    writeCrystal(work + "/check.cry", 5000);
    struct Case {
        const char* x;
        const char* y;
    };
    for (const Case& c : {Case{"1", "1"}, Case{"100", "100"}, Case{"0", "3"}}) {
        const std::vector<std::string> words{options.program, "check.cry", c.x, c.y};
        const auto calls = countSyscalls(words, work);
        if (!calls) {
            std::printf("  write calls: strace not available, not counted\n");
            break;
        }
        const long lines = countLines(work + "/check.pov");
        const long writes = callsOf(*calls, "write");
        long total = 0;
        for (const auto& entry : *calls) total += entry.second;
        std::printf(
            "  write calls, 5000 atoms %s by %s: %ld writes for %ld scene lines + 1 console line "
            "(%ld syscalls in all, %ld of them not write): %s\n",
            c.x, c.y, writes, lines, total, total - writes, verdict(writes == lines + 1));
    }
    removeFile(work + "/check.pov");

    // Flat memory whatever the number of copies.
    writeCrystal(work + "/tiles.cry", 8);
    const Memory small = measureMemory({options.program, "tiles.cry", "100", "100"}, work);
    const Memory large = measureMemory({options.program, "tiles.cry", "1000", "1000"}, work);
    std::printf("  peak memory, 8 atoms 100 by 100: %ld KiB; 1000 by 1000: %ld KiB: %s\n", small.peakKiB, large.peakKiB,
                verdict(large.peakKiB - small.peakKiB <= 64));
    std::printf(
        "    (ru_maxrss from wait4 for the same runs: %ld and %ld KiB; it also counts the\n"
        "     spawning process's memory from before exec, so it is not used above)\n",
        small.maxrssKiB, large.maxrssKiB);
    removeFile(work + "/tiles.pov");

    // A 256 MiB word is read in fixed memory.
    writeLongWordCrystal(work + "/longword.cry", std::size_t{256} << 20);
    writeLongWordCrystal(work + "/shortword.cry", 2);
    const Memory longWord = measureMemory({options.program, "longword.cry"}, work);
    const Memory shortWord = measureMemory({options.program, "shortword.cry"}, work);
    const bool sameScene = sameFiles(work + "/longword.pov", work + "/shortword.pov");
    std::printf("  peak memory, a 256 MiB symbol word: %ld KiB; a 2-byte word: %ld KiB; same scene: %s: %s\n",
                longWord.peakKiB, shortWord.peakKiB, sameScene ? "yes" : "no",
                verdict(sameScene && longWord.peakKiB - shortWord.peakKiB <= 64));
    for (const char* name :
         {"longword.cry", "shortword.cry", "longword.pov", "shortword.pov", "check.cry", "tiles.cry"}) {
        removeFile(work + "/" + name);
    }
    return allPassed;
}

// ---------------------------------------------------------------- main

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + word);
            return argv[++i];
        };
        if (word == "--program") {
            options.program = value();
        } else if (word == "--floor") {
            options.floor = value();
        } else if (word == "--work") {
            options.work = value();
        } else if (word == "--rounds") {
            options.rounds = std::max(1, std::atoi(value().c_str()));
        } else if (word == "--baseline") {
            options.baseline = value();
        } else if (word == "--checks") {
            options.checks = true;
        } else if (word == "--instructions") {
            options.instructions = true;
        } else if (word == "--only") {
            options.only = value();
        } else {
            die("unknown option " + word);
        }
    }
    if (options.program.empty() || options.floor.empty() || options.work.empty()) {
        die("usage: tilegrid_bench --program PATH --floor PATH --work FOLDER [--rounds N] [--baseline PATH] "
            "[--checks] [--instructions] [--only W2]");
    }
    char resolved[4096];
    for (std::string* path : {&options.program, &options.floor, &options.baseline}) {
        if (path->empty()) continue;
        if (realpath(path->c_str(), resolved) == nullptr) die("cannot find " + *path);
        *path = resolved;
    }
    mkdir(options.work.c_str(), 0755);
    if (realpath(options.work.c_str(), resolved) == nullptr) die("cannot use " + options.work);
    options.work = resolved;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const std::vector<Workload> workloads{
        {"w1", "W1 5000 atoms, 1 by 1", 5000, 1, 1, 1, Numbers::Mixed},
        {"w2", "W2 8 atoms, 1000 by 1000", 8, 1000, 1000, 1},
        {"w3", "W3 5000 atoms, 30 by 30", 5000, 30, 30, 1, Numbers::Mixed},
        {"w4", "W4 1 atom, 1 by 1 (start-up)", 1, 1, 1, 50},
        {"w5", "W5 5000 atoms, 1 by 1, long", 5000, 1, 1, 1, Numbers::Long},
    };
    std::vector<Row> rows;
    std::vector<InstructionRow> counted;
    for (const Workload& workload : workloads) {
        std::string upper = workload.name;
        upper[0] = 'W';
        if (!options.only.empty() && options.only != upper && options.only != workload.name) continue;
        if (options.instructions) {
            if (upper == "W2" || upper == "W4") continue;
            std::printf("counting %s...\n", workload.title.c_str());
            std::fflush(stdout);
            counted.push_back(countWorkload(options, workload));
            continue;
        }
        std::printf("measuring %s...\n", workload.title.c_str());
        std::fflush(stdout);
        rows.push_back(measureWorkload(options, workload));
        removeFile(options.work + "/" + workload.name + ".cry");
    }
    if (!rows.empty()) printTable(rows, options);
    if (!counted.empty()) printInstructions(counted);
    const bool checked = !options.checks || runChecks(options);
    return checked ? 0 : 1;
}
