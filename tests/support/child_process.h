// Waiting for a program a test started with fork and exec.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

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
