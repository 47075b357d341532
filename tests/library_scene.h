// The scene that the library's own reader and writer make of a crystal
// file's bytes: the scene that the program, as a process, must write on
// every platform.
#pragma once

#include "crystal/crystal_reader.h"
#include "scene/scene_writer.h"
#include "tests/memory_streams.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tilegrid::testing {

inline std::string libraryScene(std::string_view crystal, std::int32_t xRepeat, std::int32_t yRepeat) {
    StringSource source(crystal);
    const auto model = std::make_unique<Crystal>();
    EXPECT_EQ(readCrystal(source, *model), CrystalFileStatus::Read);
    RecordingSink sink;
    {
        LineWriter out(sink);
        writeScene(out, *model, xRepeat, yRepeat);
    }
    return sink.bytes();
}

}  // namespace tilegrid::testing
