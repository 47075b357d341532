#include "importer/surface_slab.h"

#include "importer/crystal_lattice.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <stdexcept>
#include <tuple>

namespace tilegrid::importer {
namespace {

using Ints = std::array<long long, 3>;  // a lattice vector in the cell's axes

// Two sides count as square to each other when the cosine of their angle is
// this small: a structure file gives the angles that its symmetry fixes as
// whole degrees, which leave a cosine near 1e-16. Up to the allowed strain
// (DefaultStrain, or --strain) a rectangle is made square by a shear.
constexpr double RightAngleCosine = 1e-6;
// The largest rectangle looked for, in cells of the plane's lattice: a
// centred rectangular or hexagonal lattice needs 2; more than this would be
// a picture of a lattice that is not rectangular at all.
constexpr long long MaxCellsPerRectangle = 16;
// An atom this close below a plane, in angstrom, lies on it. A structure
// file writes 1/3 as 0.333333, which puts the atoms of one plane a few
// millionths of an angstrom apart, and gives no position closer than a
// thousandth of an angstrom.
constexpr double OnPlane = 1e-3;
// Coordinates are written to a millionth of an angstrom, far below what any
// structure file knows, so that atoms of one plane get one depth.
constexpr double Resolution = 1e6;

Ints operator+(const Ints& a, const Ints& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Ints operator*(long long m, const Ints& a) { return {m * a[0], m * a[1], m * a[2]}; }
long long dot(const Ints& a, const Ints& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Two vectors that span the lattice of the plane (h k l), whose indices have
// no common factor, and one that steps from one plane to the next: h·across
// is 1. Together they span the whole lattice. The construction is the one
// ase.build.surface makes. With p·k + q·l = g and a·g + b·h = 1:
// h·first = gh - pkh - qlh = 0 and h·second = (kl - lk)/g = 0, so both lie in
// the plane; h·across = bh + a(pk + ql) = bh + ag = 1; and the determinant of
// the three is 1 or -1, so they span every lattice vector, not a sublattice.
struct PlaneBasis {
    Ints first, second, across;
};

PlaneBasis planeBasis(const Ints& hkl) {
    const auto [h, k, l] = hkl;
    if (k == 0 && l == 0) return {{0, 1, 0}, {0, 0, 1}, {h, 0, 0}};
    if (h == 0 && l == 0) return {{0, 0, 1}, {1, 0, 0}, {0, k, 0}};
    if (h == 0 && k == 0) return {{1, 0, 0}, {0, 1, 0}, {0, 0, l}};
    long long p, q, a, b;
    const long long g = extendedGcd(k, l, p, q);  // p·k + q·l = g
    extendedGcd(g, h, a, b);                      // a·g + b·h = 1
    return {{g, -p * h, -q * h}, {0, l / g, -k / g}, {b, a * p, a * q}};
}

std::string numberText(double value, int decimals) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, written.ptr);
}

std::string planeName(const Ints& hkl) {
    return "(" + std::to_string(hkl[0]) + " " + std::to_string(hkl[1]) + " " + std::to_string(hkl[2]) + ")";
}

double snap(double value) { return std::round(value * Resolution) / Resolution + 0.0; }

// A surface whose lattice has no rectangle within the allowed strain: the
// message, and the least strain that would give one.
class ObliqueSurface : public ImportError {
public:
    ObliqueSurface(const std::string& message, double leastStrain) : ImportError(message), leastStrain(leastStrain) {}
    double leastStrain;
};

}  // namespace

std::string percentNumber(double strain, bool up) {
    double percent = strain * 100;
    if (percent > 0) {
        const double scale = std::pow(10.0, 1 - std::floor(std::log10(percent)));
        percent = (up ? std::ceil(percent * scale - 1e-9) : std::round(percent * scale)) / scale;
    }
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, percent).ptr);
}

namespace {

// A plane of atoms parallel to the surface: its level, in spacings of the
// lattice's planes above the lattice plane below it, and its atoms.
struct AtomPlane {
    double level;
    std::map<std::string, int> elements;  // each element's atoms in one lattice cell of the plane
};

class SlabCutter {
public:
    // The plane `hkl` of `crystal`'s cell, which is named `plane` to the
    // user: its lattice, and the smallest rectangle of it whose angle is off
    // a right angle by at most `strain` (the cosine).
    SlabCutter(const BulkCrystal& crystal, const Ints& hkl, std::string plane, double strain);

    // `layers` of the user's spacings, each `planesPerSpacing` of the
    // lattice's, below the level `cutAt` (in spacings above a lattice plane).
    Slab cut(int layers, int planesPerSpacing, double cutAt);

    struct Rectangle;
    // An atom of the slab: its place in the rectangle, its height along the
    // surface's normal, and its element.
    struct Placed {
        double x, y, height;
        const std::string* symbol;
    };

    // The planes of atoms of one spacing, from the top down.
    std::vector<AtomPlane> atomPlanes() const;
    double spacing() const { return spacing_; }

private:
    gemmi::Vec3 cartesian(const Ints& v) const {
        return crystal_.cell.orthogonalize(gemmi::Fractional(double(v[0]), double(v[1]), double(v[2])));
    }
    void reduceLattice(Ints& u, Ints& v) const;
    void findRectangle(const Ints& u, const Ints& v, double strain);
    std::vector<Ints> cosets(const Ints& u, const Ints& v, const Ints& across) const;
    Rectangle rectangle();
    std::vector<Placed> placeAtoms(const Rectangle& rectangle, int slabPlanes, double cutAt) const;

    // Where an atom at `p` lies: h·p counts the lattice's planes, and one
    // less than OnPlane below a plane lies on it.
    double levelOf(const gemmi::Fractional& p) const {
        return hkl_[0] * p.x + hkl_[1] * p.y + hkl_[2] * p.z + OnPlane / spacing_;
    }

    const BulkCrystal& crystal_;
    Ints hkl_;
    std::string plane_;
    PlaneBasis basis_;
    Ints u_{}, v_{};  // the reduced pair that spans the plane's lattice
    // The rectangle's sides, as lattice vectors, and how many lattice cells
    // it holds.
    Ints sideX_{}, sideY_{};
    long long cells_ = 0;
    double strain_ = 0;   // the cosine of its angle, 0 where square
    gemmi::Vec3 normal_;  // outward, towards +(h k l), where `across` leads
    double spacing_ = 0;  // d(h k l) of the lattice
};

SlabCutter::SlabCutter(const BulkCrystal& crystal, const Ints& hkl, std::string plane, double strain)
    : crystal_(crystal), hkl_(hkl), plane_(std::move(plane)), basis_(planeBasis(hkl)) {
    u_ = basis_.first;
    v_ = basis_.second;
    reduceLattice(u_, v_);
    findRectangle(u_, v_, strain);
    normal_ = cartesian(u_).cross(cartesian(v_)).normalized();
    const gemmi::Vec3 step = cartesian(basis_.across);
    if (normal_.dot(step) < 0) normal_ = -normal_;
    spacing_ = step.dot(normal_);
}

std::vector<AtomPlane> SlabCutter::atomPlanes() const {
    std::vector<std::pair<double, const std::string*>> levels;
    for (const BulkSite& site : crystal_.sites) {
        const double level = levelOf(site.position);
        levels.push_back({level - std::floor(level), &site.symbol});
    }
    std::sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<AtomPlane> planes;
    for (const auto& [level, symbol] : levels) {
        // Atoms of one plane lie within OnPlane of its top atom.
        if (planes.empty() || (planes.back().level - level) * spacing_ > OnPlane) planes.push_back({level, {}});
        planes.back().elements[*symbol] += static_cast<int>(cells_);
    }
    return planes;
}

// Gauss's reduction: the shortest pair of vectors that spans the same
// plane lattice, the shorter first.
void SlabCutter::reduceLattice(Ints& u, Ints& v) const {
    for (;;) {
        if (cartesian(u).length_sq() > cartesian(v).length_sq()) std::swap(u, v);
        // Done when v's part along u is at most half of u: a step would
        // only swap the sign of a half, as in a hexagonal lattice.
        const double along = cartesian(u).dot(cartesian(v)) / cartesian(u).length_sq();
        if (std::fabs(along) <= 0.5 + 1e-9) return;
        // The cell's checks keep this far away; a step this long would
        // overflow the vectors' whole numbers.
        if (!(std::fabs(along) < 1e9)) throw ImportError("the surface's lattice is too skewed to reduce");
        const long long m = std::llround(along);
        v = v + (-m) * u;
    }
}

// The smallest rectangle whose sides are vectors of the lattice spanned by
// the reduced pair u, v, and whose angle's cosine is at most `strain`; of
// rectangles of one size, the squarer (all square ones alike), then the one
// with the shortest long side; x along the shorter side.
void SlabCutter::findRectangle(const Ints& u, const Ints& v, double strain) {
    struct Candidate {
        long long i, j;
        gemmi::Vec3 cartesian;
        double length;
    };
    std::vector<Candidate> candidates;
    const long long reach = MaxCellsPerRectangle;
    for (long long j = 0; j <= reach; ++j)
        for (long long i = -reach; i <= reach; ++i) {
            if ((j == 0 && i <= 0) || std::gcd(i, j) != 1) continue;
            const gemmi::Vec3 w = cartesian(i * u + j * v);
            candidates.push_back({i, j, w, w.length()});
        }
    double bestLong = 0, leastStrain = 1;
    for (const Candidate& a : candidates)
        for (const Candidate& b : candidates) {
            if (a.length > b.length) continue;
            const long long cells = std::llabs(a.i * b.j - a.j * b.i);
            if (cells == 0 || cells > MaxCellsPerRectangle) continue;
            double cosine = std::fabs(a.cartesian.dot(b.cartesian)) / (a.length * b.length);
            if (cosine <= RightAngleCosine) cosine = 0;
            leastStrain = std::min(leastStrain, cosine);
            if (cosine > strain) continue;
            if (cells_ != 0 && std::tie(cells, cosine, b.length) >= std::tie(cells_, strain_, bestLong)) continue;
            cells_ = cells;
            strain_ = cosine;
            bestLong = b.length;
            sideX_ = a.i * u + a.j * v;
            sideY_ = b.i * u + b.j * v;
        }
    if (cells_ != 0) return;
    const gemmi::Vec3 cu = cartesian(u), cv = cartesian(v);
    const double degrees = std::acos(cu.dot(cv) / (cu.length() * cv.length())) * 180 / std::acos(-1.0);
    throw ObliqueSurface("the " + plane_ + " surface has an oblique lattice (sides " + numberText(cu.length(), 4) +
                             " and " + numberText(cv.length(), 4) + " angstrom at " + numberText(degrees, 2) +
                             " degrees), with no rectangular cell of up to " + std::to_string(MaxCellsPerRectangle) +
                             " lattice cells within a strain of " + percentNumber(strain) + "%: one needs --strain " +
                             percentNumber(leastStrain, true),
                         leastStrain);
}

Ints cross(const Ints& a, const Ints& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// One lattice vector of each class of the whole lattice modulo the slab's
// cell (sides X, Y and `across`): `cells_` of them, all in the plane
// spanned by u and v. Two vectors t fall in one class when adj(B)·t agree
// modulo det(B), where B holds the three sides as columns; det(B) is
// `cells_`, since `across` adds a single plane to the rectangle.
std::vector<Ints> SlabCutter::cosets(const Ints& u, const Ints& v, const Ints& across) const {
    const Ints rows[3] = {cross(sideY_, across), cross(across, sideX_), cross(sideX_, sideY_)};
    const long long determinant = dot(sideX_, rows[0]);
    if (determinant != cells_) throw std::logic_error("the slab's cell is not the rectangle over one plane");
    std::vector<Ints> classes, shifts;
    for (long long a = 0; a < cells_; ++a)
        for (long long b = 0; b < cells_; ++b) {
            const Ints t = a * u + b * v;
            Ints key;
            for (int i = 0; i < 3; ++i) key[i] = ((dot(rows[i], t) % cells_) + cells_) % cells_;
            if (std::find(classes.begin(), classes.end(), key) != classes.end()) continue;
            classes.push_back(key);
            shifts.push_back(t);
        }
    return shifts;
}

// The rectangle as the crystal file gives it: x along its first side, y in
// the plane, and how a place of the crystal maps into it.
struct SlabCutter::Rectangle {
    gemmi::Vec3 xAxis, yAxis;
    double lengthX = 0, lengthY = 0;  // its sides' true lengths
    double periodX = 0, periodY = 0;  // the same, as the crystal file writes them
    // A rectangle that is not quite square is made so by a shear in the
    // plane, which keeps x along its first side and moves its second to y:
    // a place moves along x by `shear` times its y, and y stretches by
    // `stretch`. A square one is left as it is, to the last bit.
    double shear = 0, stretch = 1;
    double moved = 0;  // how far the shear moves a place, for each unit of its y

    // Where the place `r` lies in the rectangle, each side taken modulo its
    // true length: the side as written, rounded to a millionth, would move
    // an atom that the stacking of the planes shifts by hundreds of sides by
    // as many rounding errors.
    std::pair<double, double> placeOf(const gemmi::Vec3& r) const {
        const auto wrap = [](double value, double length, double period) {
            value = snap(value - length * std::floor(value / length));
            return value < period ? value : 0.0;
        };
        const double x = r.dot(xAxis), y = r.dot(yAxis);
        return {wrap(x + shear * y, lengthX, periodX), wrap(y * stretch, lengthY, periodY)};
    }
};

SlabCutter::Rectangle SlabCutter::rectangle() {
    Rectangle rectangle;
    rectangle.xAxis = cartesian(sideX_).normalized();
    rectangle.yAxis = normal_.cross(rectangle.xAxis);
    if (cartesian(sideY_).dot(rectangle.yAxis) < 0) sideY_ = -1 * sideY_;
    rectangle.lengthX = cartesian(sideX_).length();
    rectangle.lengthY = cartesian(sideY_).length();
    rectangle.periodX = snap(rectangle.lengthX);
    rectangle.periodY = snap(rectangle.lengthY);
    const gemmi::Vec3 sideY = cartesian(sideY_);
    if (strain_ != 0) {
        rectangle.shear = -sideY.dot(rectangle.xAxis) / sideY.dot(rectangle.yAxis);
        rectangle.stretch = rectangle.lengthY / sideY.dot(rectangle.yAxis);
    }
    rectangle.moved =
        std::hypot(sideY.dot(rectangle.xAxis), sideY.dot(rectangle.yAxis) - rectangle.lengthY) / rectangle.lengthY;
    return rectangle;
}

// Every atom of `slabPlanes` lattice planes below the level `cutAt`, in the
// rectangle: each site of the cell, in each copy of the cell that the
// rectangle holds, moved down along `across` to each plane in turn.
std::vector<SlabCutter::Placed> SlabCutter::placeAtoms(const Rectangle& rectangle, int slabPlanes, double cutAt) const {
    std::vector<Placed> placed;
    placed.reserve(crystal_.sites.size() * static_cast<std::size_t>(cells_) * static_cast<std::size_t>(slabPlanes));
    const std::vector<Ints> shifts = cosets(u_, v_, basis_.across);
    for (const BulkSite& site : crystal_.sites)
        for (const Ints& shift : shifts) {
            const gemmi::Fractional p(site.position.x + shift[0], site.position.y + shift[1],
                                      site.position.z + shift[2]);
            // Which plane the atom lies above, counted from the cut, and the
            // lattice step `across` moves it down to the lowest one.
            const double planes = std::floor(levelOf(p) - cutAt);
            for (int layer = 0; layer < slabPlanes; ++layer) {
                const double m = layer - planes;
                const gemmi::Fractional q(p.x + m * basis_.across[0], p.y + m * basis_.across[1],
                                          p.z + m * basis_.across[2]);
                const gemmi::Vec3 r = crystal_.cell.orthogonalize(q);
                const auto [x, y] = rectangle.placeOf(r);
                placed.push_back({x, y, r.dot(normal_), &site.symbol});
            }
        }
    return placed;
}

// The slab of the atoms `placed` in `rectangle`, as the crystal file writes
// it: depths from the top atom down, and places as floats in the cell.
Slab slabOf(const SlabCutter::Rectangle& rectangle, const std::vector<SlabCutter::Placed>& placed) {
    double top = -HUGE_VAL;
    for (const SlabCutter::Placed& atom : placed) top = std::max(top, atom.height);
    Slab slab;
    slab.periodX = static_cast<float>(rectangle.periodX);
    slab.periodY = static_cast<float>(rectangle.periodY);
    for (const SlabCutter::Placed& atom : placed)
        slab.largestShift = std::max(slab.largestShift, atom.y * rectangle.moved);
    slab.atoms.reserve(placed.size());
    // A place just below the period may round up to it as a float: it is
    // then the next cell's place 0.
    const auto inCell = [](double place, float period) {
        const float rounded = static_cast<float>(place);
        return rounded < period ? rounded : 0.0f;
    };
    for (const SlabCutter::Placed& atom : placed)
        slab.atoms.push_back({inCell(atom.x, slab.periodX), inCell(atom.y, slab.periodY),
                              static_cast<float>(snap(top - atom.height)), *atom.symbol});
    // From the top down, so that the last atom is the deepest: the scene
    // takes its height from the last atom.
    std::stable_sort(slab.atoms.begin(), slab.atoms.end(), [](const SlabAtom& a, const SlabAtom& b) {
        return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
    });
    return slab;
}

Slab SlabCutter::cut(int layers, int planesPerSpacing, double cutAt) {
    const int slabPlanes = layers * planesPerSpacing;
    const long long atomCount = static_cast<long long>(crystal_.sites.size()) * cells_ * slabPlanes;
    if (atomCount > MaxAtoms)
        throw ImportError(std::to_string(layers) + (layers == 1 ? " layer" : " layers") + " of the " + plane_ +
                          " surface hold " + std::to_string(atomCount) + " atoms, more than the " +
                          std::to_string(MaxAtoms) + " that a crystal file can hold");
    const Rectangle box = rectangle();
    Slab slab = slabOf(box, placeAtoms(box, slabPlanes, cutAt));
    slab.cellsPerRectangle = static_cast<int>(cells_);
    slab.strain = strain_;
    return slab;
}

// The terminations of a cutter's surface, each with the level to cut at:
// one for each plane of atoms, from the top down, but for those whose
// surface is one already listed, the planes below them at the same depths
// with the same atoms.
struct Cut {
    Termination termination;
    double level;
};

std::vector<Cut> cutsOf(const SlabCutter& cutter) {
    const std::vector<AtomPlane> planes = cutter.atomPlanes();
    const std::size_t count = planes.size();
    const double spacing = cutter.spacing();
    // The planes below plane k, over one spacing: their depths and atoms.
    const auto sameBelow = [&](std::size_t k, std::size_t l) {
        for (std::size_t j = 0; j < count; ++j) {
            const AtomPlane &a = planes[(k + j) % count], &b = planes[(l + j) % count];
            const double depthA = planes[k].level - a.level + (k + j >= count ? 1 : 0);
            const double depthB = planes[l].level - b.level + (l + j >= count ? 1 : 0);
            if (a.elements != b.elements || std::fabs(depthA - depthB) * spacing > 2 * OnPlane) return false;
        }
        return true;
    };
    std::vector<Cut> cuts;
    std::vector<std::size_t> listed;
    for (std::size_t k = 0; k < count; ++k) {
        if (std::any_of(listed.begin(), listed.end(), [&](std::size_t l) { return sameBelow(k, l); })) continue;
        listed.push_back(k);
        std::string top;
        for (const auto& [element, atoms] : planes[k].elements)
            top += (top.empty() ? "" : " ") + element + (atoms > 1 ? std::to_string(atoms) : "");
        // The first is cut at a lattice plane, as it always was; the others
        // halfway between their top plane and the plane above it.
        const double level = k == 0 ? 0 : (planes[k].level + planes[k - 1].level) / 2;
        cuts.push_back({{top, (planes[0].level - planes[k].level) * spacing}, level});
    }
    return cuts;
}

// The surfaces of small indices (up to 2) of `lattice` that have a square
// rectangle, nearest in the direction of their normal to `hkl` first.
std::string squareSurfacesNear(const BulkCrystal& lattice, const PrimitiveSetting* primitive, const Ints& hkl,
                               const gemmi::UnitCell& cell) {
    const auto normalOf = [&](const Ints& indices) {
        return cell.frac.mat.transpose()
            .multiply(gemmi::Vec3(double(indices[0]), double(indices[1]), double(indices[2])))
            .normalized();
    };
    const gemmi::Vec3 wanted = normalOf(hkl);
    std::vector<std::pair<double, Ints>> square;
    for (long long h = -2; h <= 2; ++h)
        for (long long k = -2; k <= 2; ++k)
            for (long long l = -2; l <= 2; ++l) {
                const Ints indices{h, k, l};
                // One of each pair of opposite surfaces, whose lattices are one.
                const long long first = h != 0 ? h : k != 0 ? k : l;
                if (first <= 0 || std::gcd(std::gcd(h, k), l) != 1 || indices == hkl) continue;
                const Ints inLattice = primitive ? planeInPrimitiveCell(*primitive, indices).indices : indices;
                try {
                    SlabCutter(lattice, inLattice, planeName(indices), RightAngleCosine);
                } catch (const ImportError&) {
                    continue;
                }
                square.push_back({-std::fabs(normalOf(indices).dot(wanted)), indices});
            }
    std::sort(square.begin(), square.end(),
              [](const auto& a, const auto& b) { return std::tie(a.first, a.second) < std::tie(b.first, b.second); });
    if (square.empty()) return "no surface of indices up to 2 has a rectangular cell";
    std::string names;
    for (std::size_t i = 0; i < square.size() && i < 3; ++i) names += (i ? ", " : "") + planeName(square[i].second);
    return "surfaces with a rectangular cell: " + names;
}

// Calls `use` with the cutter of the surface (h k l) of `crystal`, whose
// indices are taken in lowest terms, and the lattice's planes in one
// spacing of the file's cell. A surface that has no rectangle within the
// strain allowed is refused with the surfaces nearby that have one.
template <typename Use>
auto withCutter(const BulkCrystal& crystal, MillerIndices indices, double strain, Use use) {
    const long long common = std::gcd(std::gcd(indices[0], indices[1]), indices[2]);
    if (common == 0) throw ImportError("the surface (0 0 0) names no plane");
    for (long long& index : indices) index /= common;
    // The surface's lattice is the crystal's own, which a centred cell, or
    // one whose file hides translations, holds more of than its vectors
    // span.
    PrimitiveSetting primitive;
    const bool centred = findPrimitiveSetting(crystal, primitive);
    const BulkCrystal& lattice = centred ? primitive.crystal : crystal;
    const PrimitivePlane plane = centred ? planeInPrimitiveCell(primitive, indices) : PrimitivePlane{indices, 1};
    try {
        return use(SlabCutter(lattice, plane.indices, planeName(indices), strain), plane.planesPerSpacing);
    } catch (const ObliqueSurface& oblique) {
        throw ImportError(std::string(oblique.what()) + "; " +
                          squareSurfacesNear(lattice, centred ? &primitive : nullptr, indices, crystal.cell));
    }
}

}  // namespace

std::vector<Termination> listTerminations(const BulkCrystal& crystal, const SurfaceWanted& wanted) {
    return withCutter(crystal, wanted.indices, wanted.strain, [](SlabCutter cutter, int) {
        std::vector<Termination> terminations;
        for (const Cut& cut : cutsOf(cutter)) terminations.push_back(cut.termination);
        return terminations;
    });
}

Slab cutSlab(const BulkCrystal& crystal, const SurfaceWanted& wanted) {
    return withCutter(crystal, wanted.indices, wanted.strain, [&](SlabCutter cutter, int planesPerSpacing) {
        double level = 0;
        const int termination = wanted.termination;
        if (termination != 1) {
            const std::vector<Cut> cuts = cutsOf(cutter);
            if (termination < 1 || static_cast<std::size_t>(termination) > cuts.size())
                throw ImportError("the " + planeName(wanted.indices) + " surface has " + std::to_string(cuts.size()) +
                                  (cuts.size() == 1 ? " termination" : " terminations") + ", not " +
                                  std::to_string(termination) + " (--terminations lists them)");
            level = cuts[static_cast<std::size_t>(termination - 1)].level;
        }
        return cutter.cut(wanted.layers, planesPerSpacing, level);
    });
}

}  // namespace tilegrid::importer
