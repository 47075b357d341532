#include "app/scene_name.h"

#include <gtest/gtest.h>
#include <string>

namespace tilegrid {
namespace {

TEST(SceneFileName, ReplacesFromTheLastDot) {
    const std::pair<std::string, std::string> cases[] = {
        {"quartz.cry", "quartz.pov"},
        {"quartz", "quartz.pov"},
        {"quartz.", "quartz.pov"},
        {"cell.a.b", "cell.a.pov"},
        {"Quartz.CRY", "Quartz.pov"},
        {"cell.pov", "cell.pov"},
        {"my.dir\\quartz.cry", "my.dir\\quartz.pov"},
        {"old.data\\quartz", "old.pov"},
        {"old.data/quartz", "old.pov"},
        {".\\quartz", ".pov"},
        {"..\\quartz", "..pov"},
        {".", ".pov"},
        {"", ".pov"},
        // Characters of several bytes stay whole: no byte of one is a dot.
        {"M\xc3\xbcller\\quartz.cry", "M\xc3\xbcller\\quartz.pov"},
        {"\xe6\xb0\xb4\xe6\x99\xb6", "\xe6\xb0\xb4\xe6\x99\xb6.pov"},
        // Any length: the whole path, however long, is the name's base.
        {std::string(251, 'a'), std::string(251, 'a') + ".pov"},
        {std::string(252, 'b') + ".", std::string(252, 'b') + ".pov"},
        {std::string(100000, 'c') + ".cry", std::string(100000, 'c') + ".pov"},
        {"cell." + std::string(1000, 'x'), "cell.pov"},
    };
    for (const auto& [path, expected] : cases) {
        const std::string name = sceneFileName(path);
        EXPECT_EQ(name, expected) << path.substr(0, 40) << ", " << path.size() << " bytes";
    }
}

}  // namespace
}  // namespace tilegrid
