// The scene file writer: one Crystal, tiled, as a POV-Ray scene.
#pragma once

#include "crystal/crystal.h"
#include "text/line_writer.h"

#include <cstdint>

namespace tilegrid {

// The scene's lines, from the first to the last, to `out`.
void writeScene(LineWriter& out, const Crystal& crystal, std::int32_t xRepeat, std::int32_t yRepeat);

}  // namespace tilegrid
