// A run of tilegrid-import: the command words, the CIF read, the slab cut,
// the crystal file written, and the lines that say how it went.
#pragma once

#include "importer/import_options.h"
#include "text/byte_stream.h"

namespace tilegrid::importer {

// Imports as `options` say. Messages and notes go to `errors`, each line
// starting "tilegrid-import: "; the line that reports the written file goes
// to `output`. Failure leaves the crystal file as it was.
ImportStatus runImport(const ImportOptions& options, ByteSink& output, ByteSink& errors);

// The whole process: prepares it, parses the words and runs, with standard
// output and standard error. Returns the exit status.
int runImportProcess(int argumentCount, const char* const* arguments);

}  // namespace tilegrid::importer
