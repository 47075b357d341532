// tilegrid-import: makes a crystal file for tilegrid from a CIF. The entry
// point on POSIX systems, where the command words are bytes already.
#include "importer/import_run.h"

int main(int argc, char** argv) { return tilegrid::importer::runImportProcess(argc, argv); }
