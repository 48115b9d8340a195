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

std::string ParentPath() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/gantry-door-" + std::to_string(geteuid());
}

// The parent, open, once it is shown to be this user's alone; -1 with Error otherwise. Error
// is empty when the parent is not there (not made, or removed again as its last call ended).
int OpenParent(const std::string& path, bool make, std::string& error) {
    error.clear();
    if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        struct stat st {};
        if (why == ENOENT) return -1;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            error = path + " is a symbolic link, not a directory of this user's";
        } else if (why == ENOTDIR) {
            error = path + " is not a directory";
        } else {
            error = path + ": " + std::strerror(why);
        }
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        error = path + " belongs to another user; set TMPDIR to a directory of this user's";
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", unsigned(st.st_mode & 0777));
        error = path + " is open to other users (mode " + mode + ")";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

std::string RandomName(int node) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kNameRandom] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        // No entropy source: the clock and the process still make a name nobody else makes.
        const unsigned long long seed = (unsigned long long)(getpid()) * 2654435761ULL ^
                                        (unsigned long long)(std::time(nullptr));
        for (std::size_t i = 0; i < kNameRandom; ++i) bytes[i] = (unsigned char)(seed >> (i * 7));
    }
    std::string name = "node" + std::to_string(node) + "-";
    for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
    return name;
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

bool MakeCallDir(int node, CallDir& dir, std::string& error) {
    dir = CallDir{};
    const std::string parent = ParentPath();
    const std::string shown = parent + "/" + RandomName(node);
    if (shown.size() > kBoardDirRoom) {
        error = "the private directory's path " + shown + " is longer than the door takes (" +
                std::to_string(kBoardDirRoom) + " characters); set TMPDIR to a shorter one";
        return false;
    }
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const int parentFd = OpenParent(parent, true, error);
        if (parentFd < 0 && error.empty()) continue;  // removed between the make and the open
        if (parentFd < 0) return false;
        if (attempt == 0) SweepOpenParent(parentFd, parent);
        const std::string name = RandomName(node);
        if (mkdirat(parentFd, name.c_str(), 0700) != 0) {
            const int why = errno;
            close(parentFd);
            // The parent removed under us (its last call ended): make it again.
            if (why == EEXIST || why == ENOENT) continue;
            error = "cannot make a private directory in " + parent + ": " + std::strerror(why);
            return false;
        }
        const int fd =
            openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(parentFd);
        if (fd < 0) continue;
        // A sweep that took it first removes it; a file system without locks holds nothing,
        // and its sweeps then take nothing either.
        struct stat st {};
        if ((!TakeHold(fd) && errno == EWOULDBLOCK) || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            continue;
        }
        dir.Path = parent + "/" + name;
        dir.HoldFd = fd;
        return true;
    }
    error = "cannot make a private directory in " + parent + ": it keeps being removed";
    return false;
}

void RemoveCallDir(CallDir& dir) {
    if (dir.Path.empty()) return;
    std::error_code ignored;  // what cannot be removed stays; the call is over either way
    std::filesystem::remove_all(dir.Path, ignored);
    if (dir.HoldFd >= 0) close(dir.HoldFd);
    // Fails while another call has its directory there, as it should.
    rmdir(dir.Path.substr(0, dir.Path.rfind('/')).c_str());
    dir = CallDir{};
}

SweepResult SweepCallDirs() {
    const std::string parent = ParentPath();
    std::string error;
    const int parentFd = OpenParent(parent, false, error);
    if (parentFd < 0) return {};
    const SweepResult result = SweepOpenParent(parentFd, parent);
    close(parentFd);
    if (result.Held == 0) rmdir(parent.c_str());
    return result;
}

}  // namespace tools
