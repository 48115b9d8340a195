// Running a door of this kit for a caller another program handed over: the node's board
// files in a private directory, the door started on the caller's wire with the node switch,
// and the directory gone again when the door has ended.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/common/call_directories.h"
#include "tools/common/node_files.h"

namespace tools {

// The door's file names can carry one digit: the node switch is -N0 .. -N9. A node above 9
// is still the caller's node (@NODENR@); its files are written for this digit instead.
int NodeSwitchDigit(int node);

struct DoorStart {
    std::vector<std::string> Command;  // DOOR and its arguments; the node switch goes last
    std::string BoardDir;              // PCEXPRESS
    int Node = 0;                      // the caller's node; the switch gives NodeSwitchDigit of it
    std::string Wire;                  // GANTRY_COM1; empty: the door runs locally and sets no line
    int CallerFd = -1;                 // kept open across exec (the rest of ours close there)
    int HoldFd = -1;          // the board directory's hold: the door keeps it while it runs
    bool OwnSession = false;  // out of the starter's session: its terminal's signals miss it
};

// Remembers the signal mask and handling this process started with (what doors inherit),
// then blocks SIGHUP, SIGTERM and SIGCHLD, and SIGINT too when TakeInterrupt, for
// sigwaitinfo or a signalfd; without TakeInterrupt SIGINT and SIGQUIT are ignored, as a
// shell running a command ignores them. Returns the blocked set.
sigset_t TakeDoorSignals(bool takeInterrupt);

// Writes the node's files for Setup into a new call directory: the caller's node is
// @NODENR@, and the files are named for NodeSwitchDigit. False with Error on failure.
bool WritePrivateNodeFiles(NodeSetup setup, CallDir& dir, std::string& error);

// Forks and runs the door with Start's environment, with the signal mask and the handling of
// SIGHUP, SIGTERM, SIGINT and SIGQUIT this process had at its start. Returns its process id,
// or -1 with Error when the door could not be started (nothing runs then).
pid_t StartDoorProcess(const DoorStart& start, std::string& error);

// The door's exit code as the board's shell would report it: 128 + the signal when a signal
// ended it.
int DoorExitCode(int waitStatus);

// Writes Setup into a private directory, runs the door there on Wire, passes SIGHUP and
// SIGTERM on to it, waits for it, removes the directory and returns the door's exit code.
// Returns -1 with Error when nothing could be started.
int RunDoorForCaller(const NodeSetup& setup, const std::vector<std::string>& command,
                     const std::string& wire, int callerFd, std::string& error);

}  // namespace tools
