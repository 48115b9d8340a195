// Waiting for a program a test started with fork and exec.
#pragma once

#include <sys/types.h>

namespace testsupport {

// The child's exit code; -1 when it ended otherwise (a signal); -2 when it had not ended
// within Ms and was killed.
int WaitChildExit(pid_t pid, int ms = 10000);

}  // namespace testsupport
