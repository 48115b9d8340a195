// Drives and current directories (INT 21h 0Eh, 19h, 3Bh, 47h). The current drive's directory
// follows the host's working directory while the host directory lies under the drive's root,
// so that relative names mean the same to DOS and to the host. A start directory that C:
// cannot name within DOS's limit (a board's deep node directory) is the root of a drive of
// its own, the current one: the first letter from D: that no GANTRY_DRIVE_x takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/host_settings.h"

namespace platform::dos {

constexpr int kDriveCount = settings::kDriveLetters;  // A: to Z:; the number of A: is 0
// The longest current directory DOS gives (INT 21h 47h fills 64 bytes, its zero included).
constexpr std::size_t kMaxCurrentDirectory = 63;

// The machine at boot: the host directories the drive letters stand for (GANTRY_DRIVE_x),
// ending in "/"; empty for a letter that is not set. C: is the host's root unless set.
void SetDriveRoots(const settings::DriveRoots& roots);
// The host directory a drive letter stands for, ending in "/", or empty when there is none.
std::string DriveRoot(char letter);
bool DriveExists(int drive);

int CurrentDrive();
// Selects a drive (0 = A:); returns the number of drives.
int SelectDrive(int drive);

// The drive's current directory as DOS gives it: no leading or trailing backslash, the root
// empty. False when the drive does not exist.
bool CurrentDirectory(int drive, std::string& dir);
// Changes the current directory of the path's drive (the current drive when none is given);
// a directory longer than kMaxCurrentDirectory is refused as DOS refuses it.
std::uint16_t ChangeDirectory(std::string_view path);

// Host directory of a drive's current directory, ending in "/" (empty: no such drive).
std::string HostCurrentDirectory(int drive);

// Unit start-up: every drive's directory back to its root, C:'s to the host's; the start
// directory a drive of its own when C: cannot name it.
void ResetDirectories();

}  // namespace platform::dos
