// How an output file is written on a POSIX system other than Linux (macOS,
// the BSDs), with POSIX.1-2008 calls alone. Those give no way to read and
// carry what a file carries beyond its mode and owners (ACLs, extended
// attributes, flags), so an existing file is written in place; a new file
// is made whole under a temporary name and renamed to its own.
#include "platform/posix_files.h"

#include <memory>
#include <utility>

namespace tilegrid::platform::detail {
namespace {

class PortablePlace final : public PosixPlace {
public:
    // Only new files are made here, which carry nothing and keep the mode
    // they were made with.
    Made createBeside(Handle& file) override { return createNamed(file, 0666); }
    Kept keep(Handle file) override { return closeAndMove(std::move(file)); }

    PortablePlace(const char* path, Facts& facts) {
        findTarget(path, target, facts);
        if (facts.leads != Facts::Leads::File) return;
        describeFile(target, facts);
        // The standard calls can give a new file no flags or attributes, and
        // show neither flags nor mounts.
        facts.metadataCarried = Known::No;
    }
};

}  // namespace
}  // namespace tilegrid::platform::detail

namespace tilegrid::platform {

FileSystem& realFileSystem() {
    static FileSystemOf<detail::PortablePlace> system;
    return system;
}

}  // namespace tilegrid::platform
