// tilegrid-import: makes a crystal file for tilegrid from a CIF. The entry
// point on Windows, which takes the command words as Windows holds them
// (UTF-16) and hands them on as WTF-8, which the file calls take back.
#include "importer/import_run.h"
#include "text/wtf8.h"

extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    std::vector<const char*> arguments;
    tilegrid::wtf8CommandWords(argc, argv, words, arguments);
    return tilegrid::importer::runImportProcess(argc, arguments.data());
}
