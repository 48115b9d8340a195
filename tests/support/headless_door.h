// The built door as a board without a sysop's screen runs it for one caller on TCP: the
// caller's board files written by the sysop's tool, then the door headless with COM1
// listening on the loopback address. The programs are named by the test, which knows where
// the build put them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// The board files of a remote caller on COM1 in Dir, written by DropfileTool for User with
// Minutes left; Options are more of the tool's options. False when the tool failed.
bool WriteCallerDropFile(const std::string& dropfileTool, const std::string& dir,
                         const std::string& user, int minutes, const std::string& options = "");

// Door started in Dir with its board files there, no screen, and COM1 waiting for a caller
// at 127.0.0.1:Port; then Environment (NAME=value, NAME= unsets) and standard error as
// StartChild takes them. The door's pid.
pid_t StartHeadlessDoor(const std::string& door, const std::string& dir, int port,
                        const std::vector<std::string>& environment = {},
                        const std::string& errorLog = "");

}  // namespace testsupport
