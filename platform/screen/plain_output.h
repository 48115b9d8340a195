// The local screen's text for a standard output that is not a terminal (a pipe, a file, a
// board's log): plain lines, CP437 as UTF-8. CR and BEL are left out, since a line ends at
// its LF and nothing there can ring.
#pragma once

#include <cstdint>
#include <string>

namespace platform::screen {

class PlainOutput {
  public:
    explicit PlainOutput(int fd) : fd_(fd) {}
    ~PlainOutput() { WriteOut(); }
    PlainOutput(const PlainOutput&) = delete;
    PlainOutput& operator=(const PlainOutput&) = delete;

    void Char(std::uint8_t ch);
    // Writes what is buffered (at every line end, when the buffer is full, and at a flush).
    void WriteOut();

  private:
    static constexpr std::size_t kBufferLimit = 4096;
    int fd_;
    bool broken_ = false;  // the reader went away: output is dropped
    std::string out_;
};

}  // namespace platform::screen
