// The scene file name, derived from the crystal file path.
#pragma once

#include <string>
#include <string_view>

namespace tilegrid {

// The path with its last "." and all after it replaced by ".pov", or with
// ".pov" appended when it holds no dot. The name may be of any length: a
// name that the system will not take is refused when the scene file is
// created, like any other name that cannot be.
std::string sceneFileName(std::string_view crystalPath);

}  // namespace tilegrid
