// Arbitrary bytes as a CIF, cut along a surface that the first four bytes
// choose: each of h, k and l from -3 to 3, 1 to 4 layers, whether every
// site of partial occupancy is kept, the termination, the strain allowed,
// and whether the terminations are listed instead. Whatever the
// text, the importer either names what is wrong (an ImportError, or an
// error of gemmi's that the run reports as a message) or gives a slab that
// keeps its promises: at most 5000 atoms, each inside the rectangle, the top
// one at depth 0 and the rest below it in order, and a crystal file text
// that holds them all. A broken invariant of its own (std::logic_error) is a
// fault, and so is any crash.
#include "importer/cif_reading.h"
#include "importer/crystal_file_text.h"
#include "importer/surface_slab.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

using namespace tilegrid::importer;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkSlab(const Slab& slab) {
    check(slab.atoms.size() <= static_cast<std::size_t>(tilegrid::MaxAtoms));
    check(slab.periodX > 0 && slab.periodY > 0);
    float depth = 0;
    for (const SlabAtom& atom : slab.atoms) {
        check(atom.x >= 0 && atom.x < slab.periodX);
        check(atom.y >= 0 && atom.y < slab.periodY);
        check(atom.z >= depth);
        depth = atom.z;
        check(!atom.symbol.empty() && atom.symbol.size() <= 2);
    }
    check(slab.atoms.empty() || slab.atoms.front().z == 0);
    const std::string text = crystalFileText(slab, "fuzz");
    check(text.compare(0, std::to_string(slab.atoms.size()).size(), std::to_string(slab.atoms.size())) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const MillerIndices indices{data[0] % 7 - 3, data[1] % 7 - 3, data[2] % 7 - 3};
    const int layers = data[3] % 4 + 1;
    const Disorder disorder = data[3] & 4 ? Disorder::EverySite : Disorder::OneAtomForEachPlace;
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
    try {
        // The termination and the strain from the same bytes: 1 to 3, and
        // the default or 5%.
        const SurfaceWanted wanted{indices, layers, data[0] / 7 % 3 + 1, data[1] & 128 ? 0.05 : DefaultStrain};
        const BulkCrystal crystal = readCifCrystal(text, "", disorder);
        if (data[2] & 128) {
            check(!listTerminations(crystal, wanted).empty());
        } else {
            checkSlab(cutSlab(crystal, wanted));
        }
    } catch (const std::logic_error&) {
        std::abort();
    } catch (const std::exception&) {
        // Named for the user: an ImportError, or gemmi's own message.
    }
    return 0;
}
