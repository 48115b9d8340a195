// Files the program must not leave behind, such as the swap file that holds its memory while
// a host program runs, or a shell's private start-up files: should the process be killed meanwhile
// (its exit chain never runs), a guardian process that outlives it removes them.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::dos {

// Host paths of the files (or empty directories) to remove, from their creation until they
// are gone or kept; the newest go first.
void RemoveIfKilled(const std::string& host);
void KeepIfKilled(const std::string& host);
// Boot: no such files.
void ForgetLeftovers();

// While a host program runs: a guardian watches the door from the constructor on, and removes
// the files should the door end before ProgramIsBack. Nothing is started when there are none.
class Leftovers {
  public:
    Leftovers();
    ~Leftovers();
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    void ProgramIsBack();

  private:
    pid_t guardian_ = -1;
    int watch_ = -1;  // the door's end of the pipe the guardian waits on
};

}  // namespace platform::dos
