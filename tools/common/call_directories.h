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

// The parent of this user's call directories: gantry-door-UID in TMPDIR (or /tmp).
std::string CallDirParent();

// Sweeps the parent (unless not SweepFirst: a server sweeps on a timer of its own), then makes
// a new call directory there for Node, held. The path is kept short enough for the door's
// board directory. False with Error when it cannot be made.
bool MakeCallDir(int node, CallDir& dir, std::string& error, bool sweepFirst = true);

// What stopped a call directory from being made, as a maker that may build no message itself
// reports it (a child between fork and exec); CallDirFailureText says it.
struct CallDirFailure {
    enum Step : int {
        None,
        TooLong,             // the path is longer than the door's board directory takes
        MakeParent,          // Error
        OpenParent,          // Error
        ParentIsLink,        // a symbolic link stands where the parent should be
        ParentNotDirectory,  // something else does
        ParentNotOwned,      // the parent is another user's
        ParentOpenToOthers,  // Mode
        MakeDirectory,       // Error
        KeepsBeingRemoved,   // every attempt's directory or parent was swept or removed
    };
    Step What = None;
    int Error = 0;
    unsigned Mode = 0;
};

// Room for a call directory's path and its ending zero, past what the door takes.
constexpr std::size_t kCallDirPathRoom = 256;

// MakeCallDir without the sweep, in system calls only: the directory's path goes into Path
// (kCallDirPathRoom bytes), its hold into HoldFd. False with Failure (and the path it would
// have had in Path, for TooLong).
bool MakeCallDirIn(const char* parent, int node, char* path, int& holdFd, CallDirFailure& failure);
std::string CallDirFailureText(const std::string& parent, const char* path,
                               const CallDirFailure& failure);

// Removes the directory with what the door left there, lets go of it, and removes the parent
// too once no call has a directory in it.
void RemoveCallDir(CallDir& dir);
// The same, the parent kept: a server that serves on makes its next call's directory there
// without making the parent again, and without racing its own removal of it.
void RemoveCallDirKeepingParent(CallDir& dir);
// The parent of the call directories, if no call has a directory in it: a server's, once it
// has served its last call.
void RemoveEmptyCallDirParent(const std::string& parent);

struct SweepResult {
    int Removed = 0;  // directories nobody held, now gone
    int Held = 0;     // directories a live owner holds (this process's own calls among them)
};
// Removes every call directory in the parent that nobody holds, and the parent when that
// leaves it empty.
SweepResult SweepCallDirs();

}  // namespace tools
