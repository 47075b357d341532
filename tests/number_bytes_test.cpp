// The numbers of a scene file, byte for byte, from the program as a process.
// The same test runs against every build of the program (the Linux one and
// the Windows one under Wine), so that both are shown to read and write the
// hard cases alike. The expected text is worked out here from the C library:
// strtof for the nearest float of each decimal text and "%g" (six
// significant digits, ties to even from the exact value, exponent after
// rounding) for its text; a few hand-worked results pin that reference too.
#include "tests/program_runner.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tilegrid::testing {
namespace {

// Decimal texts that are hard to read or to write.
// clang-format off
const std::vector<std::string> HardTexts = {
    // Exactly halfway between two subnormal floats (k * 2^-150, k odd), and
    // just beside those halfway points.
    "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625E-46",
    "7.006492321624085354618647916449580656401309709382578858785341419448955413429303007433190941810607910156250001E-46",
    "2.101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543182373046875E-45",
    "2.1019476964872256063855943749348741969203929128147736576356024258346866240287909022299572825431823730468749999e-45",
    "3.503246160812042677309323958224790328200654854691289429392670709724477706714651503716595470905303955078125e-45",
    "3.5032461608120426773093239582247903282006548546912894293926707097244777067146515037165954709053039550781250001e-45",
    "1e-45", "-7e-46", "1.17549435e-38", "1.1754942e-38",
    // Float max, just above it (still nearer to it than to 2^128), and one
    // below the halfway point to 2^128.
    "340282346638528859811704183484516925440", "3.4028235e38",
    "340282356779733661637539395458142568447", "-3.40282356779733661637539395458142568447e+38",
    // Six-digit ties, both ways, and a tie that carries into a new power.
    "1000005", "1000015", "1234565", "100000.5", "100001.5", "12345.25", "12345.75",
    "999999.5", "9999995", "0.000123456", "1.5e-05",
    // Where plain notation gives way to exponent notation.
    "999999", "1e6", "100000", "0.0001", "0.00001", "0.0000999999", "0.00009999999",
    "99999.95", "123456789",
    // Zeros and values whose float lies just off the decimal.
    "0", "-0", "+0.0", "-0e10", "0.1", "0.3", "2.675", "1.0000000596046448", "16777217",
    ".5", "5.", "1E+3", "1e-3",
};
// clang-format on

std::string generalText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

float nearestFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// Results worked out by hand, which the reference above must agree with.
TEST(NumberBytesReference, AgreesWithHandWorkedResults) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625E-46",
         "0"},
        {"2.101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543182373046875E-45",
         "2.8026e-45"},
        {"3.5032461608120426773093239582247903282006548546912894293926707097244777067146515037165954709053039550781250001e-45",
         "4.2039e-45"},
        {"3.4028235e38", "3.40282e+38"},
        {"1000005", "1e+06"}, {"1000015", "1.00002e+06"}, {"100000.5", "100000"}, {"100001.5", "100002"},
        {"999999.5", "1e+06"}, {"9999995", "1e+07"}, {"0.00001", "1e-05"}, {"0.00009999999", "0.0001"},
        {"0.0001", "0.0001"}, {"100000", "100000"}, {"-0", "-0"}, {"0.1", "0.1"},
    };
    // clang-format on
    for (const auto& [text, written] : cases) EXPECT_EQ(generalText(nearestFloat(text)), written) << text;
}

TEST(NumberBytes, HardCasesReadAndWrittenExactly) {
    // One atom per hard text, the text in each of the three coordinates in
    // turn, so that it is read as x, as y and as a negated z. Those lie whole
    // in the reader's buffer, so each is converted where it lies.
    std::string crystal = std::to_string(HardTexts.size() * 4) + "\r\n";
    std::string spheres;
    std::string lastZ;
    auto addAtom = [&](const std::string& x, const std::string& y, const std::string& z) {
        lastZ = z;
        crystal += x + " " + y + " " + z + " C\r\n";
        spheres += "sphere { <" + generalText(nearestFloat(x)) + ", " + generalText(-nearestFloat(z)) + ", " +
                   generalText(nearestFloat(y)) + ">, 0.5\r\n}\r\n";
    };
    for (std::size_t i = 0; i < HardTexts.size(); ++i) {
        const std::string& hard = HardTexts[i];
        const std::string& other = HardTexts[(i + 7) % HardTexts.size()];
        addAtom(hard, "1", other);
        addAtom(other, hard, "2");
        addAtom("3", other, hard);
    }
    // Each text once more, after blanks that put a multiple of 64 KiB inside
    // it, or right after it, at a different place for each: a reader's
    // buffer of any power-of-two size up to that ends there, so the text is
    // read as a number that a refill cuts.
    constexpr std::size_t Block = 64 * 1024;
    for (std::size_t i = 0; i < HardTexts.size(); ++i) {
        const std::string& hard = HardTexts[i];
        const std::size_t boundary = ((crystal.size() + hard.size()) / Block + 1) * Block;
        const std::size_t before = 1 + i % hard.size();  // bytes of the text before the boundary
        crystal.append(boundary - before - crystal.size(), ' ');
        addAtom(hard, "4", HardTexts[(i + 7) % HardTexts.size()]);
    }
    const std::string periodX = "1.17549421e-38", periodZ = "-340282356779733661637539395458142568447";
    crystal += periodX + " " + periodZ + "\r\n";

    ScratchFolder folder;
    folder.writeFile("hard.cry", crystal);
    const ProgramRun run = folder.run({"hard.cry", "0", "0"});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const std::string expected =
        "#include \"colors.inc\"\r\n#declare translatex=" + generalText(nearestFloat(periodX)) +
        ";\r\n#declare translatez=" + generalText(nearestFloat(periodZ)) +
        ";\r\n#declare crystheight=" + generalText(-nearestFloat(lastZ)) + ";\r\n";
    const std::string scene = folder.readFile("hard.pov");
    EXPECT_EQ(scene.substr(0, expected.size()), expected);
    const std::string unionStart = "#declare unitcell=union {\r\n";
    const std::size_t at = scene.find(unionStart);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(scene.substr(at + unionStart.size()), spheres + "}\r\n");
}

}  // namespace
}  // namespace tilegrid::testing
