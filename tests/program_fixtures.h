// What the tests of the program as a process share: the small crystals,
// the shape of a scene, and a test whose every run is checked alike.
#pragma once

#include "tests/program_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace tilegrid::testing {

// One silicon atom in a cell of 5.43 by 7.2.
inline const std::string OneSilicon = "1\n1.5 2 0.25 Si\n5.43 7.2\n";

// How many lines a scene has: the fixed head, three for each atom of silicon
// or holmium (its sphere, its colour, its end), two for any other atom, and
// four for each copy of the cell.
constexpr std::size_t sceneLineCount(std::size_t colouredAtoms, std::size_t copies, std::size_t otherAtoms = 0) {
    return 18 + 3 * colouredAtoms + 2 * otherAtoms + 4 * copies;
}

// A test that runs the program in a scratch folder of its own.
class ProgramRunTest : public ::testing::Test {
protected:
    // Runs the program and checks what holds for every run: nothing on
    // standard error, and the status it is expected to end with.
    ProgramRun expectRun(const std::vector<std::string>& words, int status) {
        ProgramRun run = folder.run(words);
        EXPECT_EQ(run.status, status) << run.output;
        EXPECT_EQ(run.errors, "");
        return run;
    }

    // A copy of the program in the scratch folder, which is opened to
    // everyone, so that another user (nobody, run by root) can reach both.
    std::string copyForEveryone() {
        EXPECT_EQ(chmod(folder.path().c_str(), 0755), 0);
        const std::string program = folder.pathOf("tilegrid");
        {
            std::ifstream from(programUnderTest(), std::ios::binary);
            std::ofstream to(program, std::ios::binary);
            to << from.rdbuf();
        }
        EXPECT_EQ(chmod(program.c_str(), 0755), 0);
        return program;
    }

    ScratchFolder folder;
};

}  // namespace tilegrid::testing
