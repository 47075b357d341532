// Converts random crystal files with this build's own program and with
// another build of it, and reports every file on which the two differ in the
// scene bytes, standard output, standard error or exit status. The other
// build is named and started as in the process tests, by TILEGRID_PROGRAM and
// TILEGRID_LAUNCHER; without them the program is checked against itself,
// which still shows whether it ends cleanly on every file.
#include "tests/cross/crystal_generator.h"
#include "tests/program_runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#ifndef TILEGRID_REFERENCE_PROGRAM
#error "TILEGRID_REFERENCE_PROGRAM names the program that the others are compared with"
#endif

namespace tilegrid::testing {
namespace {

// The reference program's name is joined into this text at compile time, since adjacent string
// literals concatenate. The numbers in parentheses are the defaults that Settings holds.
const char* const Usage =
    "usage: tilegrid_cross_check [--files N] [--seed S] [--first I] [--name NAME]\n"
    "Compares the program that TILEGRID_PROGRAM names, started through TILEGRID_LAUNCHER,\n"
    "with " TILEGRID_REFERENCE_PROGRAM
    " on N random crystal files (300), cases I to I+N-1\n"
    "of seed S (1 and 0). Exit status 0 when all are identical, 1 otherwise.\n";

// This name reaches the generator as the first command word, and convert writes the file under the
// same name, so the program is asked to read exactly the file that was written.
const std::string CrystalName = "crystal.cry";
// After each run, convert looks for a scene file of this name. Both whether it exists and what
// bytes it holds are compared.
const std::string SceneName = "crystal.pov";

struct Settings {
    std::uint64_t files = 300;
    std::uint64_t seed = 1;
    std::uint64_t first = 0;
    // When empty, the report lines are headed with the other program's path instead.
    std::string name;
};

// How a program dealt with one case.
struct Outcome {
    ProgramRun run;
    // This is kept apart from `scene` so that a missing scene file and an empty one count as
    // different outcomes.
    bool sceneWritten = false;
    std::string scene;
};

// The bytes as a C string literal, cut after `limit` bytes.
std::string quoted(const std::string& bytes, std::size_t limit = 200) {
    // Printable ASCII is copied as it is, and the usual control characters get their short
    // escapes. Every other byte becomes a hex escape: for example 0xE9 becomes \xe9. When the
    // bytes run past `limit`, "..." follows the closing quote.
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // clang-format off
        switch (byte) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\v': text += "\\v"; break;
        case '\f': text += "\\f"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (byte >= 32 && byte < 127) {
                text += static_cast<char>(byte);
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                text += escape;
            }
        }
        // clang-format on
    }
    text += "\"";
    if (bytes.size() > limit) text += "...";
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    // Each word is quoted on its own, so a word holding a blank still reads as one word.
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + quoted(word);
    return text;
}

// Where two byte strings part, with the line of each that holds that byte.
std::string firstDifference(const std::string& ours, const std::string& theirs) {
    // `at` stops at the first unequal byte, or at the end of the shorter string. Every byte before
    // it is equal in both strings, so the line start and line number worked out from `ours` hold
    // for `theirs` too.
    std::size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    std::size_t lineStart = ours.rfind('\n', at == 0 ? 0 : at - 1);
    lineStart = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < lineStart; ++i) line += ours[i] == '\n';
    const auto lineOf = [lineStart](const std::string& bytes) {
        // One string may end before the line that holds the difference, and then it shows as
        // (end).
        if (lineStart >= bytes.size()) return std::string("(end)");
        const std::size_t end = bytes.find('\n', lineStart);
        // The line is shown together with the newline that ends it, if there is one.
        return quoted(bytes.substr(lineStart, end == std::string::npos ? end : end - lineStart + 1));
    };
    return "byte " + std::to_string(at) + " of " + std::to_string(ours.size()) + " against " +
           std::to_string(theirs.size()) + ", line " + std::to_string(line) + ": " + lineOf(ours) + " against " +
           lineOf(theirs);
}

// The variables are set for the whole process and are overwritten on every call. The reference run
// and the other run can therefore come in either order, but each run must come after its own
// setenv calls.
Outcome convert(const CrystalCase& crystalCase, const std::string& program, const std::string& launcher) {
    // The process runner takes the program and its launcher from these.
    setenv("TILEGRID_PROGRAM", program.c_str(), 1);
    setenv("TILEGRID_LAUNCHER", launcher.c_str(), 1);
    ScratchFolder folder;
    folder.writeFile(CrystalName, crystalCase.crystal);
    Outcome outcome;
    outcome.run = folder.run(crystalCase.words);
    outcome.sceneWritten = folder.exists(SceneName);
    if (outcome.sceneWritten) outcome.scene = folder.readFile(SceneName);
    return outcome;
}

// Every way in which the other program's outcome differs from the
// reference's, and any sign that the reference itself went wrong (without
// which two programs that both crash would count as agreeing).
std::vector<std::string> differences(const Outcome& ours, const Outcome& theirs) {
    std::vector<std::string> found;
    // A reference status outside 0 to 4 is reported even when the other program ends the same way.
    if (ours.run.status < 0 || ours.run.status > 4) {
        found.push_back("the reference program ended with status " + std::to_string(ours.run.status));
    }
    // This is reported because the other build writing the same error text would otherwise pass as
    // agreement.
    if (!ours.run.errors.empty()) found.push_back("the reference program wrote to standard error");
    if (ours.run.status != theirs.run.status) {
        found.push_back("status " + std::to_string(ours.run.status) + " against " + std::to_string(theirs.run.status));
    }
    if (ours.run.output != theirs.run.output) {
        found.push_back("standard output, " + firstDifference(ours.run.output, theirs.run.output));
    }
    if (ours.run.errors != theirs.run.errors) {
        found.push_back("standard error, " + firstDifference(ours.run.errors, theirs.run.errors));
    }
    // The scene bytes are compared only when both programs agree on whether a scene was written.
    // When neither wrote one, both scenes are empty and equal.
    if (ours.sceneWritten != theirs.sceneWritten) {
        found.push_back(std::string("scene file ") + (ours.sceneWritten ? "written" : "not written") + " against " +
                        (theirs.sceneWritten ? "written" : "not written"));
    } else if (ours.scene != theirs.scene) {
        found.push_back("scene file, " + firstDifference(ours.scene, theirs.scene));
    }
    return found;
}

bool readNumber(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    // The first character must be a digit, so "+5", "-1" and " 5" are refused even though strtoull
    // accepts them. Trailing text such as "5x" is refused too.
    return *text >= '0' && *text <= '9' && *end == '\0';
}

bool readSettings(int argc, char** argv, Settings& settings) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        bool good = true;
        if (option == "--files") {
            good = readNumber(argv[i + 1], settings.files);
        } else if (option == "--seed") {
            good = readNumber(argv[i + 1], settings.seed);
        } else if (option == "--first") {
            good = readNumber(argv[i + 1], settings.first);
        } else if (option == "--name") {
            settings.name = argv[i + 1];
        } else {
            good = false;
        }
        if (!good) return false;
    }
    return argc % 2 == 1;
}

int check(const Settings& settings) {
    const char* program = std::getenv("TILEGRID_PROGRAM");
    const char* launcher = std::getenv("TILEGRID_LAUNCHER");
    // An empty TILEGRID_PROGRAM counts as unset, and the program is then checked against itself.
    // An empty launcher, by contrast, is kept.
    const std::string theirProgram = program != nullptr && *program != '\0' ? program : TILEGRID_REFERENCE_PROGRAM;
    const std::string theirLauncher = launcher != nullptr ? launcher : "";
    const std::string name = settings.name.empty() ? theirProgram : settings.name;
    // The launcher is printed before the program, with a separating blank only when it is not
    // empty.
    std::printf("%s: %s%s%s against %s, %llu random crystal files, cases %llu to %llu of seed %llu\n", name.c_str(),
                theirLauncher.c_str(), theirLauncher.empty() ? "" : " ", theirProgram.c_str(),
                TILEGRID_REFERENCE_PROGRAM, static_cast<unsigned long long>(settings.files),
                static_cast<unsigned long long>(settings.first),
                static_cast<unsigned long long>(settings.first + settings.files - 1),
                static_cast<unsigned long long>(settings.seed));
    // Output is flushed before the long loop, so the header appears at once even when stdout is a
    // pipe.
    std::fflush(stdout);

    const auto started = std::chrono::steady_clock::now();
    std::uint64_t identical = 0, different = 0;
    for (std::uint64_t index = settings.first; index < settings.first + settings.files; ++index) {
        const CrystalCase crystalCase = randomCrystalCase(settings.seed, index, CrystalName);
        // The reference always runs without a launcher. Only the other program gets
        // TILEGRID_LAUNCHER.
        const Outcome ours = convert(crystalCase, TILEGRID_REFERENCE_PROGRAM, "");
        const Outcome theirs = convert(crystalCase, theirProgram, theirLauncher);
        const std::vector<std::string> found = differences(ours, theirs);
        if (found.empty()) {
            ++identical;
            continue;
        }
        ++different;
        std::printf("%s: case %llu differs; command words %s\n", name.c_str(), static_cast<unsigned long long>(index),
                    joined(crystalCase.words).c_str());
        for (const std::string& difference : found) std::printf("  %s\n", difference.c_str());
        // The crystal is printed up to 2000 bytes, next to its seed and index, so the failing case
        // can be inspected or made again.
        std::printf("  crystal file, %zu bytes: %s\n", crystalCase.crystal.size(),
                    quoted(crystalCase.crystal, 2000).c_str());
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %llu files, %llu identical, %llu different (%.1f s)\n", name.c_str(),
                static_cast<unsigned long long>(settings.files), static_cast<unsigned long long>(identical),
                static_cast<unsigned long long>(different), seconds);
    return different == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tilegrid::testing

int main(int argc, char** argv) {
    tilegrid::testing::Settings settings;
    // Zero files is treated as a usage error, like bad options. Status 2 keeps both apart from 1,
    // which means differences were found.
    if (!tilegrid::testing::readSettings(argc, argv, settings) || settings.files == 0) {
        std::fputs(tilegrid::testing::Usage, stderr);
        return 2;
    }
    // Any std::exception that escapes the check also ends with status 2, never with 1.
    try {
        return tilegrid::testing::check(settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tilegrid_cross_check: %s\n", error.what());
        return 2;
    }
}
