// The door server's log: one line on standard error for each event, after the local time of
// the event. A process of its own writes the lines, in the order they were logged, and removes
// each ended call's directory just before that call's last line, so that neither a slow reader
// of the log nor the file system holds up the next caller. It is a process rather than a
// thread: the server forks for every call, and a fork is cheapest from a process of one thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "tools/common/call_directories.h"

namespace tools {

class ServerLog {
  public:
    ServerLog() = default;
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;
    ~ServerLog() { Stop(); }

    // The writing process starts here, with no descriptor of the server's but standard error;
    // until then, after Stop, and should it be gone, the server writes and removes itself.
    void Start();
    // Lets the writer write every line logged so far and remove every directory handed over,
    // and waits for it to end.
    void Stop();
    // True when Pid was the writer's: it is gone (the server reaped it).
    bool Reaped(pid_t pid);

    // What came from outside reaches a line through EscapedOutsideText or QuotedOutsideText.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Removes Dir (and lets go of its hold), then writes the line.
    void AfterRemoving(CallDir dir, const char* format, ...) __attribute__((format(printf, 3, 4)));

  private:
    void Send(CallDir& dir, const std::string& line);

    pid_t writer_ = -1;
    int socket_ = -1;
};

}  // namespace tools
