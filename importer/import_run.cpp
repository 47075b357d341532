#include "importer/import_run.h"

#include "importer/cif_reading.h"
#include "importer/crystal_file_text.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "text/text_source.h"

#include <charconv>
#include <exception>
#include <string>

namespace tilegrid::importer {
namespace {

// The largest CIF read: far above any structure file (the largest in the
// databases hold a few megabytes), and far below what would exhaust the
// memory of a 32-bit process.
constexpr std::size_t MaxCifBytes = 64 << 20;

void writeText(ByteSink& sink, const std::string& text) { sink.write(text.data(), text.size()); }

// A message is text for a terminal: a control byte that came from a file
// or a name (an escape sequence, a bell) is shown as \xNN, never sent.
void report(ByteSink& errors, const std::string& message) {
    std::string line = "tilegrid-import: ";
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            line += c;
        } else {
            const char* const hex = "0123456789ABCDEF";
            line += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
        }
    }
    writeText(errors, line + "\n");
}

// The whole file's text, read as tilegrid reads a crystal file: a
// byte-order mark says how it is stored (Notepad saves a CIF with one, and
// PowerShell's ">" as UTF-16). Refused where it cannot be opened or read,
// is larger than MaxCifBytes, or is the file `output` names: the crystal
// file never takes the place of its own CIF.
std::string readCifFile(const std::string& path, const std::string& output) {
    platform::InputFile file;
    if (!file.open(path.c_str())) throw ImportError("cannot open or read the file");
    if (output != "-" && file.isFileAt(output.c_str()))
        throw ImportError("the crystal file " + output + " is this very file: name another with -o");
    TextSource source(file);
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ReadResult got = source.readSome(buffer, sizeof buffer);
        if (got.failed) throw ImportError("cannot open or read the file");
        if (got.size == 0) return text;
        if (got.size > MaxCifBytes - text.size())
            throw ImportError("larger than " + std::to_string(MaxCifBytes >> 20) +
                              " MiB, more than any structure file holds");
        text.append(buffer, got.size);
    }
}

std::string planeWords(const MillerIndices& s) {
    return "surface (" + std::to_string(s[0]) + " " + std::to_string(s[1]) + " " + std::to_string(s[2]) + ")";
}

// The surface as the report and the crystal file's last line name it: the
// strain where one was used.
std::string surfaceWords(const ImportOptions& options, double strain = 0) {
    const SurfaceWanted& s = options.surface;
    return planeWords(s.indices) + ", " + std::to_string(s.layers) + (s.layers == 1 ? " layer" : " layers") +
           (s.termination == 1 ? "" : ", termination " + std::to_string(s.termination)) +
           (strain == 0 ? "" : ", strain " + percentNumber(strain) + "%");
}

// A length in angstrom, to `decimals` places.
std::string depthText(double depth, int decimals = 3) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, depth, std::chars_format::fixed, decimals).ptr);
}

// The terminations of the surface, a line each, from the top down.
std::string terminationLines(const BulkCrystal& crystal, const ImportOptions& options) {
    std::string lines = "Terminations of the " + planeWords(options.surface.indices) + " of " + options.cifPath +
                        ", from the top down:\n";
    const std::vector<Termination> terminations = listTerminations(crystal, options.surface);
    for (std::size_t k = 0; k < terminations.size(); ++k)
        lines += std::to_string(k + 1) + ": " + terminations[k].top + " on top" +
                 (k == 0 ? " (the default)" : ", " + depthText(terminations[k].depth) + " angstrom below the first") +
                 "\n";
    return lines;
}

// The crystal of the CIF that `options` name; notes go to `errors`. Throws
// what fails.
BulkCrystal readCrystal(const ImportOptions& options, ByteSink& errors) {
    const std::string output = options.listTerminations ? "-" : options.crystalPath;
    BulkCrystal crystal = readCifCrystal(readCifFile(options.cifPath, output), options.blockName, options.disorder);
    for (const std::string& note : crystal.notes) report(errors, "note: " + options.cifPath + ": " + note);
    return crystal;
}

}  // namespace

ImportStatus runImport(const ImportOptions& options, ByteSink& output, ByteSink& errors) {
    const std::string& cifPath = options.cifPath;
    Slab slab;
    std::string crystalText;
    try {
        const BulkCrystal crystal = readCrystal(options, errors);
        if (options.listTerminations) {
            writeText(output, terminationLines(crystal, options));
            return ImportStatus::Success;
        }
        slab = cutSlab(crystal, options.surface);
        if (slab.strain > 0)
            report(errors, "note: " + cifPath + ": the " + planeWords(options.surface.indices) +
                               "'s rectangle is made square by a strain of " + percentNumber(slab.strain) +
                               "%, which moves atoms by at most " + depthText(slab.largestShift, 4) + " angstrom");
        crystalText = crystalFileText(
            slab, "made by tilegrid-import from " + cifPath + ": " + surfaceWords(options, slab.strain));
    } catch (const ImportError& error) {
        report(errors, cifPath + ": " + error.what());
        return ImportStatus::Failure;
    } catch (const std::exception& error) {
        // Not a fault of the file's that the reader knows to name: out of
        // memory, or a fault of the importer's own. Still a message, never
        // an abort.
        report(errors, cifPath + ": cannot import: " + error.what());
        return ImportStatus::Failure;
    }

    const std::string written = std::to_string(slab.atoms.size()) + " atoms in a cell of " + floatText(slab.periodX) +
                                " by " + floatText(slab.periodY) + " angstrom, " + surfaceWords(options, slab.strain) +
                                "\n";
    // "-" is standard output, as for the field's other tools; the line
    // that reports it then goes with the messages.
    if (options.crystalPath == "-") {
        if (!output.write(crystalText.data(), crystalText.size())) {
            report(errors, "cannot write the crystal file to standard output");
            return ImportStatus::Failure;
        }
        writeText(errors, "Wrote standard output: " + written);
        return ImportStatus::Success;
    }
    platform::OutputFile file;
    if (!file.create(options.crystalPath.c_str())) {
        report(errors, options.crystalPath + ": cannot create the file");
        return ImportStatus::Failure;
    }
    if (!file.write(crystalText.data(), crystalText.size()) || !file.commit()) {
        report(errors, options.crystalPath + ": cannot write the file; it holds what it held before");
        return ImportStatus::Failure;
    }
    writeText(output, "Wrote " + options.crystalPath + ": " + written);
    return ImportStatus::Success;
}

int runImportProcess(int argumentCount, const char* const* arguments) {
    platform::prepareProcess();
    platform::StandardOutput output;
    platform::StandardError errors;
    ImportOptions options;
    std::string error;
    if (parseImportOptions(argumentCount, arguments, options, error) != ImportStatus::Success) {
        report(errors, error);
        writeText(errors, "Try 'tilegrid-import --help'.\n");
        return static_cast<int>(ImportStatus::UsageError);
    }
    switch (options.request) {
    case ImportRequest::Help:
        writeText(output, importHelp());
        return static_cast<int>(ImportStatus::Success);
    case ImportRequest::Version:
        writeText(output, "tilegrid-import " TILEGRID_VERSION "\n");
        return static_cast<int>(ImportStatus::Success);
    case ImportRequest::Import:
        break;
    }
    try {
        return static_cast<int>(runImport(options, output, errors));
    } catch (const std::exception& error) {
        report(errors, "cannot import: " + std::string(error.what()));
        return static_cast<int>(ImportStatus::Failure);
    }
}

}  // namespace tilegrid::importer
