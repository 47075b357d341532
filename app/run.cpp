#include "app/run.h"

#include "app/scene_name.h"
#include "crystal/crystal_reader.h"
#include "platform/platform.h"
#include "scene/number_format.h"
#include "scene/scene_writer.h"

namespace tilegrid {

ExitStatus runConversion(const RunOptions& options, LineWriter& console) {
    // Static: the table is large, and every read starts it from zero, so a
    // zeroing here too would be work done twice.
    static Crystal crystal;

    switch (readCrystalFile(options.crystalPath, crystal)) {
    case CrystalFileStatus::Read:
        break;
    case CrystalFileStatus::CannotOpen:
        writeLine(console, "Couldn't open file ", options.crystalPath);
        return ExitStatus::CrystalOpenError;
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
