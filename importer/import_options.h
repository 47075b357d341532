// The command words of tilegrid-import and their checks.
#pragma once

#include "importer/cif_reading.h"
#include "importer/surface_slab.h"

#include <string>

namespace tilegrid::importer {

enum class ImportStatus : int {
    Success = 0,
    Failure = 1,     // the import was tried and failed: the file, the structure, the output
    UsageError = 2,  // the command words were not understood
};

enum class ImportRequest { Import, Help, Version };

struct ImportOptions {
    ImportRequest request = ImportRequest::Import;
    std::string cifPath;
    std::string crystalPath;  // the given -o, or the CIF's path with .cry in place of its extension
    std::string blockName;    // empty: the one block with atom sites
    SurfaceWanted surface;    // its indices, layers, termination and strain
    Disorder disorder = Disorder::OneAtomForEachPlace;
    bool listTerminations = false;  // list them instead of writing a crystal file
};

// Success with `options` filled, or UsageError with `error` saying what is
// wrong with the words.
ImportStatus parseImportOptions(int argumentCount, const char* const* arguments, ImportOptions& options,
                                std::string& error);

// The path with the extension of its last part (from its last dot on)
// replaced by ".cry", or ".cry" appended when that part has none.
std::string crystalFileName(const std::string& cifPath);

// The usage and what each option means.
std::string importHelp();

}  // namespace tilegrid::importer
