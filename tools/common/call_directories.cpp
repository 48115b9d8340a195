#include "tools/common/call_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace tools {

namespace {

// The door's board directory holds 79 characters, with the separator the door adds.
constexpr std::size_t kBoardDirRoom = 78;
// Random letters in a call directory's name, after "nodeN-".
constexpr std::size_t kNameRandom = 8;
// A new name, or the parent made again, when another process swept or removed it meanwhile.
constexpr int kMakeAttempts = 16;

// A parent path longer than this leaves no call directory room within the door's limit anyway.
constexpr std::size_t kParentRoom = kCallDirPathRoom - 32;

// Text copied into a bounded buffer, and a number written after it, without the library: the
// maker runs between fork and exec too.
std::size_t Append(char* to, std::size_t at, std::size_t room, const char* text) {
    while (*text != '\0' && at + 1 < room) to[at++] = *text++;
    to[at] = '\0';
    return at;
}

std::size_t AppendNumber(char* to, std::size_t at, std::size_t room, unsigned n) {
    char digits[12];
    std::size_t count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0 && at + 1 < room) to[at++] = digits[--count];
    to[at] = '\0';
    return at;
}

// "nodeN-" and random letters after Parent and its separator; the length of the whole path.
std::size_t RandomPath(char* path, const char* parent, int node) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kNameRandom] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        // No entropy source: the clock and the process still make a name nobody else makes.
        const unsigned long long seed = (unsigned long long)(getpid()) * 2654435761ULL ^
                                        (unsigned long long)(std::time(nullptr));
        for (std::size_t i = 0; i < kNameRandom; ++i) bytes[i] = (unsigned char)(seed >> (i * 7));
    }
    std::size_t at = Append(path, 0, kCallDirPathRoom, parent);
    at = Append(path, at, kCallDirPathRoom, "/node");
    at = AppendNumber(path, at, kCallDirPathRoom, unsigned(node));
    at = Append(path, at, kCallDirPathRoom, "-");
    for (unsigned char b : bytes) {
        const char letter[2] = {kLetters[b % (sizeof kLetters - 1)], '\0'};
        at = Append(path, at, kCallDirPathRoom, letter);
    }
    return at;
}

// The parent, open, once it is shown to be this user's alone; -1 with Failure otherwise.
// Failure is None when the parent is not there (not made, or removed again as its last call
// ended).
int OpenParentIn(const char* path, bool make, CallDirFailure& failure) {
    failure = CallDirFailure{};
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Opened first: while its server serves, the parent is there for every call but its first.
    int fd = open(path, kFlags);
    if (fd < 0 && errno == ENOENT && make) {
        if (mkdir(path, 0700) != 0 && errno != EEXIST) {
            failure = {CallDirFailure::MakeParent, errno, 0};
            return -1;
        }
        fd = open(path, kFlags);
    }
    if (fd < 0) {
        const int why = errno;
        struct stat st {};
        if (why == ENOENT) return -1;
        if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
            failure = {CallDirFailure::ParentIsLink, why, 0};
        } else if (why == ENOTDIR) {
            failure = {CallDirFailure::ParentNotDirectory, why, 0};
        } else {
            failure = {CallDirFailure::OpenParent, why, 0};
        }
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        failure = {CallDirFailure::ParentNotOwned, 0, 0};
    } else if ((st.st_mode & 077) != 0) {
        failure = {CallDirFailure::ParentOpenToOthers, 0, unsigned(st.st_mode & 0777)};
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

int OpenParent(const std::string& path, bool make, std::string& error) {
    CallDirFailure failure;
    const int fd = OpenParentIn(path.c_str(), make, failure);
    error = failure.What == CallDirFailure::None ? "" : CallDirFailureText(path, "", failure);
    return fd;
}

// Takes the directory's lock without waiting. True when it is this open directory's now.
bool TakeHold(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Removes each directory in the parent that nobody holds.
SweepResult SweepOpenParent(int parentFd, const std::string& parent) {
    SweepResult result;
    const int listFd = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (list == nullptr) {
        if (listFd >= 0) close(listFd);
        return result;
    }
    while (const dirent* entry = readdir(list)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int fd =
            openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // not a directory: nothing a call made
        if (TakeHold(fd)) {
            std::error_code ignored;
            std::filesystem::remove_all(parent + "/" + name, ignored);
            ++result.Removed;
        } else if (errno == EWOULDBLOCK) {
            ++result.Held;
        }
        close(fd);
    }
    closedir(list);
    return result;
}

}  // namespace

std::string CallDirParent() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/gantry-door-" + std::to_string(geteuid());
}

bool MakeCallDirIn(const char* parent, int node, char* path, int& holdFd, CallDirFailure& failure) {
    holdFd = -1;
    failure = CallDirFailure{};
    if (RandomPath(path, parent, node) > kBoardDirRoom) {
        failure.What = CallDirFailure::TooLong;
        return false;
    }
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const int parentFd = OpenParentIn(parent, true, failure);
        if (parentFd < 0 && failure.What == CallDirFailure::None) continue;  // removed meanwhile
        if (parentFd < 0) return false;
        RandomPath(path, parent, node);
        const char* name = path + std::strlen(parent) + 1;
        if (mkdirat(parentFd, name, 0700) != 0) {
            const int why = errno;
            close(parentFd);
            // The parent removed under us (its last call ended): make it again.
            if (why == EEXIST || why == ENOENT) continue;
            failure = {CallDirFailure::MakeDirectory, why, 0};
            return false;
        }
        const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(parentFd);
        if (fd < 0) continue;
        // A sweep that took it first removes it; a file system without locks holds nothing,
        // and its sweeps then take nothing either.
        struct stat st {};
        if ((!TakeHold(fd) && errno == EWOULDBLOCK) || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        holdFd = fd;
        return true;
    }
    failure.What = CallDirFailure::KeepsBeingRemoved;
    return false;
}

std::string CallDirFailureText(const std::string& parent, const char* path,
                               const CallDirFailure& failure) {
    const std::string reason = std::strerror(failure.Error);
    switch (failure.What) {
        case CallDirFailure::TooLong:
            return "the private directory's path " + std::string(path) +
                   " is longer than the door takes (" + std::to_string(kBoardDirRoom) +
                   " characters); set TMPDIR to a shorter one";
        case CallDirFailure::MakeParent:
            return "cannot make " + parent + ": " + reason;
        case CallDirFailure::OpenParent:
            return parent + ": " + reason;
        case CallDirFailure::ParentIsLink:
            return parent + " is a symbolic link, not a directory of this user's";
        case CallDirFailure::ParentNotDirectory:
            return parent + " is not a directory";
        case CallDirFailure::ParentNotOwned:
            return parent + " belongs to another user; set TMPDIR to a directory of this user's";
        case CallDirFailure::ParentOpenToOthers: {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%03o", failure.Mode);
            return parent + " is open to other users (mode " + mode + ")";
        }
        case CallDirFailure::MakeDirectory:
            return "cannot make a private directory in " + parent + ": " + reason;
        case CallDirFailure::KeepsBeingRemoved:
            return "cannot make a private directory in " + parent + ": it keeps being removed";
        case CallDirFailure::None:
            break;
    }
    return "cannot make a private directory in " + parent;
}

bool MakeCallDir(int node, CallDir& dir, std::string& error, bool sweepFirst) {
    dir = CallDir{};
    const std::string parent = CallDirParent();
    if (parent.size() > kParentRoom) {
        error = "the private directory's path " + parent + "/node" + std::to_string(node) +
                "-... is longer than the door takes (" + std::to_string(kBoardDirRoom) +
                " characters); set TMPDIR to a shorter one";
        return false;
    }
    if (sweepFirst) {
        std::string ignored;  // what cannot be swept is reported by the make below
        const int parentFd = OpenParent(parent, false, ignored);
        if (parentFd >= 0) {
            SweepOpenParent(parentFd, parent);
            close(parentFd);
        }
    }
    char path[kCallDirPathRoom];
    CallDirFailure failure;
    if (!MakeCallDirIn(parent.c_str(), node, path, dir.HoldFd, failure)) {
        error = CallDirFailureText(parent, path, failure);
        return false;
    }
    dir.Path = path;
    return true;
}

void RemoveCallDirKeepingParent(CallDir& dir) {
    if (dir.Path.empty()) return;
    std::error_code ignored;  // what cannot be removed stays; the call is over either way
    std::filesystem::remove_all(dir.Path, ignored);
    if (dir.HoldFd >= 0) close(dir.HoldFd);
    dir = CallDir{};
}

void RemoveEmptyCallDirParent(const std::string& parent) {
    rmdir(parent.c_str());  // fails while a call has its directory there, as it should
}

void RemoveCallDir(CallDir& dir) {
    if (dir.Path.empty()) return;
    const std::string parent = dir.Path.substr(0, dir.Path.rfind('/'));
    RemoveCallDirKeepingParent(dir);
    RemoveEmptyCallDirParent(parent);
}

SweepResult SweepCallDirs() {
    const std::string parent = CallDirParent();
    std::string error;
    const int parentFd = OpenParent(parent, false, error);
    if (parentFd < 0) return {};
    const SweepResult result = SweepOpenParent(parentFd, parent);
    close(parentFd);
    if (result.Held == 0) rmdir(parent.c_str());
    return result;
}

}  // namespace tools
