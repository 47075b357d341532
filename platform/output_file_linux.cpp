// How an output file is written on Linux: replaced by a file made without a
// name (O_TMPFILE), which carries the old file's owner, group, extended
// attributes (ACLs among them) and inode flags, and takes the name by a
// rename. The name is resolved here, a name at a time, so that the rules
// that the kernel applies in shared folders hold whatever the system's
// settings, and so that every link on the way is checked.
#include "platform/output_file_system.h"
#include "platform/posix_files.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tilegrid::platform::detail {
namespace {

int fdOf(long long handle) { return static_cast<int>(handle); }

// What a file carries beside its bytes, its mode and its owners: its inode
// flags (those a user may set, as chattr does) and its extended attributes
// that the program can read, the POSIX ACLs among them (which the kernel
// keeps as system.posix_acl_access). A new file that stands in for an old
// one must carry all of it, or the old file is written in place.
struct Carried {
    std::optional<int> flags;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The names of the extended attributes of `fd`, each ended by a zero byte;
// none where the file system keeps none. False when they cannot be read.
bool attributeNames(int fd, std::string& names) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

bool attributeValue(int fd, const char* name, std::string& value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

template <typename Visit>
void forEachName(const std::string& names, Visit visit) {
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) visit(names.c_str() + at);
}

bool readCarried(int fd, Carried& carried) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) carried.flags = flags;
    std::string names;
    if (!attributeNames(fd, names)) return false;
    bool read = true;
    forEachName(names, [&](const char* name) {
        std::string value;
        read = read && attributeValue(fd, name, value);
        carried.attributes.emplace_back(name, std::move(value));
    });
    return read;
}

// Gives the new file `fd` what the old one carried, and nothing more: flags
// or attributes that it took from its folder (a default ACL, say) go. False
// when it cannot carry all of it.
bool carry(int fd, const Carried& carried) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        if (carried.flags && (*carried.flags & FS_FL_USER_MODIFIABLE) != 0) return false;
    } else if (carried.flags && (flags & FS_FL_USER_MODIFIABLE) != (*carried.flags & FS_FL_USER_MODIFIABLE)) {
        int wanted = (flags & ~FS_FL_USER_MODIFIABLE) | (*carried.flags & FS_FL_USER_MODIFIABLE);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) return false;
    }
    std::string names;
    if (!attributeNames(fd, names)) return carried.attributes.empty();
    bool carriedAll = true;
    forEachName(names, [&](const char* name) {
        bool kept = false;
        for (const auto& attribute : carried.attributes) kept = kept || attribute.first == name;
        if (!kept && ::fremovexattr(fd, name) != 0) carriedAll = false;
    });
    for (const auto& [name, value] : carried.attributes) {
        std::string now;
        if (attributeValue(fd, name.c_str(), now) && now == value) continue;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) carriedAll = false;
    }
    return carriedAll;
}

// The set-ID bits that new content keeps, by the kernel's rule for a write:
// set-user-ID goes, and so does set-group-ID where the group may execute
// the file, unless the program may keep them (CAP_FSETID, as root has). A
// file written in place loses them by that rule; a new file in its place
// must not keep more.
mode_t setIdBitsKept(mode_t mode) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, capabilities) == 0 &&
        (capabilities[CAP_FSETID / 32].effective & (1u << (CAP_FSETID % 32))) != 0) {
        return mode;
    }
    mode &= ~mode_t{S_ISUID};
    if ((mode & S_IXGRP) != 0) mode &= ~mode_t{S_ISGID};
    return mode;
}

}  // namespace

struct OutputSite {
    int folder = AT_FDCWD;  // the folder: AT_FDCWD or a descriptor of its own
    std::string name;       // the file's name in it
    bool exists = false;
    struct stat info {};  // the old file's
    mode_t mode = 0;      // the mode that the new file takes at the end
    Carried carried;      // what the old file carries beyond its mode and owners
};

namespace {

// How many symbolic links a scene name may pass through, as the kernel
// allows when it resolves one path.
constexpr int MaxLinks = 40;

void closeFolder(int folder) {
    if (folder >= 0) closeQuietly(folder);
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

// In a folder that is sticky and that anyone may write (/tmp, say), where
// other users can plant names, the kernel protects a program from what they
// planted: it follows a symbolic link only when the link belongs to the
// program's user or to the folder's owner (fs.protected_symlinks), and
// refuses to open for creating a regular file or a FIFO that belongs to
// neither (fs.protected_regular, fs.protected_fifos). Those rules hold here
// as they do at their setting 1, whatever the system's own settings.
bool isSharedFolder(int folder, struct stat& info) {
    const int looked = folder == AT_FDCWD ? ::stat(".", &info) : ::fstat(folder, &info);
    return looked == 0 && (info.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

bool mayFollow(int folder, const struct stat& link) {
    struct stat shared;
    return !isSharedFolder(folder, shared) || link.st_uid == ::geteuid() || link.st_uid == shared.st_uid;
}

bool mayOpenForCreating(int folder, const struct stat& file) {
    struct stat shared;
    if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode)) return true;
    return !isSharedFolder(folder, shared) || file.st_uid == ::geteuid() || file.st_uid == shared.st_uid;
}

void replaceFolder(int& folder, int next) {
    closeFolder(folder);
    folder = next;
}

// Where a scene name leads: the folder (AT_FDCWD or a descriptor the caller
// closes) and the name in it. The path is resolved a name at a time, as the
// kernel resolves it, so that every symbolic link on the way, in the folders
// too, is read and checked here. False when it leads nowhere that a file
// could be written: a missing folder, a name that ends in a folder, a link
// that leads to no file (a file is never created at a link's far end), too
// many links, or a name that the rules of shared folders refuse.
bool findTarget(const char* path, OutputSite& target) {
    // Resolved a name at a time, a path longer than the system takes would
    // still lead somewhere; it is refused as an open of the whole path
    // would refuse it, so that no scene is made under a name that no other
    // program can open.
    if (std::strlen(path) >= PATH_MAX) return false;
    std::string rest = path;
    int folder = AT_FDCWD;
    int links = 0;
    bool named = false;  // the last name came from a link: it must lead to a file
    const auto refuse = [&folder] {
        closeFolder(folder);
        return false;
    };
    for (;;) {
        if (!rest.empty() && rest[0] == '/') {
            const int root = ::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) return refuse();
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
        if (name.empty() || ((name == "." || name == "..") && last)) return refuse();
        if (name == ".") continue;
        if (name == "..") {
            const int parent = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (parent < 0) return refuse();
            replaceFolder(folder, parent);
            continue;
        }
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A new file, where no link led.
            if (errno != ENOENT || !last || folderOnly || named) return refuse();
            target.folder = folder;
            target.name = name;
            target.exists = false;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            std::string link;
            if (++links > MaxLinks || !mayFollow(folder, info) || !readLink(folder, name, link)) return refuse();
            rest = link + (folderOnly ? "/" : last ? "" : "/" + rest);
            named = named || (last && !folderOnly);
            continue;
        }
        if (folderOnly) return refuse();
        if (last) {
            if (!mayOpenForCreating(folder, info)) return refuse();
            target.folder = folder;
            target.name = name;
            target.exists = true;
            target.info = info;
            return true;
        }
        if (!S_ISDIR(info.st_mode)) return refuse();
        const int inner = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) return refuse();
        replaceFolder(folder, inner);
    }
}

// An unnamed file can be given a name through /proc/self/fd (or, for a
// program that may open files by their inode, by its descriptor alone);
// where /proc is missing, the temporary file gets a name from the start.
std::string procPathOf(int fd) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, fd).ptr;
    return "/proc/self/fd/" + std::string(digits, end);
}

bool canNameLater(int fd) {
    char ignored[1];
    return ::readlinkat(AT_FDCWD, procPathOf(fd).c_str(), ignored, sizeof ignored) >= 0;
}

// Gives the unnamed file `fd` the name `name` in `folder`: by its descriptor
// where the program may open files by their inode (CAP_DAC_READ_SEARCH, as
// root may), which spares a lookup through /proc that costs a start-up-sized
// run a few percent of its time; else through /proc/self/fd.
bool linkAs(int fd, int folder, const char* name) {
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    return ::linkat(AT_FDCWD, procPathOf(fd).c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

OutputSite* findSite(const char* path, Found& found) {
    auto* site = new OutputSite;
    if (!findTarget(path, *site)) {
        closeSite(site);
        found.refused = true;
        return nullptr;
    }
    found.exists = site->exists;
    if (!site->exists) return site;
    const struct stat& old = site->info;
    found.refused = refusesWriting(site->folder, site->name.c_str(), old);
    site->mode = old.st_mode & 07777;
    if ((site->mode & (S_ISUID | S_ISGID)) != 0) site->mode = setIdBitsKept(site->mode);
    found.notRegular = !S_ISREG(old.st_mode);
    found.otherNames = old.st_nlink > 1;
    if (found.refused || found.notRegular || found.otherNames) return site;
    // What the old file carries, read through a descriptor of its own.
    const int oldFd =
        ::openat(site->folder, site->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (oldFd < 0) {
        found.unreadable = true;
        return site;
    }
    struct statx mount {};
    found.unreadable = !readCarried(oldFd, site->carried);
    // A file mounted on its name (a bind mount into a container) cannot be
    // renamed over.
    found.nameHeld = ::statx(oldFd, "", AT_EMPTY_PATH, 0, &mount) == 0 &&
                     (mount.stx_attributes & mount.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    closeQuietly(oldFd);
    // An append-only or immutable file is refused before anything is made,
    // as an open to write it would be refused.
    const std::optional<int>& flags = site->carried.flags;
    if (flags && (*flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) found.refused = true;
    return site;
}

void closeSite(OutputSite* site) {
    if (site != nullptr && site->folder >= 0) closeQuietly(site->folder);
    delete site;
}

// The new file stays private to its owner until it takes the old file's
// mode at the end; a new scene gets the usual mode at once.
Made openUnnamed(OutputSite& site, long long& handle) {
    const int fd = ::openat(site.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, site.exists ? 0600 : 0666);
    if (fd < 0) return isPermissionError(errno) ? Made::NotAllowed : Made::Unsupported;
    if (!canNameLater(fd)) {
        closeQuietly(fd);
        return Made::Unsupported;
    }
    handle = fd;
    return Made::Done;
}

Made openNamed(OutputSite& site, const std::string& name, long long& handle) {
    const int fd =
        ::openat(site.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, site.exists ? 0600 : 0666);
    if (fd >= 0) {
        handle = fd;
        return Made::Done;
    }
    return whyNotMade(errno);
}

// Owner and group first, so that a file whose owner or group cannot be kept
// (another user's file, a group the user is not in) is still written in
// place; the attributes after the owner, whose change drops
// security.capability; the mode last (see seal). Whether the mode may be
// set at all is seen here, before the scene is written, by setting the one
// the file has: root without CAP_FOWNER may give a file away, and may then
// no longer change its mode. Such a file is written in place too, rather
// than thrown away whole at the end.
bool carryOver(OutputSite& site, long long handle) {
    const int fd = fdOf(handle);
    struct stat made;
    if (::fstat(fd, &made) != 0) return false;
    if ((made.st_uid != site.info.st_uid || made.st_gid != site.info.st_gid) &&
        ::fchown(fd, site.info.st_uid, site.info.st_gid) != 0) {
        return false;
    }
    return carry(fd, site.carried) && ::fchmod(fd, made.st_mode & 07777) == 0;
}

// The mode comes last because a change of owner and a write both clear the
// set-ID bits.
bool seal(OutputSite& site, long long handle) { return ::fchmod(fdOf(handle), site.mode) == 0; }

Made nameUnnamed(OutputSite& site, long long handle, const std::string& name) {
    if (linkAs(fdOf(handle), site.folder, name.empty() ? site.name.c_str() : name.c_str())) return Made::Done;
    return errno == EEXIST ? Made::NameTaken : Made::Failed;
}

Published publish(OutputSite& site, const std::string& temporary) {
    if (::renameat(site.folder, temporary.c_str(), site.folder, site.name.c_str()) == 0) return Published::Done;
    // A mount point that the look before could not show, or a name on
    // another file system than its folder.
    return errno == EBUSY || errno == EXDEV ? Published::NameHeld : Published::Failed;
}

void removeName(OutputSite& site, const std::string& name) {
    ::unlinkat(site.folder, name.empty() ? site.name.c_str() : name.c_str(), 0);
}

bool openInPlace(OutputSite& site, long long& handle) {
    const int fd = ::openat(site.folder, site.name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || !readyInPlace(fd)) return false;
    handle = fd;
    return true;
}

bool openToRead(OutputSite& site, const std::string& temporary, long long& handle) {
    const int fd = ::openat(site.folder, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    handle = fd;
    return true;
}

}  // namespace tilegrid::platform::detail
