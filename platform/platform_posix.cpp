// The platform layer on POSIX systems. Files are plain byte streams here; the
// program writes its CR LF line ends itself. What the rest of the program
// expects from a Windows file system is emulated where POSIX differs: a
// directory cannot be opened as a file, and an existing file without any
// write permission bit is read-only, also for a user (root) whom the kernel
// would let write it.
#include "platform/platform.h"

#include "platform/temporary_name.h"

#include <cerrno>
#include <climits>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tilegrid::platform {
namespace {

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Set when the process started without standard output and it could not be
// pointed at /dev/null: descriptor 1 may then become a file's.
bool standardOutputMissing = false;

int fdOf(long long handle) { return static_cast<int>(handle); }

// A stored folder descriptor; none stands for the current folder.
int folderOf(long long folder) { return folder < 0 ? AT_FDCWD : static_cast<int>(folder); }

void closeQuietly(int fd) {
    // After close, the descriptor is gone whatever the result, even on EINTR.
    ::close(fd);
}

// Writes everything or fails; a write cut short by a signal is taken up again.
// A write that takes no byte makes no progress and would be retried forever,
// so it fails like any other.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += static_cast<std::size_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

void prepareProcess() {
    // A reader of standard output that has gone away must not end the run:
    // the scene file is still written and the exit status is still ours.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor must a file-size limit: a write beyond it then fails with EFBIG,
    // and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // Keep the standard descriptors taken, so that a file the program opens
    // can never become its standard output. Where one cannot be taken,
    // nothing is written to the descriptor that standard output would be.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        if (opened >= 0) closeQuietly(opened);
        if (fd == STDOUT_FILENO) standardOutputMissing = true;
    }
}

bool isPlatformHelpWord(std::string_view) { return false; }

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    close();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        closeQuietly(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

ReadResult InputFile::readSome(char* buffer, std::size_t capacity) {
    if (handle_ < 0) return {0, true};
    for (;;) {
        const ssize_t got = ::read(fdOf(handle_), buffer, capacity);
        if (got >= 0) return {static_cast<std::size_t>(got), false};
        if (errno != EINTR) return {0, true};
    }
}

void InputFile::close() {
    if (handle_ < 0) return;
    closeQuietly(fdOf(handle_));
    handle_ = -1;
}

namespace {

// An output file replaces the old one by a rename, as compilers replace
// their outputs: it is written under another name in the same folder (so
// that the rename stays on one file system) and renamed over the old one
// once it is whole. Where the file system can make a file without a name
// (O_TMPFILE), the new file has none until it is complete, so that a run
// stopped on the way leaves nothing behind; a new file is then linked in
// under its own name at once, and a replacement under a temporary name that
// the rename moves over the old file straight after.

// How many symbolic links a scene name may pass through, as the kernel
// allows when it resolves one path.
constexpr int MaxLinks = 40;

void closeFolder(int folder) {
    if (folder >= 0) closeQuietly(folder);
}

// Where a scene name leads, after every symbolic link on the way: the
// folder (AT_FDCWD or a descriptor the caller closes) and the name in it.
struct Target {
    int folder = AT_FDCWD;
    std::string name;
    bool exists = false;
    struct stat info {};
};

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
bool findTarget(const char* path, Target& target) {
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

bool isPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

enum class Temporary { Opened, NotAllowed, Failed };

// Opens a new, empty file in `folder`: without a name where the file system
// allows it, else under a temporary name, which goes to `name`.
Temporary openTemporary(int folder, mode_t mode, int& fd, std::string& name) {
    name.clear();
    fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && isPermissionError(errno)) return Temporary::NotAllowed;
    if (fd >= 0 && canNameLater(fd)) return Temporary::Opened;
    if (fd >= 0) closeQuietly(fd);
    for (unsigned attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        name = temporaryName(attempt);
        fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return Temporary::Opened;
        if (errno != EEXIST) break;
    }
    name.clear();
    return isPermissionError(errno) ? Temporary::NotAllowed : Temporary::Failed;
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

// Gives the unnamed file `fd` a name in `folder`. A new scene takes its own
// name at once (`linkedAsTarget`), and a run stopped after that has left
// nothing but the scene. A replacement, or a new scene whose name another
// run took in the meantime, is linked in under a temporary name, which goes
// to `temporary` and which the rename then moves over the old file.
bool linkUnnamed(int fd, int folder, const std::string& name, bool replacing, std::string& temporary,
                 bool& linkedAsTarget) {
    if (!replacing) {
        linkedAsTarget = linkAs(fd, folder, name.c_str());
        if (linkedAsTarget) return true;
        if (errno != EEXIST) return false;
    }
    for (unsigned attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        const std::string candidate = temporaryName(attempt);
        if (linkAs(fd, folder, candidate.c_str())) {
            temporary = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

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

// A file that a new one could stand in for: a regular file with one name.
// Whether its owner and group can be kept is known only once the new file
// exists (see OutputFile::create).
bool canBeReplaced(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

}  // namespace

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::create(const char* path) {
    abandon();
    const auto refuse = [this] {
        abandon();
        return false;
    };
    Target target;
    Carried carried;
    if (!findTarget(path, target)) return false;
    folder_ = target.folder;
    name_ = std::move(target.name);
    hadFile_ = target.exists;
    const struct stat& old = target.info;
    if (hadFile_) {
        if (S_ISDIR(old.st_mode)) return refuse();
        if (S_ISREG(old.st_mode) &&
            ((old.st_mode & AnyWriteBit) == 0 || ::faccessat(folderOf(folder_), name_.c_str(), W_OK, 0) != 0)) {
            return refuse();
        }
        kept_ = old.st_mode & 07777;
        if ((kept_ & (S_ISUID | S_ISGID)) != 0) kept_ = setIdBitsKept(static_cast<mode_t>(kept_));
        if (!canBeReplaced(old)) return openInPlace();
        // What the old file carries, read through a descriptor of its own.
        // A file the program may not read, or whose attributes it cannot
        // read, is written in place, which keeps them all.
        const int oldFd = ::openat(folderOf(folder_), name_.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (oldFd < 0) return openInPlace();
        struct statx mount {};
        const bool read = readCarried(oldFd, carried);
        const bool mountPoint = ::statx(oldFd, "", AT_EMPTY_PATH, 0, &mount) == 0 &&
                                (mount.stx_attributes & mount.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
        closeQuietly(oldFd);
        // An append-only or immutable file is refused before anything is
        // made, as an open to write it would be refused.
        if (carried.flags && (*carried.flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) return refuse();
        // A file mounted on its name (a bind mount into a container) cannot
        // be renamed over.
        if (!read || mountPoint) return openInPlace();
    }

    // The temporary file stays private to its owner until it takes the old
    // file's mode at commit; a new scene gets the usual mode at once.
    int fd = -1;
    switch (openTemporary(folderOf(folder_), hadFile_ ? 0600 : 0666, fd, temporary_)) {
    case Temporary::Opened:
        break;
    case Temporary::NotAllowed:
        return hadFile_ ? openInPlace() : refuse();
    case Temporary::Failed:
        return refuse();
    }
    handle_ = fd;
    replacing_ = true;
    if (!hadFile_) return true;
    // Owner and group now, so that a file whose owner or group cannot be
    // kept (another user's file, a group the user is not in) is still
    // written in place; the mode comes last, at commit, because a change of
    // owner and a write both clear the set-ID bits.
    struct stat made;
    if (::fstat(fd, &made) != 0) return refuse();
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return openInPlace();
    }
    // After the owner, whose change drops security.capability.
    return carry(fd, carried) || openInPlace();
}

// In place: the file itself, emptied, then written. Devices and pipes have
// no content to empty.
bool OutputFile::openInPlace() {
    discardTemporary();
    const int fd = ::openat(folderOf(folder_), name_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) handle_ = fd;
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)) {
        abandon();
        return false;
    }
    return true;
}

void OutputFile::discardTemporary() {
    if (handle_ >= 0) closeQuietly(fdOf(handle_));
    handle_ = -1;
    if (!temporary_.empty()) ::unlinkat(folderOf(folder_), temporary_.c_str(), 0);
    temporary_.clear();
    replacing_ = false;
}

bool OutputFile::write(const char* data, std::size_t size) {
    if (handle_ < 0 || failed_) return false;
    if (!writeAll(fdOf(handle_), data, size)) failed_ = true;
    return !failed_;
}

bool OutputFile::commit() {
    if (handle_ < 0) return false;
    const int fd = fdOf(handle_);
    const int folder = folderOf(folder_);
    bool whole = !failed_;
    if (replacing_ && whole && hadFile_) whole = ::fchmod(fd, static_cast<mode_t>(kept_)) == 0;
    // An unnamed file is given a name while it is still open.
    bool linkedAsTarget = false;
    if (replacing_ && whole && temporary_.empty()) {
        whole = linkUnnamed(fd, folder, name_, hadFile_, temporary_, linkedAsTarget);
    }
    // A file system may report a write that it could not make only at the
    // close; the file then takes no name.
    const int closed = ::close(fd);
    handle_ = -1;
    whole = whole && (closed == 0 || errno == EINTR);
    if (replacing_ && whole && !temporary_.empty()) {
        whole = ::renameat(folder, temporary_.c_str(), folder, name_.c_str()) == 0;
        if (whole) temporary_.clear();
    }
    // A new file that took its name before its close failed gives it up
    // again: the name held no file before.
    if (!whole && linkedAsTarget) ::unlinkat(folder, name_.c_str(), 0);
    abandon();
    return whole;
}

void OutputFile::abandon() {
    discardTemporary();
    if (folder_ >= 0) closeQuietly(folderOf(folder_));
    folder_ = -1;
    name_.clear();
    kept_ = 0;
    hadFile_ = false;
    failed_ = false;
}

bool StandardOutput::write(const char* data, std::size_t size) {
    return !standardOutputMissing && writeAll(STDOUT_FILENO, data, size);
}

}  // namespace tilegrid::platform
