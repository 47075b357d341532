#include "importer/import_run.h"

#include "crystal/text_source.h"
#include "importer/cif_reading.h"
#include "importer/crystal_file_text.h"
#include "platform/output_file.h"
#include "platform/platform.h"

#include <exception>
#include <string>

namespace tilegrid::importer {
namespace {

void writeText(ByteSink& sink, const std::string& text) { sink.write(text.data(), text.size()); }

void report(ByteSink& errors, const std::string& message) {
    writeText(errors, "tilegrid-import: " + message + "\n");
}

// The whole file's text, or false when it cannot be opened or read. A
// byte-order mark is read as tilegrid reads one in a crystal file: Notepad
// saves a CIF with one, and PowerShell's ">" as UTF-16.
bool readWholeFile(const std::string& path, std::string& text) {
    platform::InputFile file;
    if (!file.open(path.c_str())) return false;
    TextSource source(file);
    char buffer[64 * 1024];
    for (;;) {
        const ReadResult got = source.readSome(buffer, sizeof buffer);
        if (got.failed) return false;
        if (got.size == 0) return true;
        text.append(buffer, got.size);
    }
}

std::string surfaceWords(const ImportOptions& options) {
    const MillerIndices& s = options.surface;
    return "surface (" + std::to_string(s[0]) + " " + std::to_string(s[1]) + " " + std::to_string(s[2]) + "), " +
           std::to_string(options.layers) + (options.layers == 1 ? " layer" : " layers");
}

}  // namespace

ImportStatus runImport(const ImportOptions& options, ByteSink& output, ByteSink& errors) {
    const std::string& cifPath = options.cifPath;
    std::string text;
    if (!readWholeFile(cifPath, text)) {
        report(errors, cifPath + ": cannot open or read the file");
        return ImportStatus::Failure;
    }
    Slab slab;
    try {
        const BulkCrystal crystal = readCifCrystal(text, options.blockName);
        if (crystal.partialSites > 0)
            report(errors, "note: " + cifPath + ": " + std::to_string(crystal.partialSites) +
                               (crystal.partialSites == 1 ? " site has" : " sites have") +
                               " partial occupancy; each is kept as a whole atom");
        slab = cutSlab(crystal, options.surface, options.layers);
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

    const std::string crystalText =
        crystalFileText(slab, "made by tilegrid-import from " + cifPath + ": " + surfaceWords(options));
    platform::OutputFile file;
    if (!file.create(options.crystalPath.c_str())) {
        report(errors, options.crystalPath + ": cannot create the file");
        return ImportStatus::Failure;
    }
    if (!file.write(crystalText.data(), crystalText.size()) || !file.commit()) {
        report(errors, options.crystalPath + ": cannot write the file; it holds what it held before");
        return ImportStatus::Failure;
    }
    writeText(output, "Wrote " + options.crystalPath + ": " + std::to_string(slab.atoms.size()) +
                          " atoms in a cell of " + floatText(slab.periodX) + " by " + floatText(slab.periodY) +
                          " angstrom, " + surfaceWords(options) + "\n");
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
        writeText(output, ImportHelp);
        return static_cast<int>(ImportStatus::Success);
    case ImportRequest::Version:
        writeText(output, "tilegrid-import " TILEGRID_VERSION "\n");
        return static_cast<int>(ImportStatus::Success);
    case ImportRequest::Import:
        break;
    }
    return static_cast<int>(runImport(options, output, errors));
}

}  // namespace tilegrid::importer
