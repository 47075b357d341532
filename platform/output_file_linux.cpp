// How an output file is written on Linux: replaced by a file made without a
// name (O_TMPFILE), which carries the old file's owner, group, extended
// attributes (ACLs among them) and inode flags, and takes the name by a
// rename. Where the system can make a file without a name, a run stopped on
// the way leaves nothing behind; a new file then takes its own name at
// once, and a replacement a temporary name that the rename takes away
// straight after.
#include "platform/posix_files.h"

#include "platform/temporary_name.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tilegrid::platform::detail {
namespace {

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

// A file system that keeps no inode flags answers that it knows no such
// request; any other failure leaves flags that may be there unread.
bool keepsNoFlags(int error) { return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS; }

bool readCarried(int fd, Carried& carried) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        carried.flags = flags;
    } else if (!keepsNoFlags(errno)) {
        return false;
    }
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
Made linkAs(int fd, int folder, const std::string& name) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) != 0 &&
        (errno != ENOENT || ::linkat(AT_FDCWD, procPathOf(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0)) {
        return errno == EEXIST ? Made::NameTaken : Made::Failed;
    }
    return Made::Done;
}

class LinuxPlace final : public PosixPlace {
public:
    // Where `path` leads, and what is there, with the facts that only Linux
    // keeps: inode flags, extended attributes, and whether the file is
    // mounted on its name.
    LinuxPlace(const char* path, Facts& facts);

    Made createBeside(Handle& file) override;
    Kept keep(Handle file) override;

private:
    bool carryOver(int fd);

    bool exists_ = false;   // a file held the name
    mode_t mode_ = 0;       // the mode that the new file takes at the end
    Carried carried_;       // what the old file carries beyond its mode and owners
    bool unnamed_ = false;  // the new file has no name yet
};

LinuxPlace::LinuxPlace(const char* path, Facts& facts) {
    findTarget(path, target, facts);
    exists_ = facts.leads == Facts::Leads::File;
    if (!exists_) return;
    describeFile(target, facts);
    mode_ = target.info.st_mode & 07777;
    if ((mode_ & (S_ISUID | S_ISGID)) != 0) mode_ = setIdBitsKept(mode_);
    if (facts.kind != Facts::Kind::Regular) return;
    // What the old file carries, read through a descriptor of its own.
    const int oldFd =
        ::openat(target.folder, target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (oldFd < 0) return;
    const bool read = readCarried(oldFd, carried_);
    if (read) facts.metadataCarried = Known::Yes;
    // Flags that were not read are unknown; a file system that keeps none
    // has none.
    if (carried_.flags) {
        facts.appendOnly = known((*carried_.flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0);
    } else if (read) {
        facts.appendOnly = Known::No;
    }
    // A file mounted on its name (a bind mount into a container) cannot be
    // renamed over.
    struct statx mount {};
    if (::statx(oldFd, "", AT_EMPTY_PATH, 0, &mount) == 0) {
        facts.nameHeld = known((mount.stx_attributes & mount.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0);
    }
    closeQuietly(oldFd);
}

// The new file stays private to its owner until it takes the old file's
// mode at the end; a new scene gets the usual mode at once.
Made LinuxPlace::createBeside(Handle& file) {
    const mode_t mode = exists_ ? 0600 : 0666;
    const int fd = ::openat(target.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && isPermissionError(errno)) return Made::NotAllowed;
    if (fd >= 0 && canNameLater(fd)) {
        file = Handle(fd);
        unnamed_ = true;
    } else {
        if (fd >= 0) closeQuietly(fd);
        const Made made = createNamed(file, mode);
        if (made != Made::Done) return made;
    }
    // Now, before any byte is written.
    if (exists_ && !carryOver(fdOf(file))) {
        discard(std::move(file));
        return Made::CannotCarry;
    }
    return Made::Done;
}

// Owner and group first, so that a file whose owner or group cannot be kept
// (another user's file, a group the user is not in) is still written in
// place; the attributes after the owner, whose change drops
// security.capability; the mode last (see keep). Whether the mode may be
// set at all is seen here, before the scene is written, by setting the one
// the file has: root without CAP_FOWNER may give a file away, and may then
// no longer change its mode. Such a file is written in place too, rather
// than thrown away whole at the end.
bool LinuxPlace::carryOver(int fd) {
    const struct stat& old = target.info;
    struct stat made;
    if (::fstat(fd, &made) != 0) return false;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return carry(fd, carried_) && ::fchmod(fd, made.st_mode & 07777) == 0;
}

// The mode comes last because a change of owner and a write both clear the
// set-ID bits. An unnamed file is named while it is still open: a new one
// takes its own name at once, and a run stopped after that has left nothing
// but the file; a replacement, or a new file whose name another run took in
// the meantime, takes a temporary name that the rename takes away. A file
// system may report a write that it could not make only at the close: a
// new file that took its name gives it up again then.
Kept LinuxPlace::keep(Handle file) {
    const int fd = fdOf(file);
    if (exists_ && ::fchmod(fd, mode_) != 0) {
        discard(std::move(file));
        return Kept::Failed;
    }
    if (!unnamed_) return closeAndMove(std::move(file));
    Made named = exists_ ? Made::NameTaken : linkAs(fd, target.folder, target.name);
    const bool tookItsName = named == Made::Done;
    if (named == Made::NameTaken) {
        named = withTemporaryName([&](const std::string& name) {
            const Made made = linkAs(fd, target.folder, name);
            if (made == Made::Done) temporary_ = name;
            return made;
        });
    }
    if (named != Made::Done) {
        discard(std::move(file));
        return Kept::Failed;
    }
    if (!tookItsName) return closeAndMove(std::move(file));
    if (close(std::move(file))) return Kept::Done;
    ::unlinkat(target.folder, target.name.c_str(), 0);
    return Kept::Failed;
}

}  // namespace
}  // namespace tilegrid::platform::detail

namespace tilegrid::platform {

FileSystem& realFileSystem() {
    static FileSystemOf<detail::LinuxPlace> system;
    return system;
}

}  // namespace tilegrid::platform
