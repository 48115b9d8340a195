// DOS names on the host: drive letters, backslashes and any letter case mapped to host paths,
// and what a host failure on a path means to a DOS program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

// Host path of a DOS or host path: drive letters map to GANTRY_DRIVE_x (C: is /),
// backslashes are separators, and a component that does not exist as written is looked up
// without regard to case. Relative paths are taken from the current directory; a path that
// starts with a backslash from the current drive's root, one that starts with a slash from
// the host's.
std::string HostPath(std::string_view dosPath);
// The same for looking a program up (attributes, find-first, exec): a host program has no
// extension, so a NAME.EXE or NAME.COM that does not exist stands for an executable NAME.
// Creating, writing or deleting never takes that step.
std::string HostProgramPath(std::string_view dosPath);

// The DOS error code for a host errno; Creating makes a missing name "path not found".
std::uint16_t ErrorFromErrno(int err, bool creating);
// An existing file without any write permission bit: DOS's read-only attribute.
bool IsReadOnlyFile(const std::string& host);
// ENOENT for a missing directory is "path not found", for a missing file "file not found".
std::uint16_t MissingError(const std::string& host);

}  // namespace platform::dos
