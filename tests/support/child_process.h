// Programs a test runs as children: started with fork and exec, waited for, their output.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A program started as a board starts a door: in Dir, with Environment applied in order
// (NAME=value sets, NAME= alone unsets), standard input and output on /dev/null, standard
// error on /dev/null or added to the file ErrorLog, and no other descriptor of the test's.
struct ChildLaunch {
    std::string Program;  // a path, or a name looked up in PATH
    std::vector<std::string> Args{};
    std::string Dir;
    std::vector<std::string> Environment{};
    std::string ErrorLog{};  // "": /dev/null
};
// The child's pid; -1 when it could not be forked. A program that cannot be run exits 127,
// a directory that cannot be entered 126.
pid_t StartChild(const ChildLaunch& launch);

// What a shell command writes to its standard output.
std::string CommandOutput(const std::string& command);

// The child's exit code; -1 when it ended otherwise (a signal); -2 when it had not ended
// within Ms and was killed.
int WaitChildExit(pid_t pid, int ms = 10000);

// Runs Body in a child of this process (the booted machine and every other state inherited),
// for cases that change what the process may do: its user, its limits. The child's exit code
// is Body's result; Screen is the local screen's text when Body returned.
struct ForkedRun {
    int ExitCode = -1;
    std::string Screen;
};
ForkedRun RunForked(const std::function<int()>& body, int ms = 10000);

// Gives up root for the nobody user, so that file permissions hold; a no-op for others.
// False when that failed.
bool DropRoot();

// A run of Program in Dir with standard input from /dev/null and its standard output and
// error on pipes; the environment without PCEXPRESS and the GANTRY_ variables, then Env
// (NAME=value) added. After Ms the run is sent SIGTERM.
struct PipedRun {
    int Code = -1;  // -1: it did not exit by itself
    std::string Out, Err;
};
PipedRun RunPiped(const std::string& program, const std::string& dir,
                  const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  int ms = 5000);

}  // namespace testsupport
