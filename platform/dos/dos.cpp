#include "platform/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/core/short_str.h"
#include "platform/dos/directories.h"
#include "platform/dos/file_sharing.h"
#include "platform/dos/process.h"
#include "platform/extensions.h"
#include "platform/runtime/heap.h"
#include "platform/screen/screen.h"

namespace platform::dos {

namespace {

// An entry of the system file table; the handles of a PSP's table name entries here.
struct OpenFile {
    bool used = false;
    int refs = 0;  // handle table entries (in any PSP) that name this entry
    int fd = -1;
    std::uint8_t mode = 0;
    bool console = false;  // CON: reads nothing, writes go to the local screen
    std::string hostPath;
    int lockFd = -1;  // carries the handle's sharing locks
};

constexpr int kFileTableSize = 60;
constexpr std::uint8_t kFreeHandle = 0xFF;
OpenFile files[kFileTableSize];
std::uint16_t pspSegment = 0;
std::uint16_t currentPsp = 0;  // the running program's PSP: the door's, or a child's
std::uint16_t envSegment = 0;
memory::FarPtr dta;
std::uint8_t versionMajor = 5, versionMinor = 0;
std::size_t staticDataUsed = 0;

constexpr std::uint16_t kPspParagraphs = 0x10;
constexpr std::uint16_t kImageParagraphs = 0x1000;  // the program's own resident area
constexpr std::uint16_t kTopOfMemory = 0xA000;
constexpr std::size_t kMaxEnvironment = 32 * 1024;

// --- paths ---

bool IsDosForm(std::string_view path) {
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return true;
    return path.find('\\') != std::string_view::npos;
}

// Finds Name in Dir as written, else without regard to case; else returns it as written.
std::string MatchComponent(const std::string& dir, const std::string& name) {
    if (name == "." || name == "..") return name;
    std::string full = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0) return name;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return name;
    std::string found = name;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::string LookUpCaseless(const std::string& path) {
    std::string result;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        result = "/";
        i = 1;
    }
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        if (!part.empty()) {
            std::string matched = MatchComponent(result, part);
            if (!result.empty() && result.back() != '/') result += '/';
            result += matched;
        }
        if (slash < path.size() && slash + 1 == path.size()) result += '/';
        i = slash + 1;
    }
    return result.empty() ? path : result;
}

std::uint16_t ErrorFromErrno(int err, bool creating) {
    switch (err) {
        case ENOENT:
            return creating ? kPathNotFound : kFileNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case EEXIST:
            return kAccessDenied;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EBADF:
            return kInvalidHandle;
        default:
            return kAccessDenied;
    }
}

// An existing file without any write permission bit: DOS's read-only attribute.
bool IsReadOnlyFile(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// ENOENT for a missing directory is "path not found", for a missing file "file not found".
std::uint16_t MissingError(const std::string& host) {
    std::string dir = host.substr(
        0, host.find_last_of('/') == std::string::npos ? 0 : host.find_last_of('/') + 1);
    if (dir.empty()) return kFileNotFound;
    struct stat st {};
    return (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? kFileNotFound : kPathNotFound;
}

// The current PSP's handle table, through its count and far pointer.
std::uint16_t HandleCount() {
    return currentPsp == 0 ? 0 : memory::ReadWord(currentPsp, kPspHandleCount);
}
std::uint8_t* HandleSlot(std::uint16_t handle) {
    memory::FarPtr table{memory::ReadWord(currentPsp, kPspHandleTablePtr),
                         memory::ReadWord(currentPsp, std::uint16_t(kPspHandleTablePtr + 2))};
    return memory::At(table.Segment, std::uint16_t(table.Offset + handle));
}

// The file table entry of a handle of the current PSP, or nullptr when the handle is free.
OpenFile* FileOf(std::uint16_t handle) {
    if (handle >= HandleCount()) return nullptr;
    std::uint8_t index = *HandleSlot(handle);
    if (index >= kFileTableSize || !files[index].used) return nullptr;
    return &files[index];
}

int FreeHandle() {
    for (std::uint16_t h = 0; h < HandleCount(); ++h) {
        if (*HandleSlot(h) == kFreeHandle) return h;
    }
    return -1;
}

int FreeFileEntry() {
    for (int i = 0; i < kFileTableSize; ++i) {
        if (!files[i].used) return i;
    }
    return -1;
}

// Opens a new handle on a new file table entry.
std::uint16_t NewHandle(const OpenFile& file, std::uint16_t& handle) {
    int h = FreeHandle();
    int entry = FreeFileEntry();
    if (h < 0 || entry < 0) return kTooManyOpenFiles;
    files[entry] = file;
    files[entry].used = true;
    files[entry].refs = 1;
    *HandleSlot(std::uint16_t(h)) = std::uint8_t(entry);
    handle = std::uint16_t(h);
    return kNoError;
}

void ReleaseEntry(std::uint8_t index) {
    if (index >= kFileTableSize || !files[index].used) return;
    OpenFile& f = files[index];
    if (--f.refs > 0) return;
    if (!f.console && f.fd >= 0) ::close(f.fd);
    ReleaseShare(f.lockFd);
    f = OpenFile{};
}

std::string ReadAsciiz(std::uint16_t segment, std::uint16_t offset) {
    std::string s;
    for (std::uint16_t i = 0; i < 260; ++i) {
        char c = char(memory::ReadByte(segment, std::uint16_t(offset + i)));
        if (c == '\0') break;
        s += c;
    }
    return s;
}

// --- memory control blocks ---

struct Mcb {
    std::uint16_t segment;
    char type;
    std::uint16_t owner;
    std::uint16_t size;
};

Mcb ReadMcb(std::uint16_t segment) {
    return Mcb{segment, char(memory::ReadByte(segment, 0)), memory::ReadWord(segment, 1),
               memory::ReadWord(segment, 3)};
}

void WriteMcb(std::uint16_t segment, char type, std::uint16_t owner, std::uint16_t size) {
    memory::WriteByte(segment, 0, std::uint8_t(type));
    memory::WriteWord(segment, 1, owner);
    memory::WriteWord(segment, 3, size);
}

std::uint16_t NextMcb(const Mcb& m) {
    return std::uint16_t(m.segment + m.size + 1);
}

void MergeFreeAfter(std::uint16_t segment) {
    Mcb m = ReadMcb(segment);
    while (m.type == 'M') {
        Mcb next = ReadMcb(NextMcb(m));
        if (next.owner != 0) break;
        WriteMcb(m.segment, next.type, 0, std::uint16_t(m.size + next.size + 1));
        m = ReadMcb(segment);
    }
}

bool ValidBlock(std::uint16_t segment) {
    for (std::uint16_t s = kFirstMcb;;) {
        Mcb m = ReadMcb(s);
        if (m.type != 'M' && m.type != 'Z') return false;
        if (std::uint16_t(s + 1) == segment) return true;
        if (m.type == 'Z') return false;
        s = NextMcb(m);
    }
}

// A host program has no extension; DOS looks for one. So a name ending in .EXE or .COM
// that does not exist stands for the executable host file without the extension.
std::string HostProgramName(const std::string& host) {
    struct stat st {};
    if (host.size() < 5 || ::stat(host.c_str(), &st) == 0) return host;
    std::string ext = host.substr(host.size() - 4);
    for (char& c : ext) c = UpCase(c);
    if (ext != ".EXE" && ext != ".COM") return host;
    std::string bare = host.substr(0, host.size() - 4);
    if (::stat(bare.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(bare.c_str(), X_OK) == 0)
        return bare;
    return host;
}

}  // namespace

std::string HostPath(std::string_view dosPath) {
    std::string path(dosPath);
    if (IsDosForm(path)) {
        std::string root;
        if (path.size() >= 2 && path[1] == ':') {
            char drive = path[0];
            path = path.substr(2);
            root = DriveRoot(drive);
            if (root.empty()) return std::string();  // no such drive
            std::replace(path.begin(), path.end(), '\\', '/');
            if (path.empty() || path[0] != '/') {
                path = HostCurrentDirectory(UpCase(drive) - 'A') + path;
            } else {
                path = root + path.substr(1);
            }
        } else {
            std::replace(path.begin(), path.end(), '\\', '/');
            if (!path.empty() && path[0] == '/')
                path = DriveRoot(char('A' + CurrentDrive())) + path.substr(1);
        }
    }
    return LookUpCaseless(path);
}

std::string HostProgramPath(std::string_view dosPath) {
    std::string host = HostPath(dosPath);
    return host.empty() ? host : HostProgramName(host);
}

namespace {

// What OpenRegular returns for a name that is no regular file.
constexpr int kNotRegular = -2;

// A DOS file is a regular file: a directory, a FIFO, a device or a socket of the host is not
// one, and opening such a thing must not wait (a FIFO with no writer would hold the door at
// start-up for ever). So the open itself never blocks, and anything else is refused.
int OpenRegular(const std::string& host, int flags, mode_t perms = 0) {
    int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, perms);
    if (fd < 0) return fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegular;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) {
    std::uint8_t access = mode & kAccessMask;
    if (access > 2) return kInvalidAccessCode;
    std::string host = HostPath(path);
    if (host.empty()) return kPathNotFound;
    if (FreeHandle() < 0 || FreeFileEntry() < 0) return kTooManyOpenFiles;
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    int fd = OpenRegular(host, flags);
    if (fd == kNotRegular) return kAccessDenied;
    if (fd < 0) return errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno, false);
    std::uint16_t shareError = kNoError;
    int lockFd = AcquireShare(fd, ShareRequestOf(mode), shareError);
    if (lockFd < 0) {
        ::close(fd);
        return shareError;
    }
    return NewHandle(OpenFile{true, 1, fd, mode, false, host, lockFd}, handle);
}

std::uint16_t Create(std::string_view path, std::uint8_t attributes, std::uint16_t& handle) {
    std::string host = HostPath(path);
    if (host.empty()) return kPathNotFound;
    if (FreeHandle() < 0 || FreeFileEntry() < 0) return kTooManyOpenFiles;
    // DOS refuses to create over a read-only file, whoever asks (root included).
    if (IsReadOnlyFile(host)) return kAccessDenied;
    // A hidden file is kept from other users as well as from listings.
    mode_t perms = (attributes & kAttrReadOnly) ? 0444 : (attributes & kAttrHidden) ? 0600 : 0666;
    int fd = OpenRegular(host, O_RDWR | O_CREAT, perms);
    if (fd == kNotRegular) return kAccessDenied;
    if (fd < 0) return ErrorFromErrno(errno, true);
    // Another holder that denies writing keeps the file as it is: check before emptying it.
    std::uint16_t shareError = kNoError;
    int lockFd = AcquireShare(fd, ShareRequestOf(0x02), shareError);
    if (lockFd < 0) {
        ::close(fd);
        return shareError;
    }
    if (ftruncate(fd, 0) != 0) {
        ReleaseShare(lockFd);
        ::close(fd);
        return ErrorFromErrno(errno, true);
    }
    return NewHandle(OpenFile{true, 1, fd, 2, false, host, lockFd}, handle);
}

std::uint16_t Close(std::uint16_t handle) {
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    std::uint8_t* slot = HandleSlot(handle);
    ReleaseEntry(*slot);
    *slot = kFreeHandle;
    return kNoError;
}

std::uint16_t Duplicate(std::uint16_t handle, std::uint16_t& newHandle) {
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    int h = FreeHandle();
    if (h < 0) return kTooManyOpenFiles;
    std::uint8_t entry = *HandleSlot(handle);
    ++files[entry].refs;
    *HandleSlot(std::uint16_t(h)) = entry;
    newHandle = std::uint16_t(h);
    return kNoError;
}

std::uint16_t ForceDuplicate(std::uint16_t handle, std::uint16_t target) {
    if (FileOf(handle) == nullptr || target >= HandleCount()) return kInvalidHandle;
    if (handle == target) return kNoError;
    if (FileOf(target) != nullptr) Close(target);
    std::uint8_t entry = *HandleSlot(handle);
    ++files[entry].refs;
    *HandleSlot(target) = entry;
    return kNoError;
}

void InheritHandles(std::uint16_t parent, std::uint16_t child) {
    std::uint16_t saved = currentPsp;
    currentPsp = parent;
    std::uint8_t entries[kMaxHandles];
    std::uint16_t count = std::min<std::uint16_t>(HandleCount(), kMaxHandles);
    for (std::uint16_t h = 0; h < kMaxHandles; ++h)
        entries[h] = h < count && FileOf(h) != nullptr ? *HandleSlot(h) : kFreeHandle;
    currentPsp = child;
    for (std::uint16_t h = 0; h < kMaxHandles && h < HandleCount(); ++h) {
        *HandleSlot(h) = entries[h];
        if (entries[h] != kFreeHandle) ++files[entries[h]].refs;
    }
    currentPsp = saved;
}

void CloseHandlesOf(std::uint16_t psp) {
    std::uint16_t saved = currentPsp;
    currentPsp = psp;
    for (std::uint16_t h = 0; h < HandleCount(); ++h) {
        if (FileOf(h) != nullptr) Close(h);
    }
    currentPsp = saved;
}

int HostDescriptor(std::uint16_t handle) {
    OpenFile* f = FileOf(handle);
    return f == nullptr || f->console ? -1 : f->fd;
}

bool IsConsoleHandle(std::uint16_t handle) {
    OpenFile* f = FileOf(handle);
    return f != nullptr && f->console;
}

std::uint16_t CreateUnique(std::string& dir, std::uint8_t attributes, std::uint16_t& handle) {
    (void)attributes;  // the host keeps no hidden bit; the name is private enough
    std::string host = HostPath(dir);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kPathNotFound;
    if (host.back() != '/') host += '/';
    if (FreeHandle() < 0 || FreeFileEntry() < 0) return kTooManyOpenFiles;
    static std::uint32_t counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::uint32_t stamp = std::uint32_t(::getpid()) * 2654435761u +
                              std::uint32_t(time(nullptr)) + ++counter * 40503u;
        char name[16];
        std::snprintf(name, sizeof(name), "%08X", stamp);
        std::string path = host + name;
        // Owner only: the file may hold whatever the creator had in memory.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return ErrorFromErrno(errno, true);
        std::uint16_t shareError = kNoError;
        int lockFd = AcquireShare(fd, ShareRequestOf(0x02), shareError);
        if (lockFd < 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return shareError;
        }
        dir += name;
        return NewHandle(OpenFile{true, 1, fd, 2, false, path, lockFd}, handle);
    }
    return kAccessDenied;
}

bool IsRemoteHandle(std::uint16_t handle) {
    OpenFile* f = FileOf(handle);
    if (f == nullptr || f->console) return false;
    struct statfs fs {};
    if (fstatfs(f->fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x65735546:  // FUSE (sshfs and the like)
            return true;
        default:
            return false;
    }
}

std::uint16_t CurrentPsp() {
    return currentPsp;
}

void SetCurrentPsp(std::uint16_t segment) {
    currentPsp = segment;
}

std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint16_t count, std::uint16_t& got) {
    got = 0;
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    OpenFile& f = *FileOf(handle);
    if (f.console) return kNoError;
    if ((f.mode & kAccessMask) == 1) return kAccessDenied;
    std::size_t total = 0;
    while (total < count) {
        ssize_t n = ::read(f.fd, static_cast<char*>(buffer) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrorFromErrno(errno, false);
        if (n == 0) break;
        total += std::size_t(n);
    }
    got = std::uint16_t(total);
    return kNoError;
}

std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint16_t count,
                    std::uint16_t& written) {
    written = 0;
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    OpenFile& f = *FileOf(handle);
    if (f.console) {
        screen::WriteStandardOutput(std::string_view(static_cast<const char*>(buffer), count));
        written = count;
        return kNoError;
    }
    if ((f.mode & kAccessMask) == 0) return kAccessDenied;
    if (count == 0) {
        // A write of nothing truncates the file at the current position, as DOS does.
        off_t at = lseek(f.fd, 0, SEEK_CUR);
        if (at >= 0 && ftruncate(f.fd, at) != 0) return ErrorFromErrno(errno, false);
        return kNoError;
    }
    std::size_t total = 0;
    while (total < count) {
        ssize_t n = ::write(f.fd, static_cast<const char*>(buffer) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A short count tells the caller the disk is full; a quota or a size limit is
            // the same to a DOS program.
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
            return ErrorFromErrno(errno, false);
        }
        total += std::size_t(n);
    }
    written = std::uint16_t(total);
    return kNoError;
}

std::uint16_t Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                   std::uint32_t& position) {
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    if (origin > 2) return kInvalidFunction;
    OpenFile& f = *FileOf(handle);
    if (f.console) {
        position = 0;
        return kNoError;
    }
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t at = lseek(f.fd, offset, whence);
    if (at < 0) return kInvalidFunction;
    position = std::uint32_t(at);
    return kNoError;
}

std::uint16_t Delete(std::string_view path) {
    std::string host = HostPath(path);
    if (host.empty()) return kPathNotFound;
    if (::unlink(host.c_str()) != 0) {
        return errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno, false);
    }
    return kNoError;
}

std::uint16_t Rename(std::string_view from, std::string_view to) {
    std::string a = HostPath(from), b = HostPath(to);
    if (a.empty() || b.empty()) return kPathNotFound;
    struct stat st {};
    if (::stat(b.c_str(), &st) == 0) return kAccessDenied;  // DOS will not rename over a file
    if (::rename(a.c_str(), b.c_str()) != 0) {
        return errno == ENOENT ? MissingError(a) : ErrorFromErrno(errno, false);
    }
    return kNoError;
}

std::uint16_t ReplaceFile(std::string_view from, std::string_view to) {
    std::string a = HostPath(from), b = HostPath(to);
    if (a.empty() || b.empty()) return kPathNotFound;
    if (IsReadOnlyFile(b)) return kAccessDenied;  // as a create over it would be refused
    if (::rename(a.c_str(), b.c_str()) != 0) {
        return errno == ENOENT ? MissingError(a) : ErrorFromErrno(errno, false);
    }
    return kNoError;
}

namespace {

std::uint8_t AttributesOf(const struct stat& st) {
    std::uint8_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= kAttrDirectory;
    else
        a |= kAttrArchive;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= kAttrReadOnly;
    return a;
}

}  // namespace

std::uint16_t GetAttributes(std::string_view path, std::uint16_t& attributes) {
    std::string host = HostProgramPath(path);
    struct stat st {};
    if (host.empty()) return kPathNotFound;
    if (::stat(host.c_str(), &st) != 0) return MissingError(host);
    attributes = AttributesOf(st);
    return kNoError;
}

std::uint16_t FindFirst(std::string_view pattern, std::uint8_t attributes, FindResult& result) {
    std::string host = HostProgramPath(pattern);
    if (host.empty()) return kPathNotFound;
    std::size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    if (name.empty()) return kFileNotFound;
    // DOS matches *.* against every name, also those without an extension.
    if (name == "*.*") name = "*";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return kPathNotFound;
    std::uint16_t err = kFileNotFound;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (fnmatch(name.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
        std::string full = (dir.back() == '/' ? dir : dir + "/") + e->d_name;
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0) continue;
        std::uint8_t a = AttributesOf(st);
        if ((a & kAttrDirectory) && !(attributes & kAttrDirectory)) continue;
        result.Attributes = a;
        result.Size = std::uint32_t(st.st_size);
        result.Name = e->d_name;
        err = kNoError;
        break;
    }
    closedir(d);
    return err;
}

std::uint16_t PspSegment() {
    return pspSegment;
}
std::uint16_t EnvironmentSegment() {
    return envSegment;
}

namespace {

std::vector<std::string> SplitTail() {
    std::vector<std::string> args;
    std::uint8_t length = memory::ReadByte(pspSegment, 0x80);
    std::string current;
    bool inArg = false;
    for (std::uint16_t i = 0; i < length; ++i) {
        char c = char(memory::ReadByte(pspSegment, std::uint16_t(0x81 + i)));
        if (c == ' ' || c == '\t') {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(current);
    return args;
}

}  // namespace

int ParamCount() {
    return int(SplitTail().size());
}

std::string ParamStr(int index) {
    if (index == 0) {
        // The program's path follows the environment strings.
        std::uint16_t off = 0;
        while (off < kMaxEnvironment &&
               !(memory::ReadByte(envSegment, off) == 0 &&
                 memory::ReadByte(envSegment, std::uint16_t(off + 1)) == 0))
            ++off;
        return ReadAsciiz(envSegment, std::uint16_t(off + 4));
    }
    std::vector<std::string> args = SplitTail();
    return index >= 1 && std::size_t(index) <= args.size() ? args[std::size_t(index - 1)]
                                                           : std::string();
}

std::string EnvironmentValue(std::string_view name) {
    std::uint16_t off = 0;
    while (off < kMaxEnvironment && memory::ReadByte(envSegment, off) != 0) {
        std::string entry = ReadAsciiz(envSegment, off);
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos && std::string_view(entry).substr(0, eq) == name)
            return entry.substr(eq + 1);
        off = std::uint16_t(off + entry.size() + 1);
    }
    return std::string();
}

std::uint16_t AllocateBlock(std::uint16_t paragraphs, std::uint16_t& segment,
                            std::uint16_t& largest) {
    largest = 0;
    for (std::uint16_t s = kFirstMcb;;) {
        Mcb m = ReadMcb(s);
        if (m.type != 'M' && m.type != 'Z') return 7;  // memory control blocks destroyed
        if (m.owner == 0) {
            MergeFreeAfter(s);
            m = ReadMcb(s);
            if (m.size >= paragraphs) {
                if (m.size > paragraphs) {
                    std::uint16_t rest = std::uint16_t(s + paragraphs + 1);
                    WriteMcb(rest, m.type, 0, std::uint16_t(m.size - paragraphs - 1));
                    WriteMcb(s, 'M', currentPsp, paragraphs);
                } else {
                    WriteMcb(s, m.type, currentPsp, paragraphs);
                }
                segment = std::uint16_t(s + 1);
                return kNoError;
            }
            largest = std::max(largest, m.size);
        }
        if (m.type == 'Z') return kInsufficientMemory;
        s = NextMcb(m);
    }
}

std::uint16_t FreeBlock(std::uint16_t segment) {
    if (!ValidBlock(segment)) return kInvalidBlock;
    std::uint16_t s = std::uint16_t(segment - 1);
    Mcb m = ReadMcb(s);
    WriteMcb(s, m.type, 0, m.size);
    return kNoError;
}

std::uint16_t ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest) {
    if (!ValidBlock(segment)) return kInvalidBlock;
    std::uint16_t s = std::uint16_t(segment - 1);
    Mcb m = ReadMcb(s);
    if (paragraphs > m.size) {
        // Take in the free blocks that follow, then see whether it fits.
        if (m.type == 'M') {
            Mcb next = ReadMcb(NextMcb(m));
            if (next.owner == 0) {
                MergeFreeAfter(next.segment);
                next = ReadMcb(next.segment);
                WriteMcb(s, next.type, m.owner, std::uint16_t(m.size + next.size + 1));
                m = ReadMcb(s);
            }
        }
        if (paragraphs > m.size) {
            largest = m.size;
            return kInsufficientMemory;
        }
    }
    if (paragraphs < m.size) {
        std::uint16_t rest = std::uint16_t(s + paragraphs + 1);
        WriteMcb(rest, m.type, 0, std::uint16_t(m.size - paragraphs - 1));
        WriteMcb(s, 'M', m.owner, paragraphs);
        MergeFreeAfter(rest);
    }
    return kNoError;
}

void Int21(cpu::Registers& r) {
    auto fail = [&](std::uint16_t code) {
        if (code == kNoError) {
            r.flags &= std::uint16_t(~cpu::kCarryFlag);
        } else {
            r.flags |= cpu::kCarryFlag;
            r.ax = code;
        }
        return code;
    };
    switch (r.ah) {
        case 0x0E:
            r.al = std::uint8_t(SelectDrive(r.dl));
            break;
        case 0x19:
            r.al = std::uint8_t(CurrentDrive());
            break;
        case 0x1A:
            dta = memory::FarPtr{r.dx, r.ds};
            break;
        case 0x25:
            cpu::SetVector(r.al, memory::FarPtr{r.dx, r.ds});
            break;
        case 0x2A: {
            events::SafePoint();
            events::NoteClockRead();
            clock::DateTime t = clock::Now();
            r.cx = std::uint16_t(t.Year);
            r.dh = std::uint8_t(t.Month);
            r.dl = std::uint8_t(t.Day);
            r.al = std::uint8_t(t.DayOfWeek);
            break;
        }
        case 0x2C: {
            events::SafePoint();
            events::NoteClockRead();
            clock::DateTime t = clock::Now();
            r.ch = std::uint8_t(t.Hour);
            r.cl = std::uint8_t(t.Minute);
            r.dh = std::uint8_t(t.Second);
            r.dl = std::uint8_t(t.Hundredths);
            break;
        }
        case 0x2F:
            r.es = dta.Segment;
            r.bx = dta.Offset;
            break;
        case 0x30:
            r.al = versionMajor;
            r.ah = versionMinor;
            r.bx = 0;
            r.cx = 0;
            break;
        case 0x35: {
            memory::FarPtr v = cpu::GetVector(r.al);
            r.es = v.Segment;
            r.bx = v.Offset;
            break;
        }
        case 0x3B:
            fail(ChangeDirectory(ReadAsciiz(r.ds, r.dx)));
            break;
        case 0x3C: {
            std::uint16_t h = 0;
            if (fail(Create(ReadAsciiz(r.ds, r.dx), std::uint8_t(r.cx), h)) == kNoError) r.ax = h;
            break;
        }
        case 0x3D: {
            std::uint16_t h = 0;
            if (fail(Open(ReadAsciiz(r.ds, r.dx), r.al, h)) == kNoError) r.ax = h;
            break;
        }
        case 0x3E:
            fail(Close(r.bx));
            break;
        case 0x3F: {
            std::uint16_t got = 0;
            if (fail(Read(r.bx, memory::At(r.ds, r.dx), r.cx, got)) == kNoError) r.ax = got;
            break;
        }
        case 0x40: {
            std::uint16_t written = 0;
            if (fail(Write(r.bx, memory::At(r.ds, r.dx), r.cx, written)) == kNoError)
                r.ax = written;
            break;
        }
        case 0x41:
            fail(Delete(ReadAsciiz(r.ds, r.dx)));
            break;
        case 0x42: {
            std::uint32_t pos = 0;
            std::int32_t offset = std::int32_t((std::uint32_t(r.cx) << 16) | r.dx);
            if (fail(Seek(r.bx, offset, r.al, pos)) == kNoError) {
                r.dx = std::uint16_t(pos >> 16);
                r.ax = std::uint16_t(pos);
            }
            break;
        }
        case 0x43: {
            std::uint16_t attributes = 0;
            if (r.al == 0 && fail(GetAttributes(ReadAsciiz(r.ds, r.dx), attributes)) == kNoError)
                r.cx = attributes;
            else if (r.al != 0)
                fail(kAccessDenied);
            break;
        }
        case 0x44:
            if (r.al == 0x0A) {
                if (fail(FileOf(r.bx) == nullptr ? kInvalidHandle : kNoError) == kNoError)
                    r.dx = IsRemoteHandle(r.bx) ? 0x8000 : 0;
            } else {
                fail(kInvalidFunction);
            }
            break;
        case 0x45: {
            std::uint16_t h = 0;
            if (fail(Duplicate(r.bx, h)) == kNoError) r.ax = h;
            break;
        }
        case 0x46:
            fail(ForceDuplicate(r.bx, r.cx));
            break;
        case 0x47: {
            std::string dir;
            int drive = r.dl == 0 ? CurrentDrive() : r.dl - 1;
            if (fail(CurrentDirectory(drive, dir) ? kNoError : kInvalidDrive) == kNoError) {
                dir = dir.substr(0, 63);
                std::memcpy(memory::At(r.ds, r.si), dir.c_str(), dir.size() + 1);
            }
            break;
        }
        case 0x48: {
            std::uint16_t segment = 0, largest = 0;
            std::uint16_t err = AllocateBlock(r.bx, segment, largest);
            if (fail(err) == kNoError)
                r.ax = segment;
            else
                r.bx = largest;
            break;
        }
        case 0x49:
            fail(FreeBlock(r.es));
            break;
        case 0x4A: {
            std::uint16_t largest = 0;
            if (fail(ResizeBlock(r.es, r.bx, largest)) != kNoError) r.bx = largest;
            break;
        }
        case 0x4E: {
            FindResult found;
            if (fail(FindFirst(ReadAsciiz(r.ds, r.dx), std::uint8_t(r.cx), found)) == kNoError) {
                // The disk transfer area: attribute at 15h, size at 1Ah, name at 1Eh.
                std::uint8_t* area = memory::At(dta);
                area[0x15] = found.Attributes;
                std::uint32_t size = found.Size;
                std::memcpy(area + 0x1A, &size, 4);
                std::string name = found.Name.substr(0, 12);
                std::memcpy(area + 0x1E, name.c_str(), name.size() + 1);
            }
            break;
        }
        case 0x50:
            currentPsp = r.bx;
            break;
        case 0x51:
        case 0x62:
            r.bx = currentPsp;
            break;
        case 0x5A: {
            std::string dir = ReadAsciiz(r.ds, r.dx);
            std::uint16_t h = 0;
            if (fail(CreateUnique(dir, std::uint8_t(r.cx), h)) == kNoError) {
                std::memcpy(memory::At(r.ds, r.dx), dir.c_str(), dir.size() + 1);
                r.ax = h;
            }
            break;
        }
        default:
            if (!Int21Process(r)) fail(kInvalidFunction);
            break;
    }
}

void* StaticData(std::size_t bytes) {
    constexpr std::size_t kRoom =
        std::size_t(kPspParagraphs + kImageParagraphs - kResidentParagraphs) * 16;
    std::size_t rounded = (bytes + 15) / 16 * 16;
    if (pspSegment == 0 || staticDataUsed + rounded > kRoom) return nullptr;
    std::uint8_t* p =
        memory::At(std::uint16_t(pspSegment + kResidentParagraphs), 0) + staticDataUsed;
    staticDataUsed += rounded;
    std::memset(p, 0, rounded);
    return p;
}

void SetVersion(std::uint8_t major, std::uint8_t minor) {
    versionMajor = major;
    versionMinor = minor;
}

void Boot(const BootImage& image) {
    SetVersion(5, 0);
    ResetProcesses();
    staticDataUsed = 0;
    for (OpenFile& f : files) f = OpenFile{};
    // Standard devices: input, output, error, auxiliary, printer; output and error are
    // the local screen.
    for (int h = 0; h < 5; ++h) files[h] = OpenFile{true, 1, -1, 2, true, "CON", -1};
    ResetDirectories();

    std::string env = image.Environment.substr(0, kMaxEnvironment - 300);
    if (env.empty() || env.back() != '\0') env += '\0';
    env += '\0';
    env += '\x01';
    env += '\0';
    env += image.ProgramPath;
    env += '\0';
    std::uint16_t envParagraphs = std::uint16_t((env.size() + 15) / 16);

    WriteMcb(kFirstMcb, 'M', 0, envParagraphs);
    envSegment = std::uint16_t(kFirstMcb + 1);
    std::memcpy(memory::At(envSegment, 0), env.data(), env.size());

    std::uint16_t programMcb = std::uint16_t(envSegment + envParagraphs);
    std::uint16_t heapParagraphs = std::uint16_t(kHeapBytes / 16);
    std::uint16_t programParagraphs =
        std::uint16_t(kPspParagraphs + kImageParagraphs + heapParagraphs);
    pspSegment = std::uint16_t(programMcb + 1);
    currentPsp = pspSegment;
    WriteMcb(programMcb, 'M', pspSegment, programParagraphs);
    WriteMcb(kFirstMcb, 'M', pspSegment, envParagraphs);
    std::uint16_t freeMcb = std::uint16_t(pspSegment + programParagraphs);
    WriteMcb(freeMcb, 'Z', 0, std::uint16_t(kTopOfMemory - freeMcb - 1));
    std::memcpy(memory::At(programMcb, 8), "ONELINER", 8);

    // The PSP: INT 20h, top of memory, handle table, environment, command tail.
    memory::WriteWord(pspSegment, 0x00, 0x20CD);
    memory::WriteWord(pspSegment, 0x02, kTopOfMemory);
    for (int h = 0; h < kMaxHandles; ++h)
        memory::WriteByte(pspSegment, std::uint16_t(kPspHandleTable + h),
                          h < 5 ? std::uint8_t(h) : kFreeHandle);
    memory::WriteWord(pspSegment, kPspEnvironment, envSegment);
    memory::WriteWord(pspSegment, kPspHandleCount, kMaxHandles);
    memory::WriteWord(pspSegment, kPspHandleTablePtr, kPspHandleTable);
    memory::WriteWord(pspSegment, kPspHandleTablePtr + 2, pspSegment);
    std::string tail = image.CommandTail.substr(0, 126);
    memory::WriteByte(pspSegment, 0x80, std::uint8_t(tail.size()));
    std::memcpy(memory::At(pspSegment, 0x81), tail.data(), tail.size());
    memory::WriteByte(pspSegment, std::uint16_t(0x81 + tail.size()), 0x0D);
    dta = memory::FarPtr{0x80, pspSegment};

    std::uint16_t heapSegment = std::uint16_t(pspSegment + kPspParagraphs + kImageParagraphs);
    heap::Init(memory::At(heapSegment, 0), std::size_t(heapParagraphs) * 16);
}

void CloseAll() {
    for (int i = 0; i < kFileTableSize; ++i) {
        if (files[i].used && !files[i].console) {
            files[i].refs = 1;
            ReleaseEntry(std::uint8_t(i));
        }
    }
}

}  // namespace platform::dos
