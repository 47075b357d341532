#include "importer/cif_reading.h"

#include "importer/place_index.h"

#include <gemmi/cif.hpp>
#include <gemmi/elem.hpp>
#include <gemmi/numb.hpp>
#include <gemmi/symmetry.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <numeric>
#include <optional>

namespace tilegrid::importer {
namespace {

// A tag's value as text, under the first of `tags` that the block gives a
// value that is not null ("?" or ".").
std::optional<std::string> firstValue(const gemmi::cif::Block& block, std::initializer_list<const char*> tags) {
    for (const char* tag : tags)
        if (const std::string* value = block.find_value(tag); value && !gemmi::cif::is_null(*value))
            return gemmi::cif::as_string(*value);
    return std::nullopt;
}

// A name or value from the file as a message shows it: cut after 60 bytes,
// so that no file makes a message of a megabyte. (Control bytes are the
// message's own to escape.)
std::string shown(const std::string& value) {
    constexpr std::size_t Longest = 60;
    return value.size() <= Longest ? value : value.substr(0, Longest) + "...";
}

// A cell's length or angle as the file might write it: at most four
// decimals, without trailing zeros.
std::string numberText(double value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    std::string kept(text, written.ptr);
    kept.erase(kept.find_last_not_of('0') + 1);
    if (kept.back() == '.') kept.pop_back();
    return kept;
}

// gemmi says where the grammar broke as "<name>:<line>:<column>: <what>",
// and the text has no name of its own: "line <line>, column <column>:
// <what>" reads better after the file's name. A fault of the whole file
// comes as "<name>: <what>": just what.
std::string placeOfError(const std::string& message) {
    const char* const end = message.data() + message.size();
    unsigned line = 0, column = 0;
    if (message.compare(0, 2, ": ") == 0) return message.substr(2);
    if (message.empty() || message[0] != ':') return message;
    const auto lineRead = std::from_chars(message.data() + 1, end, line);
    if (lineRead.ec != std::errc() || lineRead.ptr == end || *lineRead.ptr != ':') return message;
    const auto columnRead = std::from_chars(lineRead.ptr + 1, end, column);
    if (columnRead.ec != std::errc() || end - columnRead.ptr < 2 || columnRead.ptr[0] != ':' ||
        columnRead.ptr[1] != ' ')
        return message;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
           std::string(columnRead.ptr + 2, end);
}

gemmi::cif::Block& chooseBlock(gemmi::cif::Document& document, const std::string& blockName) {
    if (!blockName.empty()) {
        if (gemmi::cif::Block* block = document.find_block(blockName)) return *block;
        throw ImportError("no data block named " + shown(blockName));
    }
    // A journal's file often holds a block of its own before the structure;
    // only blocks that list atom sites can be meant.
    std::vector<gemmi::cif::Block*> structures;
    for (gemmi::cif::Block& block : document.blocks)
        if (block.find_values("_atom_site_fract_x").item()) structures.push_back(&block);
    if (structures.size() == 1) return *structures.front();
    if (structures.empty()) {
        if (document.blocks.empty()) throw ImportError("no data block");
        throw ImportError("no atom sites (_atom_site_fract_x, _atom_site_fract_y, _atom_site_fract_z)");
    }
    std::string names;
    for (const gemmi::cif::Block* block : structures) {
        names += (names.empty() ? "" : ", ") + block->name;
        if (names.size() > 60) break;
    }
    throw ImportError(std::to_string(structures.size()) + " data blocks list atom sites (" + shown(names) +
                      "): choose one with --block");
}

gemmi::UnitCell readCell(const gemmi::cif::Block& block) {
    double values[6];
    const char* tags[6] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                           "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (int i = 0; i < 6; ++i) {
        const std::optional<std::string> text = firstValue(block, {tags[i]});
        if (!text && i < 3) throw ImportError(std::string("no cell (") + tags[i] + ")");
        values[i] = text ? gemmi::cif::as_number(*text) : 90.0;
        if (!std::isfinite(values[i])) throw ImportError(std::string("no number in ") + tags[i]);
    }
    // A crystal's cell: no length below a hundredth of an angstrom or above
    // ten thousand, and no cell so flat that it holds less than a hundredth
    // of the box of its lengths (angles as far from right as 8 degrees).
    bool good = true;
    for (int i = 0; i < 3; ++i) good = good && values[i] >= 0.01 && values[i] <= 10000;
    for (int i = 3; i < 6; ++i) good = good && values[i] > 0 && values[i] < 180;
    gemmi::UnitCell cell;
    if (good) cell.set(values[0], values[1], values[2], values[3], values[4], values[5]);
    if (!good || !(cell.volume >= 0.01 * values[0] * values[1] * values[2]))
        throw ImportError("no crystal has this cell: each length from 0.01 to 10000 angstrom, and a cell not flat");
    return cell;
}

// gemmi reads the numbers of an operation ("1/2", "2*x") as they come, and
// a long one would overflow there; no operation needs more than two digits.
bool numbersFitOperation(const std::string& triplet) {
    std::size_t run = 0;
    for (const char c : triplet) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 3) return false;
    }
    return true;
}

// The space group of one of the 530 settings in the tables whose Hall
// symbol this is, compared without regard to case and blanks. gemmi's parser
// of Hall symbols trusts its input (a malformed symbol reads outside its
// tables), so only the tables' own symbols are taken; a file that needs
// another setting lists its operations.
const gemmi::SpaceGroup* spaceGroupOfHallSymbol(const std::string& symbol) {
    const auto plain = [](const char* text) {
        std::string kept;
        for (; *text; ++text)
            if (*text != ' ' && *text != '_')
                kept += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
        return kept;
    };
    const std::string wanted = plain(symbol.c_str());
    for (const gemmi::SpaceGroup& group : gemmi::spacegroup_tables::main)
        if (plain(group.hall) == wanted) return &group;
    return nullptr;
}

// An operation as gemmi reads it: in lower case, and with each decimal
// translation, as older files write them ("-Z+0.5", "x+0.3333"), as the
// fraction of 24ths that it stands for; none when a decimal is none.
std::optional<std::string> withFractions(const std::string& operation) {
    std::string written;
    for (std::size_t i = 0; i < operation.size();) {
        const char c = operation[i];
        if ((c < '0' || c > '9') && c != '.') {
            written += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ++i;
            continue;
        }
        const std::size_t end = operation.find_first_not_of("0123456789.", i);
        const std::string number = operation.substr(i, end == std::string::npos ? end : end - i);
        i = end == std::string::npos ? operation.size() : end;
        if (number.find('.') == std::string::npos) {
            written += number;
            continue;
        }
        double value = 0;
        const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
        if (read.ec != std::errc() || read.ptr != number.data() + number.size() || !(value < 1e3)) return std::nullopt;
        // Within a thousandth of a 24th: 0.3333 is 8/24, 0.0833 is 2/24.
        const double twentyFourths = std::round(value * 24);
        if (std::fabs(value * 24 - twentyFourths) > 0.024) return std::nullopt;
        const long long whole = static_cast<long long>(twentyFourths), common = std::gcd(whole, 24LL);
        written += std::to_string(whole / common) + (common == 24 ? "" : "/" + std::to_string(24 / common));
    }
    return written;
}

// No space group has more operations than F m -3 m, 48 for each of its 4
// lattice points.
constexpr std::size_t MostOperations = 192;

// The group of the listed operations, which must be one: every product of
// two is listed too (the identity may go unsaid). A file that lists only
// some of its group's operations would make only some of its atoms.
gemmi::GroupOps groupOf(std::vector<gemmi::Op> listed) {
    std::vector<gemmi::Op> operations{gemmi::Op::identity()};
    for (gemmi::Op& operation : listed)
        if (std::find(operations.begin(), operations.end(), operation.wrap()) == operations.end())
            operations.push_back(operation);
    if (operations.size() > MostOperations)
        throw ImportError(std::to_string(operations.size()) + " symmetry operations, more than any space group has (" +
                          std::to_string(MostOperations) + ")");
    for (const gemmi::Op& a : operations)
        for (const gemmi::Op& b : operations) {
            const gemmi::Op product = a * b;
            if (std::find(operations.begin(), operations.end(), product) == operations.end())
                throw ImportError("the symmetry operations are no group: '" + a.triplet() + "' after '" + b.triplet() +
                                  "' is '" + product.triplet() + "', which is not listed");
        }
    return gemmi::split_centering_vectors(operations);
}

// The space group's operations, each listed, or from the Hall symbol, or
// from the Hermann-Mauguin symbol (whose setting, such as ":2" for the
// second origin, is part of it). An unknown Hall symbol leaves the choice to
// the Hermann-Mauguin symbol, where there is one.
gemmi::GroupOps readSymmetry(gemmi::cif::Block& block, const gemmi::UnitCell& cell, std::vector<std::string>& notes) {
    for (const char* tag :
         {"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
        gemmi::cif::Column column = block.find_values(tag);
        if (!column.item()) continue;
        std::vector<gemmi::Op> operations;
        for (const std::string& value : column) {
            const std::string written = gemmi::cif::as_string(value);
            const auto refuse = [&] {
                return ImportError("no symmetry operation in " + std::string(tag) + " '" + shown(written) + "'");
            };
            const std::optional<std::string> triplet = withFractions(written);
            if (!triplet || !numbersFitOperation(*triplet)) throw refuse();
            try {
                operations.push_back(gemmi::parse_triplet(*triplet));
            } catch (const std::exception&) {
                throw refuse();
            }
        }
        if (!operations.empty()) return groupOf(operations);
    }
    const auto hall = firstValue(block, {"_space_group_name_Hall", "_symmetry_space_group_name_Hall"});
    if (hall)
        if (const gemmi::SpaceGroup* group = spaceGroupOfHallSymbol(*hall)) return group->operations();
    if (const auto name = firstValue(block, {"_space_group_name_H-M_alt", "_symmetry_space_group_name_H-M"})) {
        if (const gemmi::SpaceGroup* group = gemmi::find_spacegroup_by_name(*name, cell.alpha, cell.gamma))
            return group->operations();
        throw ImportError("unknown space group '" + shown(*name) + "'");
    }
    if (hall) throw ImportError("unknown space group: Hall symbol '" + shown(*hall) + "'");
    // As the field's other tools read such a file: no symmetry but the
    // cell's.
    notes.push_back(
        "no space group given (_space_group_symop_operation_xyz, _space_group_name_Hall or "
        "_space_group_name_H-M_alt); read as P 1");
    return gemmi::split_centering_vectors({gemmi::Op::identity()});
}

// A fraction of the cell that a structure file can mean: a site a few cells
// away is one written in another cell, but a coordinate such as 1e16 is no
// place (every whole number is one, and its symmetry copies are lost to
// rounding).
constexpr double MostFraction = 100;

// The operation of `symmetry` that changes the metric of `cell` (its lengths
// and angles, RᵀGR against G) by more than the file's precision, a
// thousandth of the largest squared length; null where each keeps it.
const gemmi::Op* operationChangingCell(const gemmi::UnitCell& cell, const gemmi::GroupOps& symmetry) {
    const double precision = 1e-3 * std::max({cell.a * cell.a, cell.b * cell.b, cell.c * cell.c});
    for (const gemmi::Op& operation : symmetry.sym_ops) {
        gemmi::GroupOps one;
        one.sym_ops = {operation};
        if (!gemmi::UnitCell(cell).is_compatible_with_groupops(one, precision)) return &operation;
    }
    return nullptr;
}

// A cell must have its space group's symmetry: angles left out are right
// angles, which a trigonal or hexagonal group's 3-fold axis contradicts.
// No angle is guessed: the message says which is missing.
void checkCellKeepsSymmetry(const gemmi::cif::Block& block, const gemmi::UnitCell& cell,
                            const gemmi::GroupOps& symmetry) {
    const gemmi::Op* changing = operationChangingCell(cell, symmetry);
    if (!changing) return;
    if (!firstValue(block, {"_cell_angle_gamma"}) && std::fabs(cell.a - cell.b) <= 1e-3 * cell.a) {
        gemmi::UnitCell hexagonal;
        hexagonal.set(cell.a, cell.b, cell.c, cell.alpha, cell.beta, 120);
        if (!operationChangingCell(hexagonal, symmetry))
            throw ImportError(
                "the space group needs gamma = 120 degrees, which the file does not give "
                "(_cell_angle_gamma)");
    }
    throw ImportError("the cell (" + numberText(cell.a) + " " + numberText(cell.b) + " " + numberText(cell.c) +
                      " angstrom, " + numberText(cell.alpha) + " " + numberText(cell.beta) + " " +
                      numberText(cell.gamma) + " degrees) lacks its space group's symmetry: the operation '" +
                      changing->triplet() + "' changes it");
}

// The element that a site's type symbol or label names, as the field's
// tools read one: the leading two letters where they name an element, else
// the first ("OW1", "Hw", "KA(m)", "Oa" are O, H, K, O; "Ca1" is Ca), and a
// water site ("Wat", "WatOW", "Wat(25)") is its oxygen; digits, charges and
// suffixes after the letters say nothing of it. Empty where nothing names
// one.
std::string elementOf(const std::string& name) {
    std::size_t letters = 0;
    while (letters < name.size() && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
    if (letters >= 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'w' &&
        std::tolower(static_cast<unsigned char>(name[1])) == 'a' &&
        std::tolower(static_cast<unsigned char>(name[2])) == 't')
        return "O";
    for (std::size_t size = std::min<std::size_t>(letters, 2); size > 0; --size) {
        const gemmi::El element = gemmi::find_element(name.substr(0, size).c_str());
        if (element != gemmi::El::X) return gemmi::element_name(element);
    }
    return "";
}

// One row of the atom sites, as the file lists it.
struct ListedSite {
    std::string name;  // the label, or which row it is where it has none
    std::string element;
    gemmi::Fractional place;
    double occupancy = 1;
};

// The atom sites, each with its element from its type symbol ("O2-" is O),
// or, where that is missing ("?", "." or no column), from its label.
// Every item is read here, by gemmi's reader of CIF numbers, and no other
// item of the loop is parsed at all.
std::vector<ListedSite> readSites(gemmi::cif::Block& block) {
    enum { X, Y, Z, Label, TypeSymbol, Occupancy };
    gemmi::cif::Table table =
        block.find("_atom_site_", {"fract_x", "fract_y", "fract_z", "?label", "?type_symbol", "?occupancy"});
    if (!table.ok() || table.length() == 0)
        throw ImportError("no atom sites (_atom_site_fract_x, _atom_site_fract_y, _atom_site_fract_z)");
    if (table.length() > static_cast<std::size_t>(MaxCellAtoms))
        throw ImportError(std::to_string(table.length()) + " atom sites, more than a cell can hold (" +
                          std::to_string(MaxCellAtoms) + ") whose slab fits in a crystal file");
    std::vector<ListedSite> sites;
    for (std::size_t row = 0; row < table.length(); ++row) {
        gemmi::cif::Table::Row item = table[row];
        const auto text = [&](int column) {
            return item.has(column) && !gemmi::cif::is_null(item[column]) ? gemmi::cif::as_string(item[column])
                                                                          : std::string();
        };
        ListedSite site;
        const std::string label = text(Label), typeSymbol = text(TypeSymbol);
        site.name = label.empty() ? "in row " + std::to_string(row + 1) + " of the atom sites" : shown(label);
        site.place = gemmi::Fractional(gemmi::cif::as_number(item[X]), gemmi::cif::as_number(item[Y]),
                                       gemmi::cif::as_number(item[Z]));
        const gemmi::Fractional& f = site.place;
        if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.z))
            throw ImportError("site " + site.name + " has no fractional coordinates");
        if (std::fabs(f.x) > MostFraction || std::fabs(f.y) > MostFraction || std::fabs(f.z) > MostFraction)
            throw ImportError("site " + site.name + " lies outside -100 to 100 in the cell's fractions");
        site.element = elementOf(typeSymbol.empty() ? label : typeSymbol);
        if (site.element.empty())
            throw ImportError("site " + site.name + " names no element ('" +
                              shown(typeSymbol.empty() ? label : typeSymbol) + "'): give it an _atom_site_type_symbol");
        if (item.has(Occupancy)) site.occupancy = gemmi::cif::as_number(item[Occupancy], 1.0);
        sites.push_back(std::move(site));
    }
    return sites;
}

// Sites of partial occupancy closer than this, in angstrom, are one place
// that the file lets several atoms take in turn (split and mixed sites):
// closer than any bond but that of two hydrogen atoms.
constexpr double OnePlace = 0.7;

// One atom for each place of disordered sites: where atoms of partial
// occupancy share a place, and their occupancies add up to at most 1 (with
// the file's two decimals), the one of the largest stays. The count of
// atoms left out.
int keepOneAtomForEachPlace(BulkCrystal& crystal) {
    std::vector<BulkSite>& sites = crystal.sites;
    PlaceIndex partial(crystal.cell, OnePlace, sites.size());
    for (std::size_t i = 0; i < sites.size(); ++i)
        if (sites[i].occupancy < 1) partial.add(static_cast<int>(i), sites[i].position);
    std::vector<bool> left(sites.size(), false);
    int count = 0;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (sites[i].occupancy >= 1 || left[i]) continue;
        std::vector<std::size_t> place;
        double occupied = 0;
        partial.find(sites[i].position, [&](int atom) {
            if (!left[static_cast<std::size_t>(atom)]) {
                place.push_back(static_cast<std::size_t>(atom));
                occupied += sites[static_cast<std::size_t>(atom)].occupancy;
            }
            return false;
        });
        if (place.size() < 2 || occupied > 1.02) continue;
        const std::size_t kept = *std::max_element(place.begin(), place.end(), [&](std::size_t a, std::size_t b) {
            return sites[a].occupancy < sites[b].occupancy || (sites[a].occupancy == sites[b].occupancy && a > b);
        });
        for (const std::size_t atom : place)
            if (atom != kept) left[atom] = true, ++count;
    }
    std::size_t i = 0;
    sites.erase(std::remove_if(sites.begin(), sites.end(), [&](const BulkSite&) { return left[i++]; }), sites.end());
    return count;
}

}  // namespace

BulkCrystal readCifCrystal(std::string_view text, const std::string& blockName, Disorder disorder) {
    gemmi::cif::Document document;
    try {
        document = gemmi::cif::read_memory(text.data(), text.size(), "");
    } catch (const std::exception& error) {
        throw ImportError("not a CIF file: " + placeOfError(error.what()));
    }
    gemmi::cif::Block& block = chooseBlock(document, blockName);
    const std::vector<ListedSite> listed = readSites(block);

    BulkCrystal crystal;
    crystal.cell = readCell(block);
    const gemmi::GroupOps symmetry = readSymmetry(block, crystal.cell, crystal.notes);
    checkCellKeepsSymmetry(block, crystal.cell, symmetry);
    std::vector<gemmi::FTransform> images;
    for (const gemmi::Op& operation : symmetry)
        if (operation != gemmi::Op::identity())
            images.emplace_back(gemmi::Transform{gemmi::rot_as_mat33(operation), gemmi::tran_as_vec3(operation)});

    // Every copy of each site, as gemmi makes them: copies closer than
    // 0.4 angstrom, as on a special position, are one atom. The count is
    // watched as they are made.
    constexpr double OneAtom = 0.4;
    int partial = 0;
    for (const ListedSite& site : listed) {
        partial += site.occupancy < 1;
        const std::size_t first = crystal.sites.size();
        const auto add = [&](const gemmi::Fractional& place) {
            for (std::size_t i = first; i < crystal.sites.size(); ++i)
                if (crystal.cell.distance_sq(place, crystal.sites[i].position) < OneAtom * OneAtom) return;
            crystal.sites.push_back({site.element, place, site.occupancy});
        };
        add(site.place);
        for (const gemmi::FTransform& image : images) add(image.apply(site.place));
        if (crystal.sites.size() > static_cast<std::size_t>(MaxCellAtoms))
            throw ImportError("the cell holds more than " + std::to_string(MaxCellAtoms) +
                              " atoms, more than a cell can hold whose slab fits in a crystal file");
    }
    for (BulkSite& site : crystal.sites) site.position = wrapped(site.position);
    if (partial > 0) {
        const int left = disorder == Disorder::OneAtomForEachPlace ? keepOneAtomForEachPlace(crystal) : 0;
        const std::string sites = std::to_string(partial) + (partial == 1 ? " site has" : " sites have");
        crystal.notes.push_back(left == 0 ? sites + " partial occupancy; each is kept as a whole atom"
                                          : sites +
                                                " partial occupancy; where atoms share a place, the one of "
                                                "the largest occupancy is kept and " +
                                                std::to_string(left) + (left == 1 ? " atom is" : " atoms are") +
                                                " left out (--disorder all keeps them)");
    }
    return crystal;
}

}  // namespace tilegrid::importer
