/*
 * Writes one crystal as a POV-Ray scene tiled xRepeat by yRepeat times. The file first declares
 * the cell translations and the crystal's height. It then places a camera, and lights around the
 * whole grid, from those values and the repeat counts. Next it defines every atom as a sphere
 * inside one union named unitcell, then places one translated copy of that union per grid
 * position. Atom (x, y, z) is drawn at <x, -z, y>, so the crystal's y becomes the scene's depth.
 */
#include "scene/scene_writer.h"

#include "scene/number_format.h"

#include <cstring>

namespace tilegrid {
namespace {

// The scene's vertical axis points the other way from the crystal's z.
// Flipping the sign bit, not subtracting, turns a z of 0 into -0.
float negated(float value) { return -value; }

// An exact, case-sensitive match, so a symbol such as "Sil" or "si" gets no pigment line.
bool symbolIs(const Atom& atom, const char* symbol) { return std::strcmp(atom.symbol, symbol) == 0; }

void writeAtom(LineWriter& out, const Atom& atom) {
    // Radius 0.5 for every atom, whatever its symbol; the pigment lines below go inside the
    // sphere's braces.
    writeLine(out, "sphere { <", atom.x, ", ", negated(atom.z), ", ", atom.y, ">, 0.5");
    if (symbolIs(atom, "Si")) writeLine(out, "pigment {color Yellow}");
    if (symbolIs(atom, "Ho")) writeLine(out, "pigment {color Grey}");
    writeLine(out, "}");
}

}  // namespace

void writeScene(LineWriter& out, const Crystal& crystal, std::int32_t xRepeat, std::int32_t yRepeat) {
    // A negative count is treated as zero, so neither atoms[atomCount - 1] nor the atom loop can
    // index below the array.
    const std::int32_t atomCount = crystal.atomCount < 0 ? 0 : crystal.atomCount;
    // The height of the last atom; a crystal without atoms lies at height 0.
    const float crystheight = atomCount > 0 ? negated(crystal.atoms[atomCount - 1].z) : 0.0f;

    writeLine(out, "#include \"colors.inc\"");
    writeLine(out, "#declare translatex=", crystal.translatex, ";");
    writeLine(out, "#declare translatez=", crystal.translatez, ";");
    writeLine(out, "#declare crystheight=", crystheight, ";");
    writeLine(out, "background {color Blue}");
    writeLine(out, "camera {");
    // The camera sits 20 units above the centre of the tiled grid and looks straight down: with
    // xRepeat 3, x is translatex*3/2.
    writeLine(out, "location <translatex*", xRepeat, "/2, 20, translatez*", yRepeat, "/2>");
    writeLine(out, "look_at <translatex*", xRepeat, "/2, 0, translatez*", yRepeat, "/2>");
    writeLine(out, "}");
    writeLine(out);
    writeLine(out, "light_source {<translatex*", xRepeat, "/2, 20, translatez*", yRepeat, "/2> White}");
    // One light below the crystal, then four at half height, 20 units past each edge of the grid.
    writeLine(out, "light_source {<translatex*", xRepeat, "/2, crystheight-20, translatez*", yRepeat, "/2> White}");
    writeLine(out, "light_source {<translatex*", xRepeat, "+20, crystheight/2, translatez*", yRepeat, "/2> White}");
    writeLine(out, "light_source {<-20, crystheight/2, translatez*", yRepeat, "/2> White}");
    writeLine(out, "light_source {<translatex*", xRepeat, "/2, crystheight/2, translatez*", yRepeat, "+20> White}");
    writeLine(out, "light_source {<translatex*", xRepeat, "/2, crystheight/2, -20> White}");
    writeLine(out, "#declare unitcell=union {");
    for (std::int32_t j = 0; j < atomCount; ++j) writeAtom(out, crystal.atoms[j]);
    writeLine(out, "}");

    // Writing stops once the writer fails, since xRepeat times yRepeat copies can be very many; a
    // repeat of 0 on either axis writes no copies.
    for (std::int32_t k = 0; k < xRepeat && !out.failed(); ++k) {
        for (std::int32_t l = 0; l < yRepeat && !out.failed(); ++l) {
            writeLine(out, "object {unitcell");
            // Copy (k, l) is shifted k cells along x and l cells along z, so copy (2, 1) moves by
            // 2*translatex and translatez.
            writeLine(out, "translate translatex*", k, "*x");
            writeLine(out, "translate translatez*", l, "*z");
            writeLine(out, "}");
        }
    }
}

}  // namespace tilegrid
