// Where the atoms of one cell are, to find those near a place at once.
#pragma once

#include <gemmi/unitcell.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tilegrid::importer {

// A fraction of the cell in [0, 1).
inline double wrap(double value) {
    value -= std::floor(value);
    return value < 1 ? value : 0.0;
}

inline gemmi::Fractional wrapped(const gemmi::Fractional& f) { return {wrap(f.x), wrap(f.y), wrap(f.z)}; }

// The atoms of one cell by where they are: a grid of bins, each at least
// `reach` wide across, so that an atom within `reach` of a place lies in
// the place's bin or a bin beside it (across the cell's faces too).
class PlaceIndex {
public:
    PlaceIndex(const gemmi::UnitCell& cell, double reach, std::size_t atoms) : cell_(cell), reach_(reach) {
        // Bins wider than needed where there are few atoms: about one atom
        // to a bin.
        const long most = static_cast<long>(std::cbrt(static_cast<double>(atoms))) + 1;
        for (int i = 0; i < 3; ++i) {
            // The cell's width across the faces that axis i crosses.
            const gemmi::Vec3 row(cell.frac.mat[i][0], cell.frac.mat[i][1], cell.frac.mat[i][2]);
            const double width = 1 / row.length();
            bins_[i] = std::clamp(static_cast<long>(width / reach), 1L, most);
        }
        places_.resize(static_cast<std::size_t>(bins_[0] * bins_[1] * bins_[2]));
    }

    // `place` in [0, 1) along each axis.
    void add(int atom, const gemmi::Fractional& place) { places_[binOf(place)].push_back({atom, place}); }

    // The first atom added within `reach` of `place` for which `wanted`
    // holds, or -1.
    template <typename Wanted>
    int find(const gemmi::Fractional& place, Wanted wanted) const {
        const long at[3] = {binAlong(place.x, 0), binAlong(place.y, 1), binAlong(place.z, 2)};
        long seen[27];
        int count = 0;
        for (long i = -1; i <= 1; ++i)
            for (long j = -1; j <= 1; ++j)
                for (long k = -1; k <= 1; ++k) {
                    const long bin = index((at[0] + i + bins_[0]) % bins_[0], (at[1] + j + bins_[1]) % bins_[1],
                                           (at[2] + k + bins_[2]) % bins_[2]);
                    // Fewer than three bins along an axis meet the same
                    // bin twice.
                    if (std::find(seen, seen + count, bin) != seen + count) continue;
                    seen[count++] = bin;
                    for (const Entry& entry : places_[static_cast<std::size_t>(bin)])
                        if (cell_.distance_sq(place, entry.place) < reach_ * reach_ && wanted(entry.atom))
                            return entry.atom;
                }
        return -1;
    }

private:
    struct Entry {
        int atom;
        gemmi::Fractional place;
    };
    long binAlong(double fraction, int axis) const {
        return std::min(static_cast<long>(fraction * static_cast<double>(bins_[axis])), bins_[axis] - 1);
    }
    long index(long i, long j, long k) const { return (i * bins_[1] + j) * bins_[2] + k; }
    std::size_t binOf(const gemmi::Fractional& place) const {
        return static_cast<std::size_t>(index(binAlong(place.x, 0), binAlong(place.y, 1), binAlong(place.z, 2)));
    }

    const gemmi::UnitCell& cell_;
    double reach_;
    long bins_[3] = {1, 1, 1};
    std::vector<std::vector<Entry>> places_;
};

}  // namespace tilegrid::importer
