// How an output file is written on a POSIX system other than Linux (macOS,
// the BSDs), with POSIX.1-2008 calls alone. Those give no way to read and
// carry what a file carries beyond its mode and owners (ACLs, extended
// attributes, flags), so an existing file is written in place, with the
// plain open that the system guards by its own rules; a new file is made
// whole under a temporary name and renamed to its own.
#include "platform/output_file_system.h"
#include "platform/posix_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tilegrid::platform::detail {

struct OutputSite {
    std::string path;    // as given
    std::string folder;  // its part up to the last slash, where a temporary file goes
    bool exists = false;

    std::string pathOf(const std::string& name) const { return name.empty() ? path : folder + name; }
};

OutputSite* findSite(const char* path, Found& found) {
    auto* site = new OutputSite;
    site->path = path;
    site->folder = site->path.substr(0, site->path.find_last_of('/') + 1);
    struct stat info;
    if (::stat(path, &info) != 0) {
        // A new file, where no link led (a file is never created at a link's
        // far end) and no slash makes the name a folder's.
        struct stat link;
        found.refused = errno != ENOENT || ::lstat(path, &link) == 0 || site->path.empty() ||
                        site->path.back() == '/';
        return site;
    }
    site->exists = found.exists = true;
    found.refused = refusesWriting(AT_FDCWD, path, info);
    found.neverReplaced = true;
    return site;
}

void closeSite(OutputSite* site) { delete site; }

Made openUnnamed(OutputSite&, long long&) { return Made::Unsupported; }

Made openNamed(OutputSite& site, const std::string& name, long long& handle) {
    const int fd = ::open(site.pathOf(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        handle = fd;
        return Made::Done;
    }
    return whyNotMade(errno);
}

// Only new files are made here, which carry nothing and keep the mode they
// were made with.
bool carryOver(OutputSite&, long long) { return true; }
bool seal(OutputSite&, long long) { return true; }
Made nameUnnamed(OutputSite&, long long, const std::string&) { return Made::Failed; }

Published publish(OutputSite& site, const std::string& temporary) {
    return std::rename(site.pathOf(temporary).c_str(), site.path.c_str()) == 0 ? Published::Done
                                                                                : Published::Failed;
}

void removeName(OutputSite& site, const std::string& name) { ::unlink(site.pathOf(name).c_str()); }

bool openInPlace(OutputSite& site, long long& handle) {
    const int fd = ::open(site.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !readyInPlace(fd)) return false;
    handle = fd;
    return true;
}

bool openToRead(OutputSite& site, const std::string& temporary, long long& handle) {
    const int fd = ::open(site.pathOf(temporary).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    handle = fd;
    return true;
}

}  // namespace tilegrid::platform::detail
