#include "app/scene_name.h"

namespace tilegrid {

std::string sceneFileName(std::string_view crystalPath) {
    // The last dot anywhere in the path starts the extension, also when it
    // stands in a folder's name: "old.data\quartz" gives "old.pov". A path
    // held as UTF-8 (or WTF-8, on Windows) never has a "." byte inside a
    // character of more than one byte, so no character is cut.
    const std::size_t dot = crystalPath.rfind('.');
    const std::string_view stem = crystalPath.substr(0, dot);  // all of it when there is no dot
    std::string name;
    name.reserve(stem.size() + 4);
    name.append(stem);
    name.append(".pov");
    return name;
}

}  // namespace tilegrid
