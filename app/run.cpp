#include "app/run.h"

#include "app/scene_name.h"
#include "crystal/crystal_reader.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "scene/number_format.h"
#include "scene/scene_writer.h"

namespace tilegrid {
namespace {

enum class SceneFileStatus {
    Written,       // written whole, closed, and under its name
    CannotCreate,  // nothing written; an existing file keeps its content
    WriteFailed,   // a write, the close or the renaming failed; the file is as
                   // it was, unless it is one that is written in place (see
                   // platform::OutputFile), which then holds what was
                   // written up to the first failed write
};

// The writer stops at the first failed write, after which the file's
// commit fails and drops it.
SceneFileStatus writeSceneFile(const char* path, const Crystal& crystal, std::int32_t xRepeat, std::int32_t yRepeat) {
    platform::OutputFile file;
    if (!file.create(path)) return SceneFileStatus::CannotCreate;
    LineWriter out(file);
    writeScene(out, crystal, xRepeat, yRepeat);
    return file.commit() ? SceneFileStatus::Written : SceneFileStatus::WriteFailed;
}

}  // namespace

ExitStatus runConversion(const RunOptions& options, LineWriter& console) {
    // Static: the table is large, and every read starts it from zero, so a
    // zeroing here too would be work done twice.
    static Crystal crystal;

    platform::InputFile crystalFile;
    if (!crystalFile.open(options.crystalPath)) {
        writeLine(console, "Couldn't open file ", options.crystalPath);
        return ExitStatus::CrystalOpenError;
    }
    const CrystalFileStatus read = readCrystal(crystalFile, crystal);
    crystalFile.close();
    switch (read) {
    case CrystalFileStatus::Read:
        break;
    case CrystalFileStatus::ReadFailed:
        writeLine(console, "Couldn't read file ", options.crystalPath);
        return ExitStatus::CrystalOpenError;
    case CrystalFileStatus::TooManyAtoms:
        writeLine(console, "Too many atoms (more than ", MaxAtoms, ") in file ", options.crystalPath);
        return ExitStatus::CrystalOpenError;
    }

    const std::string name = sceneFileName(options.crystalPath);
    switch (writeSceneFile(name.c_str(), crystal, options.xRepeat, options.yRepeat)) {
    case SceneFileStatus::Written:
        break;
    case SceneFileStatus::CannotCreate:
        writeLine(console, "Couldn't open output file!");
        return ExitStatus::SceneOpenError;
    case SceneFileStatus::WriteFailed:
        writeLine(console, "Couldn't write output file!");
        return ExitStatus::SceneOpenError;
    }
    writeLine(console, "Done!! POVRay file is ", name);
    return ExitStatus::Success;
}

ExitStatus runTilegrid(int argumentCount, const char* const* arguments, LineWriter& console) {
    RunOptions options;
    const ExitStatus accepted = parseCommandLine(argumentCount, arguments, options, console);
    if (accepted != ExitStatus::Success) return accepted;
    switch (options.request) {
    case Request::Help:
        printHelp(console);
        return ExitStatus::Success;
    case Request::Version:
        printVersion(console);
        return ExitStatus::Success;
    case Request::Conversion:
        break;
    }
    return runConversion(options, console);
}

int runProcess(int argumentCount, const char* const* arguments) {
    platform::prepareProcess();
    platform::StandardOutput standardOutput;
    LineWriter console(standardOutput);
    return static_cast<int>(runTilegrid(argumentCount, arguments, console));
}

}  // namespace tilegrid
