#include "importer/crystal_lattice.h"

#include "importer/place_index.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace tilegrid::importer {
namespace {

using Ints = std::array<long long, 3>;

// The translations within the cell, 0 among them, that move each atom onto
// an atom of its element: how many, and a few that generate them all.
struct LatticePoints {
    std::size_t count = 1;
    std::vector<gemmi::Fractional> generators;
};

// Every translation within the cell, 0 among them, that moves each atom
// onto an atom of its element. Each candidate moves the first atom of the
// rarest element onto another of that element; most fail at the first few
// atoms. The translations found make a group, and a candidate already in
// the group that those found so far generate needs no check: so a cell of
// many lattice points (a supercell written in P 1) costs a few full checks,
// not one for each of its points.
LatticePoints latticePointsOf(const BulkCrystal& crystal) {
    const std::vector<BulkSite>& sites = crystal.sites;
    PlaceIndex index(crystal.cell, SamePlace, sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i) index.add(static_cast<int>(i), sites[i].position);
    std::map<std::string, std::vector<std::size_t>> byElement;
    for (std::size_t i = 0; i < sites.size(); ++i) byElement[sites[i].symbol].push_back(i);
    const std::vector<std::size_t>* rarestPlaces = nullptr;
    for (const auto& [symbol, places] : byElement)
        if (!rarestPlaces || places.size() < rarestPlaces->size()) rarestPlaces = &places;
    if (!rarestPlaces) return {};
    const std::vector<std::size_t>& rarest = *rarestPlaces;

    // The looks at an atom that the checks may take: a cell of nearly the
    // same atoms under many shifts (a supercell with one atom missing)
    // would take one for each atom and shift. Past it, the translations
    // found so far are the lattice: a true one left out makes a larger
    // rectangle, never a wrong slab.
    long long looks = 4'000'000;
    const auto moves = [&](const gemmi::Fractional& step) {
        return std::all_of(sites.begin(), sites.end(), [&](const BulkSite& site) {
            return --looks >= 0 && index.find(wrapped(site.position + step), [&](int atom) {
                return sites[static_cast<std::size_t>(atom)].symbol == site.symbol;
            }) >= 0;
        });
    };
    const auto anyone = [](int) { return true; };
    std::vector<gemmi::Fractional> group{gemmi::Fractional(0, 0, 0)}, generators;
    PlaceIndex members(crystal.cell, SamePlace, rarest.size());
    members.add(0, group.front());
    const BulkSite& first = sites[rarest.front()];
    const auto stepTo = [&](std::size_t atom) { return wrapped(sites[atom].position - first.position); };
    const auto ofFirstsElement = [&](int atom) { return sites[static_cast<std::size_t>(atom)].symbol == first.symbol; };
    for (const std::size_t j : rarest) {
        const gemmi::Fractional step = stepTo(j);
        if (looks < 0) break;
        if (members.find(step, anyone) >= 0 || !moves(step)) continue;
        generators.push_back(step);
        std::vector<gemmi::Fractional> reached{step};
        while (!reached.empty()) {
            const gemmi::Fractional next = reached.back();
            reached.pop_back();
            if (members.find(next, anyone) >= 0) continue;
            // More lattice points than atoms of the rarest element: the
            // translations only nearly make a group, and no lattice is had.
            if (group.size() >= rarest.size()) return {};
            members.add(static_cast<int>(group.size()), next);
            group.push_back(next);
            // Each sum is taken to the atom it reaches, so that the file's
            // rounding does not add up over many steps.
            for (const gemmi::Fractional& generator : generators) {
                const int reach = index.find(wrapped(first.position + next + generator), ofFirstsElement);
                if (reach < 0) return {};
                reached.push_back(stepTo(static_cast<std::size_t>(reach)));
            }
        }
    }
    return {group.size(), generators};
}

// Three vectors that span the lattice of whole-number vectors that `rows`
// span, which must span all three dimensions: the rows are brought to
// echelon form by steps that keep the lattice (Hermite's normal form,
// without its final reduction).
bool latticeBasis(std::vector<Ints> rows, Ints basis[3]) {
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t r = c + 1; r < rows.size(); ++r) {
            const long long a = rows[c][c], b = rows[r][c];
            if (b == 0) continue;
            long long x, y;
            const long long g = extendedGcd(a, b, x, y);
            const Ints pivot = rows[c], other = rows[r];
            // A step of determinant 1: (x, y; -b/g, a/g).
            for (std::size_t k = 0; k < 3; ++k) {
                rows[c][k] = x * pivot[k] + y * other[k];
                rows[r][k] = a / g * other[k] - b / g * pivot[k];
            }
        }
        if (c >= rows.size() || rows[c][c] == 0) return false;
        basis[c] = rows[c];
    }
    return true;
}

long long determinant(const Ints m[3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

long long extendedGcd(long long a, long long b, long long& x, long long& y) {
    long long r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const long long q = r0 / r1;
        r0 = std::exchange(r1, r0 - q * r1);
        s0 = std::exchange(s1, s0 - q * s1);
        t0 = std::exchange(t1, t0 - q * t1);
    }
    if (r0 < 0) r0 = -r0, s0 = -s0, t0 = -t0;
    x = s0;
    y = t0;
    return r0;
}

bool findPrimitiveSetting(const BulkCrystal& crystal, PrimitiveSetting& setting) {
    const LatticePoints lattice = latticePointsOf(crystal);
    const long long points = static_cast<long long>(lattice.count);
    // The lattice points of one cell make a group of `points` members, so
    // `points` times each is a whole vector of the cell: with the cell's
    // own, scaled alike, the group's generators span the lattice `points`
    // times over (a few rows, whose whole numbers stay small).
    if (points <= 1 || crystal.sites.size() % static_cast<std::size_t>(points) != 0) return false;
    std::vector<Ints> rows = {{points, 0, 0}, {0, points, 0}, {0, 0, points}};
    for (const gemmi::Fractional& t : lattice.generators) {
        const double scaled[3] = {t.x * points, t.y * points, t.z * points};
        Ints whole;
        for (int i = 0; i < 3; ++i) {
            whole[static_cast<std::size_t>(i)] = std::llround(scaled[i]);
            // Translations that only nearly make a group: no lattice.
            if (std::fabs(scaled[i] - static_cast<double>(whole[static_cast<std::size_t>(i)])) > 0.25) return false;
        }
        rows.push_back(whole);
    }
    Ints basis[3];
    if (!latticeBasis(rows, basis)) return false;
    long long volume = determinant(basis);
    if (volume < 0) {
        for (long long& v : basis[0]) v = -v;
        volume = -volume;
    }
    // The primitive cell holds 1/points of the cell: points³/points scaled.
    if (volume != points * points) return false;

    // The primitive cell's vectors, in the cell's fractions and in space.
    gemmi::Mat33 columns;
    gemmi::Vec3 sides[3];
    for (int i = 0; i < 3; ++i) {
        const gemmi::Fractional f(static_cast<double>(basis[i][0]) / static_cast<double>(points),
                                  static_cast<double>(basis[i][1]) / static_cast<double>(points),
                                  static_cast<double>(basis[i][2]) / static_cast<double>(points));
        for (int k = 0; k < 3; ++k) columns.a[k][i] = f.at(k);
        sides[i] = crystal.cell.orthogonalize(f);
    }
    BulkCrystal& primitive = setting.crystal;
    primitive.cell.set_from_vectors(sides[0], sides[1], sides[2]);
    // In the file's own frame, not one made again from lengths and angles:
    // their rounding would turn the cell by a hundred-millionth of a
    // radian, which moves an atom a thousand angstrom deep sideways by more
    // than the crystal file's resolution.
    primitive.cell.orth.mat = crystal.cell.orth.mat.multiply(columns);
    primitive.cell.frac.mat = primitive.cell.orth.mat.inverse();
    primitive.notes = crystal.notes;
    primitive.sites.clear();
    const gemmi::Mat33 toPrimitive = columns.inverse();
    PlaceIndex kept(primitive.cell, SamePlace, crystal.sites.size() / static_cast<std::size_t>(points));
    for (const BulkSite& site : crystal.sites) {
        const gemmi::Fractional place = wrapped(gemmi::Fractional(toPrimitive.multiply(site.position)));
        const auto sameElement = [&](int atom) {
            return primitive.sites[static_cast<std::size_t>(atom)].symbol == site.symbol;
        };
        if (kept.find(place, sameElement) >= 0) continue;
        kept.add(static_cast<int>(primitive.sites.size()), place);
        primitive.sites.push_back({site.symbol, place});
    }
    if (primitive.sites.size() * static_cast<std::size_t>(points) != crystal.sites.size()) return false;

    setting.points = points;
    for (int i = 0; i < 3; ++i) setting.basis[static_cast<std::size_t>(i)] = basis[i];
    return true;
}

PrimitivePlane planeInPrimitiveCell(const PrimitiveSetting& setting, const std::array<long long, 3>& hkl) {
    // h·x over the lattice's points x takes the values g/points times the
    // whole numbers, g the common factor of the plane's indices in the
    // primitive cell; h·x counts the cell's planes, so points/g of the
    // lattice's planes fall in one spacing of the cell's. g divides points,
    // since the cell's own vectors are lattice points.
    PrimitivePlane plane;
    for (std::size_t i = 0; i < 3; ++i) {
        const Ints& side = setting.basis[i];
        plane.indices[i] = hkl[0] * side[0] + hkl[1] * side[1] + hkl[2] * side[2];
    }
    const long long common = std::gcd(std::gcd(plane.indices[0], plane.indices[1]), plane.indices[2]);
    for (long long& index : plane.indices) index /= common;
    plane.planesPerSpacing = static_cast<int>(setting.points / common);
    return plane;
}

}  // namespace tilegrid::importer
