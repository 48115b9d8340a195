// The door server's log, written by a process of its own: the server hands it each event's
// line (the key=value form of call_log.h), each door's standard error with the fields of its
// call, and each ended call's directory. The writer writes the lines in the order they were
// handed over, cuts every door's standard error into lines of their own with the door's node,
// and removes an ended call's directory just before that call's last line, so that neither a
// slow reader of the log, nor a door's output, nor the file system holds up the next caller.
// It is a process rather than a thread: the server forks for every call, and a fork is
// cheapest from a process of one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/call_directories.h"
#include "tools/common/call_log.h"

namespace tools {

class ServerLog {
  public:
    ServerLog() = default;
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;
    ~ServerLog();

    // The log at the end of Path (made, owner and group only, when missing) from now on;
    // empty: standard error. False with Error when the file cannot be opened.
    bool Open(const std::string& path, std::string& error);
    // The file anew, after a rotation moved it away; a failure keeps the old one.
    void Reopen();

    // The writing process starts here, with no descriptor of the server's but the log's;
    // until then, after Stop, and should it be gone for good, the server writes itself.
    void Start();
    // Lets the writer write every line handed over so far and remove every directory, and
    // waits for it to end.
    void Stop();
    // True when Pid was the writer's: it is gone (the server reaped it), and a new one starts.
    bool Reaped(pid_t pid);

    // One event's line.
    void Write(std::string_view event, const std::vector<LogField>& fields);

    // Where a door about to start writes its standard error: a pipe's end (WriteEnd, to close
    // once the door has it) whose other end DoorStarted hands over, or the log itself while
    // there is no writer (ReadEnd -1 then).
    void DoorOutput(int& readEnd, int& writeEnd);
    // The call's start line; then each line the door writes on ReadEnd is an event "door" with
    // CallFields and the line's text. Id names the call for CallEnded.
    void DoorStarted(std::uint64_t id, int readEnd, const std::vector<LogField>& callFields,
                     std::string_view event, const std::vector<LogField>& fields);
    // The call's last line: what its door wrote so far first, then Dir removed (and let go
    // of; its parent stays, for the server's next call), then the line.
    void CallEnded(std::uint64_t id, CallDir dir, std::string_view event,
                   const std::vector<LogField>& fields);

  private:
    // False when the writer did not take it.
    bool Send(int kind, std::uint64_t id, const CallDir& dir, std::string_view fieldText,
              const std::string& line, int fd);
    void WriteHere(const std::string& line) const;

    std::string path_;
    int fd_ = -1;  // -1: standard error
    pid_t writer_ = -1;
    int socket_ = -1;
};

}  // namespace tools
