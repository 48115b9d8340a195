// The calls' private directories: one parent of this user's in TMPDIR (or /tmp),
// gantry-door-UID, and in it a directory for each call (mode 0700), held by a lock on it.
// The lock lives as long as any process that has the directory open: the launcher or door
// server that made it and the door it started, which inherits the open directory. So a
// directory that nobody holds is one whose owners are all gone, killed before they could
// remove it, and whoever sweeps the parent next removes it; a held one is never touched,
// whichever launcher or server of this user holds it.
#pragma once

#include <string>

namespace tools {

struct CallDir {
    std::string Path;
    int HoldFd = -1;  // the open directory, locked; the door inherits it
};

// Sweeps the parent, then makes a new call directory there for Node, held. The path is kept
// short enough for the door's board directory. False with Error when it cannot be made.
bool MakeCallDir(int node, CallDir& dir, std::string& error);

// Removes the directory with what the door left there, lets go of it, and removes the parent
// too once no call has a directory in it.
void RemoveCallDir(CallDir& dir);

struct SweepResult {
    int Removed = 0;  // directories nobody held, now gone
    int Held = 0;     // directories a live owner holds (this process's own calls among them)
};
// Removes every call directory in the parent that nobody holds, and the parent when that
// leaves it empty.
SweepResult SweepCallDirs();

}  // namespace tools
