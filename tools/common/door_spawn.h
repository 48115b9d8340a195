// Starting a door for the door server without waiting for it. The new process makes the call's
// directory, writes the board files there and execs the door, so that the server's loop does
// no more for a call than fork. Everything the child needs (the files' bytes, the door's
// arguments and environment) is made before the fork, and the child makes only system calls
// until its exec, as the child of a fork should. What became of the start waits on a socket
// until the server asks, once the door has ended: the call's directory with its hold, and why
// the door could not start if it could not.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/call_directories.h"

namespace tools {

struct SpawnFile {
    std::string Name;                          // within the call's directory
    std::shared_ptr<const std::string> Bytes;  // the same for many calls, or the call's own
};

struct DoorSpawn {
    std::string Parent;             // where the call's directory is made
    int Node = 0;                   // the caller's node, in the directory's name
    std::vector<SpawnFile> Files;   // the board files
    std::vector<std::string> Args;  // the door and its arguments
    const std::vector<std::string>* SharedEnv = nullptr;  // NAME=VALUE, every door's
    std::vector<std::string> CallEnv;  // the call's own, after those; PCEXPRESS is added
    int CallerFd = -1;                 // the caller's socket, made blocking, kept at exec
    int ErrorFd = -1;                  // the door's standard error; -1: the server's
    sigset_t Mask{};                   // the door's signal mask
    std::string_view Refusal;          // sent to the caller when the door cannot start
};

struct SpawnedDoor {
    pid_t Pid = -1;
    int ReportFd = -1;  // to read with ReadSpawnReport once the door has ended; then closed
};

// Forks the door's process, in a session of its own. False with Error when no process could be
// made (nothing runs then, and the caller has been told nothing).
bool SpawnDoor(const DoorSpawn& spawn, SpawnedDoor& spawned, std::string& error);

// What the report on Fd says, read once the door's process has ended: Dir is the call's
// directory, held, if the child made it (the server removes it); true when the door started,
// false with Error when it could not (the caller has read Refusal then).
bool ReadSpawnReport(int fd, const DoorSpawn& spawn, CallDir& dir, std::string& error);

}  // namespace tools
