// Where a path leads on a POSIX system, found a name at a time with
// POSIX.1-2008 calls alone, and what is there: the Linux and the portable
// output files both start here.
#include "platform/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace tilegrid::platform::detail {
namespace {

// A folder is opened only to look up names in it.
#if defined(O_SEARCH)
constexpr int FolderOpen = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_PATH)
constexpr int FolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// How many symbolic links a scene name may pass through, as Linux allows
// when it resolves one path.
constexpr int MaxLinks = 40;

void replaceFolder(int& folder, int next) {
    if (folder >= 0) closeQuietly(folder);
    folder = next;
}

bool readLink(int folder, const std::string& name, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (got < 0) return false;
        if (static_cast<std::size_t>(got) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(got));
            return true;
        }
        if (buffer.size() >= (std::size_t{1} << 16)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// One of Linux's settings for sticky folders, 0 where the system has none.
int protectionSetting(const char* file) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char digit = '0';
    if (::read(fd, &digit, 1) != 1) digit = '0';
    closeQuietly(fd);
    return digit - '0';
}

// The folder `folder` (AT_FDCWD: the working one) as the rules of shared
// folders see it.
FolderFacts folderFacts(int folder) {
    struct stat info;
    FolderFacts found;
    if ((folder == AT_FDCWD ? ::stat(".", &info) : ::fstat(folder, &info)) != 0) return found;
    found.sticky = (info.st_mode & S_ISVTX) != 0;
    found.othersMayWrite = (info.st_mode & S_IWOTH) != 0;
    found.groupMayWrite = (info.st_mode & S_IWGRP) != 0;
    found.owner = info.st_uid;
    return found;
}

// Whether the link `name` in `folder`, whose text is `text`, is a link of
// the kernel's own to a pipe, socket or device: its text leads nowhere, yet
// the kernel follows it, to `info`.
bool isKernelLink(int folder, const std::string& name, const std::string& text, struct stat& info) {
    struct stat named;
    if (::fstatat(folder, text.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
    return ::fstatat(folder, name.c_str(), &info, 0) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

Target::~Target() {
    if (folder >= 0) closeQuietly(folder);
}

// The path is resolved a name at a time, as the kernel resolves it. A link
// planted in a shared folder is read and passed like any other: only its
// facts are gathered here, and the plan refuses the name.
void findTarget(const char* path, Target& target, Facts& facts) {
    facts.leads = Facts::Leads::Nowhere;
    facts.runner = ::geteuid();
    // Resolved a name at a time, a path longer than the system takes would
    // still lead somewhere; it is refused as an open of the whole path
    // would refuse it, so that no scene is made under a name that no other
    // program can open.
    if (std::strlen(path) >= PATH_MAX) return;
    std::string rest = path;
    int& folder = target.folder;
    int links = 0;
    bool named = false;  // the last name came from a link: it must lead to a file
    for (;;) {
        if (!rest.empty() && rest[0] == '/') {
            const int root = ::openat(AT_FDCWD, "/", FolderOpen);
            if (root < 0) return;
            replaceFolder(folder, root);
            rest.erase(0, rest.find_first_not_of('/'));
        }
        // The next name; the last one may be followed by slashes, which
        // make it a folder's.
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        const std::size_t next = slash == std::string::npos ? slash : rest.find_first_not_of('/', slash);
        const bool last = next == std::string::npos;
        const bool folderOnly = last && slash != std::string::npos;
        rest = last ? "" : rest.substr(next);
        if (name.empty() || ((name == "." || name == "..") && last)) return;
        if (name == ".") continue;
        if (name == "..") {
            const int parent = ::openat(folder, "..", FolderOpen);
            if (parent < 0) return;
            replaceFolder(folder, parent);
            continue;
        }
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A new file, where no link led.
            if (errno != ENOENT || !last || folderOnly) return;
            facts.danglingLink = named;
            facts.leads = Facts::Leads::NewFile;
            target.name = name;
            return;
        }
        if (S_ISLNK(info.st_mode)) {
            std::string link;
            if (++links > MaxLinks) return;
            facts.links.push_back({static_cast<unsigned>(info.st_uid), folderFacts(folder)});
            if (!readLink(folder, name, link)) return;
            if (last && !folderOnly && isKernelLink(folder, name, link, target.info)) {
                facts.leads = Facts::Leads::File;
                target.name = name;
                target.kernelLink = true;
                facts.folder = folderFacts(folder);
                return;
            }
            rest = link + (folderOnly ? "/" : last ? "" : "/" + rest);
            named = named || (last && !folderOnly);
            continue;
        }
        if (folderOnly) return;
        if (last) {
            facts.leads = Facts::Leads::File;
            target.name = name;
            target.info = info;
            facts.folder = folderFacts(folder);
            return;
        }
        if (!S_ISDIR(info.st_mode)) return;
        const int inner = ::openat(folder, name.c_str(), FolderOpen | O_NOFOLLOW);
        if (inner < 0) return;
        replaceFolder(folder, inner);
    }
}

void describeFile(const Target& target, Facts& facts) {
    const struct stat& info = target.info;
    facts.kind = S_ISREG(info.st_mode)    ? Facts::Kind::Regular
                 : S_ISDIR(info.st_mode)  ? Facts::Kind::Folder
                 : S_ISFIFO(info.st_mode) ? Facts::Kind::Fifo
                                          : Facts::Kind::Other;
    facts.owner = info.st_uid;
    // A POSIX system has no hidden or system files, and another program's
    // open never keeps a file from being renamed over.
    facts.hiddenOrSystem = Known::No;
    facts.heldOpen = Known::No;
    facts.readOnly = known((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0);
    if (::faccessat(target.folder, target.name.c_str(), W_OK, 0) == 0) {
        facts.userMayWrite = Known::Yes;
    } else if (isPermissionError(errno) || errno == ETXTBSY) {
        facts.userMayWrite = Known::No;
    }
    facts.linkCount = static_cast<unsigned>(info.st_nlink);
    // Whether the system guards sticky folders that only their group may
    // write is looked up in sticky folders alone; whose file it guards, and
    // in which folders, is the rules' to weigh.
    if (facts.folder.sticky) {
        const char* setting =
            facts.kind == Facts::Kind::Fifo ? "/proc/sys/fs/protected_fifos" : "/proc/sys/fs/protected_regular";
        facts.folder.groupFoldersGuarded = protectionSetting(setting) >= 2;
    }
}

}  // namespace tilegrid::platform::detail
