"""tilegrid-import against ASE, the Atomic Simulation Environment.

For each structure of the table and each of its surfaces, the importer
writes a crystal file, and ASE, which shares no code with it, reads the same
CIF and builds the same surface (ase.build.surface: the same Miller indices
and layers). ASE spans the surface with the vectors of the file's cell, so
its slab's true lattice is found here from its atoms alone: every shift in
the plane that moves each atom onto an atom of its element at its depth.
The two slabs must hold the same atoms: every atom of the crystal file
lies, within a thousandth of an angstrom, on an atom of ASE's slab with the
same element, modulo that lattice, and each atom of ASE's slab, taken modulo
it, is met as often as the rectangle holds the lattice's cells. The
rectangle must be the smallest one that the lattice has. The same holds for
CIFs that ASE writes for bulk crystals it builds itself, in primitive and in
conventional cells (P 1, whose centring the file does not say).

Run: compare_with_ase.py IMPORTER SOURCE_FOLDER WORK_FOLDER; the CIFs are
the examples' and those in tests/importer/structures. Exits 77, which the
test run reports as skipped, where ASE is missing.
"""

import itertools
import math
import os
import subprocess
import sys
import warnings

try:
    import numpy as np
    from ase.build import bulk, surface
    from ase.io import write
    from ase.io.cif import parse_cif
except ImportError as missing:
    print(f"ASE is missing ({missing}; Debian: python3-ase)")
    sys.exit(77)

TOLERANCE = 1e-3  # angstrom
REACH = 6         # lattice vectors i·a + j·b with |i|, |j| up to this

BASIC = [(0, 0, 1), (1, 1, 0), (1, 1, 1)]
# Higher indices, each in lowest terms or not.
HIGHER = [(0, 1, 0), (2, 1, 1), (1, 2, 3), (3, 2, 1), (0, 0, 2), (2, 2, 2)]
# file, data block (None: the file's one), surfaces, and the shortest bond
# of the bulk crystal that ASE reads: the CIF's own check, since published
# settings and origins differ.
STRUCTURES = [
    ("tests/importer/structures/nacl.cif", None, BASIC + HIGHER, ("Na", "Cl", 2.820)),
    ("examples/si.cif", None, BASIC + HIGHER, ("Si", "Si", 2.352)),
    ("tests/importer/structures/copper.cif", None, BASIC, ("Cu", "Cu", 2.556)),
    ("tests/importer/structures/tungsten-bcc.cif", None, BASIC + [(2, 1, 1)], ("W", "W", 2.741)),
    ("tests/importer/structures/c-centred.cif", None, [(0, 0, 1), (1, 1, 0), (1, 0, 0), (0, 1, 0)], ("Ga", "Ga", 2.483)),
    ("tests/importer/structures/rutile.cif", None, BASIC + [(1, 0, 1)], ("Ti", "O", 1.948)),
    ("examples/quartz.cif", None, [(0, 0, 1), (1, 0, 0), (1, 1, 0)], ("Si", "O", 1.605)),
    ("tests/importer/structures/graphite.cif", None, [(0, 0, 1), (1, 0, 0), (1, 1, 0)], ("C", "C", 1.423)),
    ("tests/importer/structures/zinc-oxide-operations.cif", None, [(0, 0, 1), (0, 0, -1), (1, 0, 0)], ("Zn", "O", 1.974)),
    ("tests/importer/structures/two-blocks.cif", "SrTiO3", BASIC, ("Ti", "O", 1.953)),
    ("tests/importer/structures/two-blocks.cif", "CsCl", BASIC, ("Cs", "Cl", 3.571)),
]
# Bulk crystals that ASE builds and writes as CIF; ase.build.bulk gives
# primitive cells, whose angles are not right angles.
ASE_WRITTEN = [
    ("copper-fcc", lambda: bulk("Cu", "fcc", a=3.61), BASIC),
    ("magnesium-hcp", lambda: bulk("Mg", "hcp", a=3.21, c=5.21), [(0, 0, 1), (1, 0, 0)]),
    ("silicon-primitive", lambda: bulk("Si", "diamond", a=5.431), BASIC),
    ("rocksalt-cubic", lambda: bulk("NaCl", "rocksalt", a=5.64, cubic=True), BASIC),
    ("copper-cubic", lambda: bulk("Cu", "fcc", a=3.61, cubic=True), BASIC),
    ("silicon-cubic", lambda: bulk("Si", "diamond", a=5.431, cubic=True), BASIC + [(2, 1, 1)]),
    ("iron-bcc-cubic", lambda: bulk("Fe", "bcc", a=2.87, cubic=True), BASIC),
]
LAYERS = (1, 3)
# Surfaces and the tops of their distinct terminations, from the top down:
# zinc oxide's (0 0 1) ends in O or, with O 0.6 angstrom below, in Zn.
TERMINATIONS = [
    ("tests/importer/structures/zinc-oxide-operations.cif", (0, 0, 1), ["O2", "Zn2"]),
    ("tests/importer/structures/rutile.cif", (1, 1, 0), ["O", "O", "O2 Ti2"]),
]


def read_crystal_file(path):
    words = open(path).read().split()
    count = int(words[0])
    atoms = []
    for i in range(count):
        x, y, z, symbol = words[1 + 4 * i: 5 + 4 * i]
        atoms.append((float(x), float(y), float(z), symbol))
    periods = float(words[1 + 4 * count]), float(words[2 + 4 * count])
    return atoms, periods


def shortest_bond(atoms, first, second):
    distances = atoms.get_all_distances(mic=True)
    symbols = atoms.get_chemical_symbols()
    return min(distances[i, j] for i, j in itertools.product(range(len(atoms)), repeat=2)
               if i != j and {symbols[i], symbols[j]} == {first, second} or
               i != j and first == second == symbols[i] == symbols[j])


def slab_translations(slab):
    """Every shift in the plane, modulo ASE's surface cell, that moves each
    atom of the slab onto an atom of its element at the same depth: the
    true lattice's points in ASE's cell, 0 among them, as 2D vectors."""
    cell = slab.cell[:2, :2]
    inverse = np.linalg.inv(cell)
    positions = slab.positions
    symbols = slab.get_chemical_symbols()
    counts = {symbol: symbols.count(symbol) for symbol in symbols}
    rarest = min(counts, key=counts.get)
    first = symbols.index(rarest)

    def wrapped(step):
        fraction = step @ inverse
        return (fraction - np.floor(fraction + 1e-9)) @ cell

    def lands(i, shift):
        for j in range(len(slab)):
            if symbols[j] != symbols[i] or abs(positions[j, 2] - positions[i, 2]) > TOLERANCE:
                continue
            step = (positions[i, :2] + shift - positions[j, :2]) @ inverse
            step -= np.round(step)
            if np.linalg.norm(step @ cell) < TOLERANCE:
                return True
        return False

    found = []
    for j in range(len(slab)):
        if symbols[j] != rarest or abs(positions[j, 2] - positions[first, 2]) > TOLERANCE:
            continue
        shift = wrapped(positions[j, :2] - positions[first, :2])
        if all(lands(i, shift) for i in range(len(slab))):
            found.append(shift)
    return found


def lattice_points(cell, translations):
    """The true lattice's vectors i·a + j·b + t within ASE's reach, 0 left
    out."""
    points = []
    for i, j in itertools.product(range(-REACH, REACH + 1), repeat=2):
        for t in translations:
            v = i * cell[0] + j * cell[1] + t
            if np.linalg.norm(v) > 1e-6:
                points.append(v)
    return points


def smallest_rectangle(points, area):
    """The fewest lattice cells, of area `area`, that a rectangle of two
    lattice vectors holds, and of such rectangles the shortest long side."""
    best = None
    lengths = [np.linalg.norm(v) for v in points]
    for (u, lu), (v, lv) in itertools.combinations(zip(points, lengths), 2):
        if abs(u @ v) <= 1e-6 * lu * lv:
            cells = round(lu * lv / area)
            if cells > 0 and (best is None or (cells, max(lu, lv)) < best):
                best = (cells, max(lu, lv))
    return best


def same_atoms(ours, periods, slab, sides, translations, cells, shift=(0, 0)):
    """Whether the crystal file's atoms, with its x along sides[0] and y
    along sides[1] of ASE's plane and moved by `shift` in it, are ASE's
    atoms modulo the true lattice, each class of them met `cells` times."""
    cell = slab.cell[:2, :2]
    inverse = np.linalg.inv(cell)
    theirs = slab.positions
    top = theirs[:, 2].max()
    symbols = slab.get_chemical_symbols()

    def match(place, z, symbol):
        for j, position in enumerate(theirs):
            if symbols[j] != symbol or abs(z - (top - position[2])) > TOLERANCE:
                continue
            for t in translations:
                step = (place - position[:2] - t) @ inverse
                step -= np.round(step)
                if np.linalg.norm(step @ cell) < TOLERANCE:
                    return j
        return None

    # Each of ASE's atoms stands for the class of its lattice images: the
    # first atom of the class.
    classes = [match(theirs[j, :2], top - theirs[j, 2], symbols[j]) for j in range(len(slab))]
    met = {c: 0 for c in classes}
    for x, y, z, symbol in ours:
        found = match(x / periods[0] * sides[0] + y / periods[1] * sides[1] + shift, z, symbol)
        if found is None:
            return False
        met[classes[found]] += 1
    return all(count == cells for count in met.values())


def ase_surface(crystal, indices, layers):
    """ASE's slab. ASE takes (0 0 -1) for (0 0 1), as it does any surface
    with a single index; such a surface is the positive one of the crystal
    turned inside out (r to -r), a turn of half a circle in the plane that
    the comparison allows for. Indices with a common factor name the
    planes of their lowest terms, (2 2 2) those of (1 1 1), which is what
    ASE is asked for: its own slab of (2 2 2) is not one of those planes'
    spacings thick."""
    common = math.gcd(*indices)
    indices = tuple(index // common for index in indices)
    if sorted(map(abs, indices))[:2] == [0, 0] and min(indices) < 0:
        crystal = crystal.copy()
        crystal.positions = -crystal.positions
        crystal.wrap()
        indices = tuple(abs(index) for index in indices)
    return surface(crystal, indices, layers)


def ase_keeps_hands(crystal, indices, layers):
    """Whether ASE's slab frame is a rotation of the crystal's (True) or a
    mirror image of it, told by a tiny chiral probe: four atoms, placed in
    the crystal's cell, whose signed volume ASE's slab keeps or turns."""
    from ase import Atoms
    corner = crystal.cell.cartesian_positions([(0.37, 0.41, 0.23)])[0]
    legs = np.array([[0, 0, 0], [0.01, 0, 0], [0.002, 0.01, 0], [0.003, 0.002, 0.01]])
    probe = Atoms("HLiBeB", positions=corner + legs, cell=crystal.cell, pbc=True)
    slab = ase_surface(probe, indices, layers)
    cell = slab.cell[:2, :2]
    first = {symbol: slab.positions[i] for i, symbol in reversed(list(enumerate(slab.get_chemical_symbols())))}
    arms = []
    for symbol in "Li", "Be", "B":
        arm = first[symbol] - first["H"]
        step = arm[:2] @ np.linalg.inv(cell)
        arm[:2] = (step - np.round(step)) @ cell
        arms.append(arm)
    return np.linalg.det(np.array(arms)) * np.linalg.det(legs[1:]) > 0


def check_surface(importer, cif, block, indices, layers, work, ase_bulk, termination=1, quiet=False,
                  moved=False):
    """The importer's slab against ASE's; where ASE's bulk was `moved`, a
    slab that is ASE's moved as one in the plane is the same."""
    name = f"{os.path.basename(cif)}:{block or ''} ({' '.join(map(str, indices))}) x{layers}"
    if termination != 1:
        name += f" termination {termination}"
    crystal = os.path.join(work, "slab.cry")
    command = [importer, cif, "--surface", *map(str, indices), "--layers", str(layers), "-o", crystal]
    if block:
        command += ["--block", block]
    if termination != 1:
        command += ["--termination", str(termination)]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        return f"{name}: the importer failed: {run.stderr.strip()}"
    ours, periods = read_crystal_file(crystal)
    slab = ase_surface(ase_bulk, indices, layers)
    cell = slab.cell[:2, :2]
    translations = slab_translations(slab)
    area = abs(np.linalg.det(cell)) / len(translations)  # the true lattice's cell
    cells = periods[0] * periods[1] / area
    per_cell = len(slab) / len(translations)
    if abs(cells - round(cells)) > 1e-4 or len(ours) != round(cells * per_cell):
        return f"{name}: {len(ours)} atoms in {cells:.4f} cells of the lattice, of {per_cell:g} atoms each"
    points = lattice_points(cell, translations)
    smallest, longest = smallest_rectangle(points, area)
    if round(cells) != smallest:
        return f"{name}: a rectangle of {round(cells)} lattice cells, where one of {smallest} exists"
    if max(periods) > longest + 1e-4:
        return f"{name}: a rectangle with a side of {max(periods):g}, where one of {longest:g} does"
    # The crystal file's x and y sides are lattice vectors of the plane of
    # the same lengths, at right angles; which ones, ASE's own orientation
    # decides, so every such pair is tried.
    along_x = [v for v in points if abs(np.linalg.norm(v) - periods[0]) < 1e-4]
    along_y = [v for v in points if abs(np.linalg.norm(v) - periods[1]) < 1e-4]
    # The crystal file's x, y and up are right-handed, as the crystal's own
    # frame is: a mirror image is another crystal where the crystal is
    # chiral, as quartz is.
    hands = 1 if ase_keeps_hands(ase_bulk, indices, layers) else -1
    for u, v in itertools.product(along_x, along_y):
        if abs(u @ v) > 1e-4 * periods[0] * periods[1] or hands * (u[0] * v[1] - u[1] * v[0]) < 0:
            continue
        shifts = [np.zeros(2)]
        if moved:
            first = ours[0]
            place = first[0] / periods[0] * u + first[1] / periods[1] * v
            top = slab.positions[:, 2].max()
            shifts = [p[:2] - place for p, symbol in zip(slab.positions, slab.get_chemical_symbols())
                      if symbol == first[3] and abs(top - p[2] - first[2]) < TOLERANCE]
        if any(same_atoms(ours, periods, slab, (u, v), translations, round(cells), shift) for shift in shifts):
            if not quiet:
                print(f"ok {name}: {len(ours)} atoms, periods {periods[0]:g} and {periods[1]:g}")
            return None
    return f"{name}: the atoms differ from ASE's"


def cut_above_each_plane(crystal, indices):
    """The crystal moved along the plane's normal so that ASE's cut, at a
    lattice plane, falls halfway between a plane of atoms and the next one
    up: one for each plane of atoms in one spacing."""
    normal = np.array(indices, dtype=float) @ np.linalg.inv(crystal.cell).T
    spacing = 1 / np.linalg.norm(normal)
    normal *= spacing
    heights = sorted({round((p @ normal) % spacing, 4) for p in crystal.positions})
    planes = []
    for h in heights:
        if not planes or h - planes[-1] > 1e-3:
            planes.append(h)
    if spacing - planes[-1] + planes[0] <= 1e-3:
        planes.pop()
    for i, plane in enumerate(planes):
        above = planes[i + 1] if i + 1 < len(planes) else planes[0] + spacing
        moved = crystal.copy()
        moved.positions -= ((plane + above) / 2) * normal
        moved.wrap()
        yield moved


def check_terminations(importer, cif, indices, tops, work, ase_bulk):
    """Every termination that the importer lists is ASE's slab of the
    crystal cut halfway above one of its planes of atoms, the listed top
    plane on top, and the list is `tops`."""
    name = f"{os.path.basename(cif)} ({' '.join(map(str, indices))}) terminations"
    run = subprocess.run([importer, cif, "--surface", *map(str, indices), "--terminations"],
                         capture_output=True, text=True)
    listed = [line.split(": ", 1)[1].split(" on top")[0] for line in run.stdout.splitlines()[1:]]
    if run.returncode != 0 or listed != tops:
        return f"{name}: listed {listed}, not {tops}: {run.stderr.strip()}"
    failures = []
    for termination in range(1, len(tops) + 1):
        for layers in LAYERS:
            if not any(check_surface(importer, cif, None, indices, layers, work, moved, termination, quiet=True,
                                     moved=True) is None for moved in cut_above_each_plane(ase_bulk, indices)):
                failures.append(f"{name}: termination {termination} x{layers} is no cut of the crystal")
            atoms, _ = read_crystal_file(os.path.join(work, "slab.cry"))
            top = [symbol for x, y, z, symbol in atoms if z < TOLERANCE]
            formula = " ".join(s + (str(top.count(s)) if top.count(s) > 1 else "") for s in sorted(set(top)))
            if formula != tops[termination - 1]:
                failures.append(f"{name}: termination {termination} has {formula} on top")
    if not failures:
        print(f"ok {name}: {', '.join(tops)}")
    return "; ".join(failures) or None


def main():
    importer, source, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    warnings.simplefilter("ignore")
    failures = []
    for file, block, surfaces, (first, second, bond) in STRUCTURES:
        cif = os.path.join(source, file)
        blocks = [b for b in parse_cif(cif) if b.has_structure() and (block is None or b.name == block)]
        ase_bulk = blocks[0].get_atoms()
        found = shortest_bond(ase_bulk, first, second)
        if abs(found - bond) > 0.005:
            failures.append(f"{file}:{block or ''}: shortest {first}-{second} bond {found:.3f}, not {bond}")
        for indices, layers in itertools.product(surfaces, LAYERS):
            failures.append(check_surface(importer, cif, block, indices, layers, work, ase_bulk))
    for file, indices, tops in TERMINATIONS:
        cif = os.path.join(source, file)
        ase_bulk = parse_cif(cif).__next__().get_atoms()
        failures.append(check_terminations(importer, cif, indices, tops, work, ase_bulk))
    for name, build, surfaces in ASE_WRITTEN:
        cif = os.path.join(work, name + ".cif")
        write(cif, build())
        ase_bulk = parse_cif(cif).__next__().get_atoms()
        for indices, layers in itertools.product(surfaces, LAYERS):
            failures.append(check_surface(importer, cif, None, indices, layers, work, ase_bulk))
    failures = [failure for failure in failures if failure]
    for failure in failures:
        print("FAILED", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
