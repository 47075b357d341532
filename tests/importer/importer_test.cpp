// tilegrid-import: the command words, each bad input with its message and
// status, and what it writes, run as a process (the Windows build's under
// Wine when TILEGRID_WINDOWS_BUILD names it); and the crystal file's numbers
// read back by tilegrid's own reader, in the library.
#include "crystal/crystal_reader.h"
#include "importer/cif_reading.h"
#include "importer/crystal_file_text.h"
#include "importer/import_options.h"
#include "tests/memory_streams.h"
#include "tests/program_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tilegrid::testing {
namespace {

std::string importerUnderTest() {
    const std::string windows = windowsHelper("tilegrid-import");
    if (!windows.empty()) return windows;
    const char* chosen = std::getenv("TILEGRID_IMPORTER");
    return chosen && *chosen ? chosen : TILEGRID_DEFAULT_IMPORTER;
}

// Standard error as the lines a test compares: a Windows console program's
// line ends may come as CR LF.
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

const std::string CubicCell =
    "_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 4\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n";

// A CIF of one block: the cell's lines, the space group's, then a loop of
// sites with their labels, fractional coordinates and the further columns
// named.
std::string cif(const std::string& cell, const std::string& symmetry, const std::string& sites,
                const std::string& columns = "") {
    return "data_test\n" + cell + symmetry +
           "\nloop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n" + columns + sites +
           "\n";
}

std::string cubicCif(const std::string& symmetry, const std::string& sites) { return cif(CubicCell, symmetry, sites); }

const std::string PrimitiveGroup = "_symmetry_space_group_name_H-M 'P 1'";

class ImporterTest : public ::testing::Test {
protected:
    ProgramRun import(const std::vector<std::string>& words) {
        return folder_.run(words, RunSettings().of(importerUnderTest()));
    }

    ScratchFolder folder_;
};

// Every bad input ends the import with status 1, one line naming the file
// and what is wrong, and the crystal file as it was.
TEST_F(ImporterTest, BadInputsNameTheFileAndLeaveTheCrystalFileAlone) {
    struct Case {
        const char* name;
        std::string cif;
        std::vector<std::string> words;  // after the CIF's name
        std::string message;             // after "tilegrid-import: in.cif: "
    };
    const std::string twoBlocks = cubicCif(PrimitiveGroup, "Na1 0 0 0").replace(5, 4, "a") +
                                  cubicCif(PrimitiveGroup, "Cl1 0 0 0").replace(5, 4, "b");
    const Case cases[] = {
        {"not a CIF", "Atoms: 2\nNa 0 0 0\n", {}, "not a CIF file: line 1, column 1: expected block header (data_)"},
        {"a CIF cut short", "data_x\n_cell_length_a '4\n", {}, "not a CIF file: line 2, column 18: unterminated"},
        {"no data block", "# nothing but a comment\n", {}, "no data block"},
        {"two blocks with atoms", twoBlocks, {}, "2 data blocks list atom sites (a, b): choose one with --block"},
        {"a block not there", twoBlocks, {"--block", "c"}, "no data block named c"},
        {"no cell", cif("", PrimitiveGroup, "Na1 0 0 0"), {}, "no cell (_cell_length_a)"},
        {"no third length",
         cif("_cell_length_a 4\n_cell_length_b 4\n", PrimitiveGroup, "Na1 0 0 0"),
         {},
         "no cell (_cell_length_c)"},
        {"a flat cell of three lengths",
         cif("_cell_length_a 1\n_cell_length_b 10\n_cell_length_c 100\n_cell_angle_alpha 90\n"
             "_cell_angle_beta 90\n_cell_angle_gamma 0.5\n",
             PrimitiveGroup, "Na1 0 0 0"),
         {},
         "no crystal has this cell: each length from 0.01 to 10000 angstrom, and a cell not flat"},
        {"an impossible cell",
         cif("_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 4\n_cell_angle_alpha 130\n_cell_angle_beta 130\n"
             "_cell_angle_gamma 130\n",
             PrimitiveGroup, "Na1 0 0 0"),
         {},
         "no crystal has this cell: each length from 0.01 to 10000 angstrom, and a cell not flat"},
        {"a cell too long",
         cif("_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 1e88\n", PrimitiveGroup, "Na1 0 0 0"),
         {},
         "no crystal has this cell: each length from 0.01 to 10000 angstrom, and a cell not flat"},
        {"no atom sites",
         "data_x\n_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 4\n",
         {},
         "no atom sites (_atom_site_fract_x, _atom_site_fract_y, _atom_site_fract_z)"},
        {"a site without coordinates",
         cubicCif(PrimitiveGroup, "Na1 0 ? 0"),
         {},
         "site Na1 has no fractional coordinates"},
        {"a site without an element",
         cubicCif(PrimitiveGroup, "Q1 0 0 0"),
         {},
         "site Q1 names no element ('Q1'): give it an _atom_site_type_symbol"},
        {"duplicate block names",
         "data_a\n_cell_length_a 4\ndata_a\n_cell_length_a 4\n",
         {},
         "not a CIF file: duplicate block name: a"},
        {"a decimal that is no 24th",
         cubicCif("loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z+0.3'", "Na1 0 0 0"),
         {},
         "no symmetry operation in _symmetry_equiv_pos_as_xyz 'x, y, z+0.3'"},
        {"an unknown space group",
         cubicCif("_symmetry_space_group_name_H-M 'Q 9 9'", "Na1 0 0 0"),
         {},
         "unknown space group 'Q 9 9'"},
        {"an unknown Hall symbol",
         cubicCif("_space_group_name_Hall 'Q 9'", "Na1 0 0 0"),
         {},
         "unknown space group: Hall symbol 'Q 9'"},
        {"an operation that is none",
         cubicCif("loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, w'", "Na1 0 0 0"),
         {},
         "no symmetry operation in _symmetry_equiv_pos_as_xyz 'x, y, w'"},
        {"an operation with a number too long for it",
         cubicCif("loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, 33333333333333333333z'", "Na1 0 0 0"),
         {},
         "no symmetry operation in _symmetry_equiv_pos_as_xyz 'x, y, 33333333333333333333z'"},
        {"more atoms than a crystal file holds",
         cubicCif("_symmetry_space_group_name_H-M 'F m -3 m'", "Na1 0 0 0\nCl1 0.5 0.5 0.5"),
         {"--layers", "1251"},
         "1251 layers of the (0 0 1) surface hold 5004 atoms, more than the 5000 that a crystal file can hold"},
        {"a trigonal group in a cell without angles",
         cif("_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 6\n", "_symmetry_space_group_name_H-M 'P 3 c 1'",
             "Na1 0.3333 0.6667 0.1"),
         {},
         "the space group needs gamma = 120 degrees, which the file does not give (_cell_angle_gamma)"},
        {"a cubic group in a cell that is not cubic",
         cif("_cell_length_a 4\n_cell_length_b 4.1\n_cell_length_c 4\n", "_symmetry_space_group_name_H-M 'P m -3 m'",
             "Na1 0 0 0"),
         {},
         "the cell (4 4.1 4 angstrom, 90 90 90 degrees) lacks its space group's symmetry: the operation "},
        {"operations that are no group",
         cubicCif("loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n'-x, y, z'\n'x, -y, z'", "Na1 0.1 0.2 0.3"),
         {},
         "the symmetry operations are no group: '-x,y,z' after 'x,-y,z' is '-x,-y,z', which is not listed"},
        {"a coordinate that is no place",
         cubicCif(PrimitiveGroup, "Na1 1e16 0 0"),
         {},
         "site Na1 lies outside -100 to 100 in the cell's fractions"},
        {"a site without a label",
         cif(CubicCell, PrimitiveGroup, "Na1 0 0 0 Na\n? 0.5 ? 0.5 Cl", "_atom_site_type_symbol\n"),
         {},
         "site in row 2 of the atom sites has no fractional coordinates"},
        {"control bytes and a long value from the file",
         cubicCif("_symmetry_space_group_name_H-M 'Q\x1b[2J\x07" + std::string(100, 'm') + "'", "Na1 0 0 0"),
         {},
         "unknown space group 'Q\\x1B[2J\\x07" + std::string(54, 'm') + "...'"},
        {"more sites than a cell whose slab fits can hold",
         cubicCif(PrimitiveGroup,
                  [] {
                      std::string sites;
                      for (int i = 0; i <= 20000; ++i)
                          sites += "Na" + std::to_string(i) + " 0 0 " + std::to_string(i) + "e-5\n";
                      return sites;
                  }()),
         {},
         "20001 atom sites, more than a cell can hold (20000) whose slab fits in a crystal file"},
        {"a cell that would hold too many atoms, refused while it is made",
         cubicCif("_symmetry_space_group_name_H-M 'F m -3 m'",
                  [] {
                      std::string sites;
                      for (int i = 0; i < 5000; ++i)
                          sites += "Na" + std::to_string(i) + " 0.0" + std::to_string(10 + i % 80) + " 0.1" +
                                   std::to_string(10 + i / 80) + " 0.37\n";
                      return sites;
                  }()),
         {},
         "the cell holds more than 20000 atoms, more than a cell can hold whose slab fits in a crystal file"},
        {"an oblique surface",
         cif("_cell_length_a 4\n_cell_length_b 5\n_cell_length_c 6\n_cell_angle_gamma 100\n", PrimitiveGroup,
             "Na1 0 0 0"),
         {},
         "the (0 0 1) surface has an oblique lattice (sides 4.0000 and 5.0000 angstrom at 100.00 degrees), "
         "with no rectangular cell of up to 16 lattice cells within a strain of 0.01%: one needs --strain 0.23; "
         "surfaces with a rectangular cell: (1 0 -2), (1 0 2), (0 1 0)\n"},
        {"an angle off by a hundredth of a degree",
         cif("_cell_length_a 4\n_cell_length_b 5\n_cell_length_c 6\n_cell_angle_gamma 90.01\n", PrimitiveGroup,
             "Na1 0 0 0"),
         {},
         "the (0 0 1) surface has an oblique lattice (sides 4.0000 and 5.0000 angstrom at 90.01 degrees), with no "
         "rectangular cell of up to 16 lattice cells within a strain of 0.01%: one needs --strain 0.018; "},
        // Monoclinic, unique axis b: the surfaces that hold b are rectangular.
        {"an oblique surface of a monoclinic crystal",
         cif("_cell_length_a 5.1\n_cell_length_b 6.3\n_cell_length_c 7.7\n_cell_angle_beta 103.5\n",
             "_symmetry_space_group_name_H-M 'P 1 2/m 1'", "Na1 0.1 0.2 0.3"),
         {"--surface", "1", "1", "0"},
         "the (1 1 0) surface has an oblique lattice (sides "},
        {"the oblique face of a monoclinic crystal",
         cif("_cell_length_a 5.1\n_cell_length_b 6.3\n_cell_length_c 7.7\n_cell_angle_beta 103.5\n",
             "_symmetry_space_group_name_H-M 'P 1 2/m 1'", "Na1 0.1 0.2 0.3"),
         {"--surface", "0", "1", "0"},
         "the (0 1 0) surface has an oblique lattice (sides 5.1000 and 7.7000 angstrom at 103.50 degrees), with no "
         "rectangular cell of up to 16 lattice cells within a strain of 0.01%: one needs --strain "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder_.writeFile("in.cif", c.cif);
        folder_.writeFile("in.cry", "the old crystal file\n");
        std::vector<std::string> words = {"in.cif"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ProgramRun run = import(words);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        const std::string errors = withoutCarriageReturns(run.errors);
        const std::string expected = "tilegrid-import: in.cif: " + c.message;
        EXPECT_EQ(errors.substr(0, expected.size()), expected) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(folder_.readFile("in.cry"), "the old crystal file\n");
    }
}

TEST_F(ImporterTest, MissingFileAndUnwritableCrystalFileFail) {
    ProgramRun run = import({"missing.cif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(withoutCarriageReturns(run.errors), "tilegrid-import: missing.cif: cannot open or read the file\n");
    EXPECT_FALSE(folder_.exists("missing.cry"));

    folder_.writeFile("in.cif", sourceFile("examples/si.cif"));
    // Names that are no file's: in a folder that is not there, a folder's
    // own, and through a link whose name ends in "/", which makes it a
    // folder's (a program that dropped the slash would make the file "dir0").
    std::vector<std::string> names = {"no-such-folder/out.cry", ".", "sub/.."};
    ASSERT_EQ(mkdir(folder_.pathOf("sub").c_str(), 0755), 0);
    if (!testingWindowsProgram()) {
        ASSERT_EQ(::symlink("dir0", folder_.pathOf("lnk").c_str()), 0);
        names.push_back("lnk/");
    }
    for (const std::string& name : names) {
        run = import({"in.cif", "-o", name});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(withoutCarriageReturns(run.errors), "tilegrid-import: " + name + ": cannot create the file\n");
    }
    EXPECT_FALSE(folder_.exists("dir0"));
}

// An ordinary user's import, run as nobody by root: the crystal file in a
// folder that is sticky and that anyone may write, as /tmp is, new and
// then replaced.
TEST_F(ImporterTest, AnOrdinaryUserWritesInASharedFolder) {
    if (testingWindowsProgram()) GTEST_SKIP() << "POSIX owners and sticky folders";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    const std::string importer = folder_.pathOf("tilegrid-import");
    folder_.writeFile("tilegrid-import", bytesOf(importerUnderTest()));
    ASSERT_EQ(chmod(importer.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder_.pathOf("tmp").c_str(), 01777), 0);
    ASSERT_EQ(chmod(folder_.pathOf("tmp").c_str(), 01777), 0);
    folder_.writeFile("si.cif", sourceFile("examples/si.cif"));
    for (const char* what : {"new", "replaced"}) {
        const ProgramRun run =
            folder_.run({"si.cif", "-o", "tmp/si.cry"}, RunSettings().of(importer).asUser(65534, 65534));
        EXPECT_EQ(run.status, 0) << what << ": " << run.errors;
        struct stat info {};
        ASSERT_EQ(stat(folder_.pathOf("tmp/si.cry").c_str(), &info), 0) << what;
        EXPECT_EQ(info.st_uid, 65534u) << what;
        EXPECT_EQ(folder_.readFile("tmp/si.cry").rfind("4\n", 0), 0u) << what;
    }
}

// The importer never writes over its own CIF, by its name, another name
// of it or a link to it; on Windows a name in other letter case is the same
// file too.
TEST_F(ImporterTest, NeverWritesOverItsCif) {
    const std::string cif = sourceFile("examples/si.cif");
    folder_.writeFile("si.cif", cif);
    ASSERT_EQ(::link(folder_.pathOf("si.cif").c_str(), folder_.pathOf("hard.cif").c_str()), 0);
    ASSERT_EQ(::symlink("si.cif", folder_.pathOf("si.cry").c_str()), 0);
    std::vector<std::vector<std::string>> words = {
        {"si.cif", "-o", "si.cif"}, {"si.cif", "-o", "hard.cif"}, {"si.cif"}};
    if (testingWindowsProgram()) words.push_back({"si.cif", "-o", "SI.CIF"});
    for (const auto& w : words) {
        SCOPED_TRACE(::testing::PrintToString(w));
        const ProgramRun run = import(w);
        EXPECT_EQ(run.status, 1);
        const std::string named = w.size() == 3 ? w[2] : "si.cry";
        EXPECT_EQ(withoutCarriageReturns(run.errors),
                  "tilegrid-import: si.cif: the crystal file " + named + " is this very file: name another with -o\n");
        EXPECT_EQ(folder_.readFile("si.cif"), cif);
    }
}

// A CIF is read up to a bound far above any structure file's size, never
// until the memory runs out: a file past it (sparse, so that it takes no
// disk), and on POSIX systems a device that never ends.
TEST_F(ImporterTest, ReadsABoundedCif) {
    folder_.writeFile("huge.cif", "");
    ASSERT_EQ(::truncate(folder_.pathOf("huge.cif").c_str(), (64 << 20) + 1), 0);
    std::vector<std::string> cifs = {"huge.cif"};
    if (!testingWindowsProgram()) cifs.push_back("/dev/zero");
    for (const std::string& cif : cifs) {
        const ProgramRun run = import({cif, "-o", "out.cry"});
        EXPECT_EQ(run.status, 1) << cif;
        EXPECT_EQ(withoutCarriageReturns(run.errors),
                  "tilegrid-import: " + cif + ": larger than 64 MiB, more than any structure file holds\n");
        EXPECT_FALSE(folder_.exists("out.cry"));
    }
}

// "-o -" writes the crystal file to standard output, as the field's tools
// do, and says so on standard error; on POSIX systems a name that leads to
// standard output, a pipe here, is written as a plain open would write it.
TEST_F(ImporterTest, CrystalFileToStandardOutput) {
    folder_.writeFile("si.cif", sourceFile("examples/si.cif"));
    ASSERT_EQ(import({"si.cif", "--surface", "1", "1", "1", "-o", "file.cry"}).status, 0);
    const std::string crystal = folder_.readFile("file.cry");
    const std::string wrote = "4 atoms in a cell of 3.840297 by 6.651589 angstrom, surface (1 1 1), 1 layer\n";
    ProgramRun run = import({"si.cif", "--surface", "1", "1", "1", "-o", "-"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.errors), "Wrote standard output: " + wrote);
    EXPECT_EQ(run.output, crystal);
    if (testingWindowsProgram()) return;
    for (const std::string name : {"/dev/stdout", "/proc/self/fd/1"}) {
        run = import({"si.cif", "--surface", "1", "1", "1", "-o", name});
        EXPECT_EQ(run.status, 0) << name << ": " << run.errors;
        EXPECT_EQ(run.output, crystal + "Wrote " + name + ": " + wrote) << name;
    }
}

TEST_F(ImporterTest, WrongWordsGiveStatusTwoAndTheWayToHelp) {
    folder_.writeFile("in.cif", sourceFile("examples/si.cif"));
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--surface", "1", "1"},
        {"in.cif", "--surface", "1", "x", "1"},
        {"in.cif", "--surface", "1", "1", "1.5"},
        {"in.cif", "--surface", "0", "0", "0"},
        {"in.cif", "--surface", "1001", "0", "0"},
        {"in.cif", "--termination", "0"},
        {"in.cif", "--termination"},
        {"in.cif", "--disorder", "some"},
        {"in.cif", "--strain", "21"},
        {"in.cif", "--strain", "-1"},
        {"in.cif", "--strain", "1%"},
        {"in.cif", "--layers", "0"},
        {"in.cif", "--layers", "5001"},
        {"in.cif", "--layers"},
        {"in.cif", "--block"},
        {"in.cif", "-o"},
        {"in.cif", "-o", ""},
        {"in.cif", "--bogus"},
        {"in.cif", "other.cif"},
    };
    for (const auto& words : wrong) {
        SCOPED_TRACE(::testing::PrintToString(words));
        const ProgramRun run = import(words);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        const std::string errors = withoutCarriageReturns(run.errors);
        // One line that says what is wrong, then the way to help.
        const std::size_t reason = errors.find('\n');
        EXPECT_EQ(errors.rfind("tilegrid-import: ", 0), 0u) << errors;
        EXPECT_GT(reason, std::string("tilegrid-import: ").size() + 3) << errors;
        EXPECT_EQ(errors.substr(reason), "\nTry 'tilegrid-import --help'.\n") << errors;
    }
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"in.cif"});
}

TEST_F(ImporterTest, HelpAndVersion) {
    ProgramRun run = import({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.output),
              "Usage: tilegrid-import [--surface H K L] [--layers N] [--termination K] [--strain PERCENT]\n"
              "                       [--block NAME] [--disorder one|all] [-o CRYSTAL] FILE.cif\n"
              "       tilegrid-import --terminations [--surface H K L] [--block NAME] FILE.cif\n"
              "\n"
              "Makes a crystal file for tilegrid from a CIF: a slab of the crystal with the\n"
              "(H K L) plane on top, in the smallest rectangular cell of that surface.\n"
              "\n"
              "  --surface H K L  the surface's Miller indices in the CIF's cell (default 0 0 1)\n"
              "  --layers N       the slab's thickness in spacings d(H K L), 1 to 5000 (default 1)\n"
              "  --termination K  put the surface's termination K on top (default 1)\n"
              "  --strain PERCENT make a rectangle square by a shear of up to PERCENT, 0 to 20,\n"
              "                   where the surface has no square one (default 0.01)\n"
              "  --terminations   list the surface's terminations, from the top down, and\n"
              "                   write nothing\n"
              "  --block NAME     the data block to read, where several list atom sites\n"
              "  --disorder one|all\n"
              "                   of sites of partial occupancy that share a place, keep the\n"
              "                   one of the largest occupancy (one, the default) or all\n"
              "  -o, --output CRYSTAL\n"
              "                   the crystal file to write, - for standard output (default:\n"
              "                   FILE with .cry in place of .cif)\n"
              "  -h, --help       print this help\n"
              "  --version        print the version\n"
              "\n"
              "Then: tilegrid CRYSTAL 4 4 writes the scene of 4 by 4 cells.\n"
              "Exit status: 0 written, 1 the import failed, 2 the command words are wrong.\n"
              "The manual: man tilegrid-import.\n");
    EXPECT_EQ(run.errors, "");
    run = import({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.output), "tilegrid-import " TILEGRID_EXPECTED_VERSION "\n");
}

// The whole way, as the README shows it: the crystal file that the
// importer writes beside the CIF, which the converter then takes.
TEST_F(ImporterTest, WritesTheCrystalFileBesideTheCifAndTilegridTakesIt) {
    folder_.writeFile("si.cif", sourceFile("examples/si.cif"));
    ProgramRun run = import({"si.cif", "--surface", "1", "1", "1"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(withoutCarriageReturns(run.output),
              "Wrote si.cry: 4 atoms in a cell of 3.840297 by 6.651589 angstrom, surface (1 1 1), 1 layer\n");
    const std::string crystal = folder_.readFile("si.cry");
    EXPECT_EQ(crystal.rfind("4\n", 0), 0u) << crystal;
    EXPECT_NE(crystal.find("\n3.840297 6.651589\nmade by tilegrid-import from si.cif: surface (1 1 1), 1 layer\n"),
              std::string::npos)
        << crystal;

    run = folder_.run({"si.cry", "4", "4"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Done!! POVRay file is si.pov\r\n");
}

// A CIF saved with a byte-order mark, as Notepad saves UTF-8 and
// PowerShell's ">" writes UTF-16, is read as its text.
TEST_F(ImporterTest, ByteOrderMarksSayHowTheTextIsStored) {
    const std::string cif = sourceFile("examples/si.cif");
    std::string utf16 = "\xFF\xFE";
    for (const char c : cif) utf16 += std::string{c, '\0'};
    folder_.writeFile("plain.cif", cif);
    folder_.writeFile("utf8.cif", "\xEF\xBB\xBF" + cif);
    folder_.writeFile("utf16.cif", utf16);
    // The crystal file up to its last line, which names the CIF.
    const auto slab = [&](const std::string& name) {
        const std::string crystal = folder_.readFile(name + ".cry");
        return crystal.substr(0, crystal.rfind("made by"));
    };
    ASSERT_EQ(import({"plain.cif"}).status, 0);
    for (const std::string name : {"utf8", "utf16"}) {
        const ProgramRun run = import({name + ".cif"});
        EXPECT_EQ(run.status, 0) << name << ": " << run.errors;
        EXPECT_EQ(slab(name), slab("plain")) << name;
    }
}

// Sites that atoms take in turn: by default one atom for each place, the
// one of the largest occupancy (a split site, 0.3 angstrom apart; a mixed
// site of two elements; not a lone site of partial occupancy, nor sites a
// bond apart, nor sites whose occupancies add up to more than 1); with
// "--disorder all" every site whole. A note says which.
TEST_F(ImporterTest, PartialOccupancyKeepsOneAtomForEachPlace) {
    const std::string sites =
        "Na1 0 0 0 0.6\nNa2 0 0 0.075 0.4\n"          // split, 0.3 angstrom apart
        "K1 0.5 0 0 0.3\nRb1 0.5 0 0 0.7\n"           // mixed
        "Cs1 0 0.5 0 0.5\n"                           // alone
        "Sr1 0 0 0.5 0.5\nBa1 0 0 0.75 0.5\n"         // a bond apart
        "Ca1 0.5 0.5 0.5 0.8\nMg1 0.5 0.5 0.52 0.8";  // more than one atom
    folder_.writeFile("half.cif", cif(CubicCell, PrimitiveGroup, sites, "_atom_site_occupancy\n"));
    ProgramRun run = import({"half.cif"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.errors),
              "tilegrid-import: note: half.cif: 9 sites have partial occupancy; where atoms share a place, the one of "
              "the largest occupancy is kept and 2 atoms are left out (--disorder all keeps them)\n");
    std::string crystal = folder_.readFile("half.cry");
    EXPECT_EQ(crystal.rfind("7\n", 0), 0u) << crystal;
    for (const char* element : {" Na\n", " Rb\n", " Cs\n", " Sr\n", " Ba\n", " Ca\n", " Mg\n"})
        EXPECT_NE(crystal.find(element), std::string::npos) << element;
    EXPECT_EQ(crystal.find(" K\n"), std::string::npos);

    run = import({"half.cif", "--disorder", "all"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.errors),
              "tilegrid-import: note: half.cif: 9 sites have partial occupancy; each is kept as a whole atom\n");
    crystal = folder_.readFile("half.cry");
    EXPECT_EQ(crystal.rfind("9\n", 0), 0u) << crystal;
}

// Zinc oxide's (0 0 1) ends in O where the cut falls at a lattice plane,
// the default; its other termination is the Zn face, with O 0.6 angstrom
// below. --terminations lists both and writes nothing; --termination K cuts
// with K on top.
TEST_F(ImporterTest, TerminationsAreListedAndChosen) {
    folder_.writeFile("zno.cif", sourceFile("tests/importer/structures/zinc-oxide-operations.cif"));
    ProgramRun run = import({"zno.cif", "--terminations"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.output),
              "Terminations of the surface (0 0 1) of zno.cif, from the top down:\n"
              "1: O2 on top (the default)\n"
              "2: Zn2 on top, 1.988 angstrom below the first\n");
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"zno.cif"});

    run = import({"zno.cif", "--termination", "2"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(withoutCarriageReturns(run.output),
              "Wrote zno.cry: 8 atoms in a cell of 3.2498 by 5.628819 angstrom, surface (0 0 1), 1 layer, "
              "termination 2\n");
    std::string crystal = folder_.readFile("zno.cry");
    EXPECT_EQ(crystal.rfind("8\n0 1.876271 0 Zn\n1.6249 4.69068 0 Zn\n1.6249 0.938138 0.614899 O\n", 0), 0u) << crystal;
    ASSERT_EQ(import({"zno.cif"}).status, 0);
    crystal = folder_.readFile("zno.cry");
    EXPECT_EQ(crystal.rfind("8\n0 1.876271 0 O\n1.6249 4.69068 0 O\n", 0), 0u) << crystal;

    folder_.writeFile("zno.cry", "the old crystal file\n");
    run = import({"zno.cif", "--termination", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(withoutCarriageReturns(run.errors),
              "tilegrid-import: zno.cif: the (0 0 1) surface has 2 terminations, not 3 (--terminations lists them)\n");
    EXPECT_EQ(folder_.readFile("zno.cry"), "the old crystal file\n");
}

// A lattice that is rectangular but for its last digits, as relaxed cells
// are (a centred rectangular one broken by 0.0002 angstrom), is made
// square by a shear, and the note says how much; --strain allows a larger
// shear where the lattice is oblique, and the crystal file's last line says
// the strain used.
TEST_F(ImporterTest, NearlyRectangularSurfacesAreMadeSquare) {
    folder_.writeFile("relaxed.cif", cif("_cell_length_a 15.2145\n_cell_length_b 15.2147\n_cell_length_c 6\n"
                                         "_cell_angle_gamma 70\n",
                                         PrimitiveGroup, "Na1 0 0 0\nCl1 0.3 0.3 0.5"));
    ProgramRun run = import({"relaxed.cif"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.errors),
              "tilegrid-import: note: relaxed.cif: the surface (0 0 1)'s rectangle is made square by a strain of "
              "0.0014%, which moves atoms by at most 0.0002 angstrom\n");
    EXPECT_EQ(folder_.readFile("relaxed.cry"),
              "4\n8.726736 4.985228 0 Cl\n0 17.4483 0 Cl\n0 0 3 Na\n8.726736 12.463071 3 Na\n17.453472 24.926142\n"
              "made by tilegrid-import from relaxed.cif: surface (0 0 1), 1 layer, strain 0.0014%\n");

    folder_.writeFile("oblique.cif",
                      cif("_cell_length_a 4\n_cell_length_b 5\n_cell_length_c 6\n_cell_angle_gamma 100\n",
                          PrimitiveGroup, "Na1 0 0 0"));
    ASSERT_EQ(import({"oblique.cif"}).status, 1);
    run = import({"oblique.cif", "--strain", "0.5"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.errors),
              "tilegrid-import: note: oblique.cif: the surface (0 0 1)'s rectangle is made square by a strain of "
              "0.5%, which moves atoms by at most 0.1182 angstrom\n");
    EXPECT_EQ(withoutCarriageReturns(run.output),
              "Wrote oblique.cry: 7 atoms in a cell of 5 by 27.574963 angstrom, surface (0 0 1), 1 layer, strain "
              "0.5%\n");
    // Every atom of the square rectangle is one of the lattice's points,
    // sheared: at a seventh of the x side, the way the lattice steps along y.
    const std::string crystal = folder_.readFile("oblique.cry");
    EXPECT_NE(crystal.find("\n0.714286 3.93928 0 Na\n"), std::string::npos) << crystal;
}

// A file with no symmetry at all is read as P 1, as the field's other
// tools read it, with a note.
TEST_F(ImporterTest, NoSymmetryIsReadAsP1WithANote) {
    folder_.writeFile("plain.cif", cubicCif("", "Na1 0 0 0\nCl1 0.5 0.5 0.5"));
    const ProgramRun run = import({"plain.cif"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(withoutCarriageReturns(run.errors),
              "tilegrid-import: note: plain.cif: no space group given (_space_group_symop_operation_xyz, "
              "_space_group_name_Hall or _space_group_name_H-M_alt); read as P 1\n");
    EXPECT_EQ(folder_.readFile("plain.cry").rfind("2\n2 2 0 Cl\n0 0 2 Na\n", 0), 0u);
}

// Elements as the field's files name them: from the type symbol where it
// is given (but "?" and "." are none), else from the label: its leading
// two letters where they name an element, else its first; water sites are
// oxygen.
TEST(ImporterElements, FromTypeSymbolsAndLabelsAsFilesWriteThem) {
    const struct {
        const char* label;
        const char* typeSymbol;
        const char* element;
    } cases[] = {
        {"Wat1", "?", "O"},   {"WatOW", ".", "O"}, {"Wat(25)", "?", "O"}, {"OW1", "?", "O"},  {"Ow", "?", "O"},
        {"Hw", "?", "H"},     {"HwL", "?", "H"},   {"Dw", "?", "D"},      {"Hn1", "?", "H"},  {"KA(m)", "?", "K"},
        {"Oa", "?", "O"},     {"Sl", "?", "S"},    {"Ca1", "?", "Ca"},    {"CL2", "?", "Cl"}, {"S1", "?", "S"},
        {"X1", "Fe3+", "Fe"}, {"O5", "O2-", "O"},  {"Si1", "Si4+", "Si"},
    };
    std::string sites;
    int row = 0;
    for (const auto& c : cases) {
        sites += std::string(c.label) + " " + std::to_string(row * 0.05) + " 0 0 " + c.typeSymbol + "\n";
        ++row;
    }
    const std::string text = cif("_cell_length_a 40\n_cell_length_b 40\n_cell_length_c 40\n", PrimitiveGroup, sites,
                                 "_atom_site_type_symbol\n");
    const importer::BulkCrystal crystal = importer::readCifCrystal(text, "");
    ASSERT_EQ(crystal.sites.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(crystal.sites[i].symbol, cases[i].element) << cases[i].label << " " << cases[i].typeSymbol;
}

// Cells and copies as files give them: the least length there is; a
// translation of a twelfth; a Hall symbol written with underscores; a site
// written in another cell (its copy lands where the one in this cell
// would); and, in a file without angles, copies 2 angstrom apart that would
// be one atom in gemmi's default cell of 1 angstrom.
TEST(ImporterSymmetry, CellsAndCopiesAsFilesWriteThem) {
    const auto sitesOf = [](const std::string& text) {
        std::string listed;
        for (const importer::BulkSite& site : importer::readCifCrystal(text, "").sites)
            listed += site.symbol + " " + std::to_string(site.position.x) + " " + std::to_string(site.position.y) +
                      " " + std::to_string(site.position.z) + "\n";
        return listed;
    };
    EXPECT_EQ(sitesOf(cif("_cell_length_a 0.01\n_cell_length_b 4\n_cell_length_c 4\n", PrimitiveGroup, "Na1 0 0 0")),
              "Na 0.000000 0.000000 0.000000\n");
    std::string twelfths = "loop_\n_symmetry_equiv_pos_as_xyz\n";
    for (int k = 0; k < 12; ++k) twelfths += "'x, y, z+" + std::to_string(k) + "/12'\n";
    EXPECT_EQ(importer::readCifCrystal(
                  cif("_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 12\n", twelfths, "Na1 0 0 0"), "")
                  .sites.size(),
              12u);
    EXPECT_EQ(importer::readCifCrystal(cif("_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n",
                                           "_space_group_name_Hall '-P_2ac_2n'", "Na1 0.1 0.2 0.3"),
                                       "")
                  .sites.size(),
              8u);
    EXPECT_EQ(sitesOf(cubicCif(PrimitiveGroup, "Na1 1.25 2 -0.75")), "Na 0.250000 0.000000 0.250000\n");
    EXPECT_EQ(sitesOf(cif("_cell_length_a 10\n_cell_length_b 10\n_cell_length_c 10\n",
                          "loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n'-x, -y, -z'", "Na1 0.1 0.1 0.1")),
              "Na 0.100000 0.100000 0.100000\nNa 0.900000 0.900000 0.900000\n");
}

// Operations written with decimal translations and in upper case, as older
// files write them, are the same operations as in fractions.
TEST(ImporterSymmetry, DecimalOperationsAreFractions) {
    const auto crystalOf = [](const std::string& cell, const std::string& operations) {
        const std::string text = cif(cell, "loop_\n_symmetry_equiv_pos_as_xyz\n" + operations, "Na1 0.1 0.2 0.3");
        return importer::crystalFileText(importer::cutSlab(importer::readCifCrystal(text, ""), {}), "");
    };
    const std::string orthorhombic = "_cell_length_a 4\n_cell_length_b 5\n_cell_length_c 6\n";
    const std::string fractions = crystalOf(orthorhombic,
                                            "'x, y, z'\n'-x+1/2, -y, z+1/2'\n'-x, y+1/2, -z+1/2'\n"
                                            "'x+1/2, -y+1/2, -z'\n");
    EXPECT_EQ(crystalOf(orthorhombic, "'X, Y, Z'\n'-X+0.5, -Y, Z+0.5'\n'-x, y+.5, -z+0.50'\n'x+0.5, -y+0.5, -z'\n"),
              fractions);
    EXPECT_EQ(fractions.rfind("4\n", 0), 0u) << fractions;
    const std::string trigonal = "_cell_length_a 4\n_cell_length_b 4\n_cell_length_c 6\n_cell_angle_gamma 120\n";
    EXPECT_EQ(crystalOf(trigonal, "'x, y, z'\n'-y, x-y, z+0.3333'\n'-x+y, -x, z+0.66667'\n"),
              crystalOf(trigonal, "'x, y, z'\n'-y, x-y, z+1/3'\n'-x+y, -x, z+2/3'\n"));
}

TEST(ImporterOptions, CrystalFileNameReplacesTheLastPartsExtension) {
    const struct {
        const char* cif;
        const char* crystal;
    } cases[] = {
        {"si.cif", "si.cry"},
        {"a.b.cif", "a.b.cry"},
        {"quartz", "quartz.cry"},
        {"old.data/quartz", "old.data/quartz.cry"},
        {"old.data\\quartz", "old.data\\quartz.cry"},
        {".cif", ".cif.cry"},
        {"dir/.hidden", "dir/.hidden.cry"},
    };
    for (const auto& c : cases) EXPECT_EQ(importer::crystalFileName(c.cif), c.crystal) << c.cif;
}

TEST(ImporterOptions, WordsInAnyOrder) {
    const char* words[] = {
        "tilegrid-import", "--layers", "3",        "-o",  "out.cry",       "--surface", "1",          "-1",  "+2",
        "--block",         "b",        "--strain", "2.5", "--termination", "2",         "--disorder", "all", "in.cif"};
    importer::ImportOptions options;
    std::string error;
    ASSERT_EQ(importer::parseImportOptions(static_cast<int>(std::size(words)), words, options, error),
              importer::ImportStatus::Success)
        << error;
    EXPECT_EQ(options.cifPath, "in.cif");
    EXPECT_EQ(options.crystalPath, "out.cry");
    EXPECT_EQ(options.blockName, "b");
    EXPECT_EQ(options.surface.layers, 3);
    EXPECT_EQ(options.surface.indices, (importer::MillerIndices{1, -1, 2}));
    EXPECT_EQ(options.surface.termination, 2);
    EXPECT_EQ(options.surface.strain, 0.025);
    EXPECT_EQ(options.disorder, importer::Disorder::EverySite);
}

// Each number in the crystal file is the shortest text of its float, and
// tilegrid's reader takes back exactly that float and symbol.
TEST(ImporterCrystalFile, TilegridReadsBackEveryFloat) {
    const importer::BulkCrystal bulk = importer::readCifCrystal(sourceFile("examples/quartz.cif"), "");
    const importer::Slab slab = importer::cutSlab(bulk, {{1, 0, 1}, 2});
    ASSERT_FALSE(slab.atoms.empty());
    const std::string text = importer::crystalFileText(slab, "a test");
    StringSource file(text);
    static Crystal crystal;
    ASSERT_EQ(readCrystal(file, crystal), CrystalFileStatus::Read);
    ASSERT_EQ(crystal.atomCount, static_cast<int>(slab.atoms.size()));
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (std::size_t i = 0; i < slab.atoms.size(); ++i) {
        const importer::SlabAtom& atom = slab.atoms[i];
        EXPECT_TRUE(same(crystal.atoms[i].x, atom.x) && same(crystal.atoms[i].y, atom.y) &&
                    same(crystal.atoms[i].z, atom.z))
            << "atom " << i;
        EXPECT_EQ(crystal.atoms[i].symbol, atom.symbol);
    }
    EXPECT_TRUE(same(crystal.translatex, slab.periodX));
    EXPECT_TRUE(same(crystal.translatez, slab.periodY));
    // From the top down: the last atom is the deepest, which the scene
    // takes for the crystal's height.
    for (std::size_t i = 1; i < slab.atoms.size(); ++i) EXPECT_LE(slab.atoms[i - 1].z, slab.atoms[i].z);
    EXPECT_EQ(slab.atoms.front().z, 0.0f);
}

// An atom less than a thousandth of an angstrom below a plane through a
// lattice point lies on it, at the slab's bottom; one 0.005 angstrom below
// lies above it, at the top.
TEST(ImporterSlab, AtomsJustBelowAPlaneLieOnIt) {
    const auto slabWithClBelowThePlane = [](double angstrom) {
        const std::string z = std::to_string(1 - angstrom / 4);
        return importer::crystalFileText(
            importer::cutSlab(importer::readCifCrystal(cubicCif(PrimitiveGroup, "Na1 0 0 0\nCl1 0 0 " + z), ""), {}),
            "");
    };
    EXPECT_EQ(slabWithClBelowThePlane(0.0005), "2\n0 0 0 Na\n0 0 5e-04 Cl\n4 4\n\n");
    EXPECT_EQ(slabWithClBelowThePlane(0.005), "2\n0 0 0 Cl\n0 0 3.995 Na\n4 4\n\n");
}

// The atoms of rock salt's (0 0 1) stand in two columns along each side, at
// 0 and half the side, in every plane however deep the slab: the planes
// stack at a slant of half a side, hundreds of sides in a deep slab, which
// must not move an atom off its column.
TEST(ImporterSlab, DeepSlabsKeepTheirColumns) {
    const importer::BulkCrystal bulk = importer::readCifCrystal(sourceFile("tests/importer/structures/nacl.cif"), "");
    const importer::Slab deep = importer::cutSlab(bulk, {{0, 0, 1}, 1250});
    ASSERT_EQ(deep.atoms.size(), 5000u);
    std::set<float> columns;
    for (const importer::SlabAtom& atom : deep.atoms) columns.insert({atom.x, atom.y});
    EXPECT_EQ(columns, (std::set<float>{0.0f, importer::cutSlab(bulk, {}).periodX / 2}));
}

}  // namespace
}  // namespace tilegrid::testing
