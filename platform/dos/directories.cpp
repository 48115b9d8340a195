#include "platform/dos/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/core/short_str.h"
#include "platform/dos/dos.h"

namespace platform::dos {

namespace {

constexpr int kDriveC = 2;

int currentDrive = kDriveC;
settings::DriveRoots driveRoots;
// The directory the program started in, as the root of a drive of its own, when C: cannot
// name it within DOS's limit (or does not hold it): -1 while C: does.
int startDrive = -1;
std::string startRoot;
// Current directories of the drives that do not follow the host's, DOS form.
std::string storedDirs[kDriveCount];

std::string HostWorkingDirectory() {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::string();
    std::string dir = cwd;
    if (dir.back() != '/') dir += '/';
    return dir;
}

// The part of Host under Root in DOS form, or false when Host is not under it.
bool DosDirUnder(const std::string& root, const std::string& host, std::string& dir) {
    if (root.empty() || host.compare(0, root.size(), root) != 0) return false;
    dir = host.substr(root.size());
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return true;
}

char Letter(int drive) {
    return char('A' + drive);
}

// The current drive's directory is the host's while the host's lies under the drive's root.
bool FollowsHost(int drive, std::string& dir) {
    return drive == currentDrive &&
           DosDirUnder(DriveRoot(Letter(drive)), HostWorkingDirectory(), dir);
}

}  // namespace

void SetDriveRoots(const settings::DriveRoots& roots) {
    driveRoots = roots;
}

std::string DriveRoot(char letter) {
    letter = UpCase(letter);
    if (letter < 'A' || letter > 'Z') return std::string();
    if (letter - 'A' == startDrive) return startRoot;
    const std::string& root = driveRoots[std::size_t(letter - 'A')];
    if (!root.empty()) return root;
    return letter == 'C' ? "/" : std::string();
}

bool DriveExists(int drive) {
    return drive >= 0 && drive < kDriveCount && !DriveRoot(Letter(drive)).empty();
}

int CurrentDrive() {
    return currentDrive;
}

int SelectDrive(int drive) {
    if (DriveExists(drive) && drive != currentDrive) {
        std::string dir;
        // Leaving a drive that followed the host keeps its directory for a later return.
        if (FollowsHost(currentDrive, dir)) storedDirs[currentDrive] = dir;
        currentDrive = drive;
        std::string host = HostCurrentDirectory(drive);
        if (!host.empty() && chdir(host.c_str()) != 0) {
            // The host directory is gone: the drive keeps its DOS directory all the same.
        }
    }
    return kDriveCount;
}

bool CurrentDirectory(int drive, std::string& dir) {
    if (!DriveExists(drive)) return false;
    if (!FollowsHost(drive, dir)) dir = storedDirs[drive];
    return true;
}

std::string HostCurrentDirectory(int drive) {
    std::string dir;
    if (!CurrentDirectory(drive, dir)) return std::string();
    std::replace(dir.begin(), dir.end(), '\\', '/');
    std::string host = DriveRoot(Letter(drive)) + dir;
    if (host.back() != '/') host += '/';
    return host;
}

std::uint16_t ChangeDirectory(std::string_view path) {
    int drive = currentDrive;
    if (path.size() >= 2 && path[1] == ':') {
        drive = UpCase(path[0]) - 'A';
        if (!DriveExists(drive)) return kPathNotFound;
    }
    std::string host = HostPath(path);
    struct stat st {};
    if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    char resolved[4096];
    if (realpath(host.c_str(), resolved) == nullptr) return kPathNotFound;
    std::string full = resolved;
    if (full.back() != '/') full += '/';
    std::string dir;
    // A directory DOS could not give back whole is one DOS cannot change to.
    if (!DosDirUnder(DriveRoot(Letter(drive)), full, dir) || dir.size() > kMaxCurrentDirectory)
        return kPathNotFound;
    storedDirs[drive] = dir;
    if (drive == currentDrive && chdir(full.c_str()) != 0) return kPathNotFound;
    return kNoError;
}

void ResetDirectories() {
    currentDrive = kDriveC;
    for (std::string& d : storedDirs) d.clear();
    startDrive = -1;
    startRoot.clear();
    std::string cwd = HostWorkingDirectory(), dir;
    if (cwd.empty() ||
        (DosDirUnder(DriveRoot('C'), cwd, dir) && dir.size() <= kMaxCurrentDirectory))
        return;
    // However deep the start directory is, DOS names it: the first letter no setting takes.
    for (int drive = kDriveC + 1; drive < kDriveCount; ++drive) {
        if (!driveRoots[std::size_t(drive)].empty()) continue;
        startDrive = currentDrive = drive;
        startRoot = cwd;
        return;
    }
}

}  // namespace platform::dos
