// The scene file writer: one Crystal, tiled, as a POV-Ray scene.
#pragma once

#include "crystal/crystal.h"
#include "platform/line_writer.h"

#include <cstdint>

namespace tilegrid {

enum class SceneFileStatus {
    Written,       // written whole, closed, and under its name
    CannotCreate,  // nothing written; an existing file keeps its content
    WriteFailed,   // a write, the close or the renaming failed; the file is as
                   // it was, unless it is one that is written in place (see
                   // platform::OutputFile), which then holds what was
                   // written up to the first failed write
};

SceneFileStatus writeSceneFile(const char* path, const Crystal& crystal,
                               std::int32_t xRepeat, std::int32_t yRepeat);

// The scene's lines, from the first to the last, to `out`.
void writeScene(LineWriter& out, const Crystal& crystal, std::int32_t xRepeat,
                std::int32_t yRepeat);

}  // namespace tilegrid
