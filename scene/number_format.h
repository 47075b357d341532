// The two number formats of the scene file. Each format function writes into
// `out`, which must have room for MaxFloatText or MaxIntegerText bytes, and
// returns the end of its text; bytes beyond that end may have been written
// too. `put` writes a number as part of a line.
#pragma once

#include "text/line_writer.h"

#include <cstddef>
#include <cstdint>

namespace tilegrid {

// "-1.17549e-38" is the longest text formatFloat writes; it uses up to 13
// bytes of room.
constexpr std::size_t MaxFloatText = 16;
constexpr std::size_t MaxIntegerText = 11;  // -2147483648

// General notation with six significant digits, from the float's exact value,
// rounded to nearest with ties to even, as printf's %g writes a float:
//   0.1f -> 0.1     100000 -> 100000    1e6 -> 1e+06    1e-5 -> 1e-05
//   -0.0 -> -0      0.0001f -> 0.0001   999999.5 -> 1e+06
char* formatFloat(char* out, float value);

// Plain decimal with a minus sign when negative: -2147483648.
char* formatInteger(char* out, std::int32_t value);

inline void put(LineWriter& out, float value) { out.extendTo(formatFloat(out.room(MaxFloatText), value)); }
inline void put(LineWriter& out, std::int32_t value) { out.extendTo(formatInteger(out.room(MaxIntegerText), value)); }

template <>
struct MaxBytes<float> {
    static constexpr std::size_t value = MaxFloatText;
};
template <>
struct MaxBytes<std::int32_t> {
    static constexpr std::size_t value = MaxIntegerText;
};
inline char* putAt(LineRoom, char* at, float value) { return formatFloat(at, value); }
inline char* putAt(LineRoom, char* at, std::int32_t value) { return formatInteger(at, value); }

}  // namespace tilegrid
