// The far end of a caller's line in whole runs of the built door: reads what the door sends,
// types at it.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace e2etest {

class LineCaller {
  public:
    explicit LineCaller(int fd) : fd_(fd) {}
    // Reads until Text has come or the time is up (or the line ended first).
    bool WaitFor(const std::string& text, int ms = 8000) {
        return WaitUntil(
            [&](const std::string& seen) { return seen.find(text) != std::string::npos; }, ms);
    }
    // Reads until Done holds for all that has come, or the time is up (or the line ended
    // first).
    template <typename Done>
    bool WaitUntil(Done done, int ms = 8000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done(seen_)) {
            if (Clock::now() > end || eof_) return false;
            ReadSome(50);
        }
        return true;
    }
    bool Type(const std::string& keys) {
        return write(fd_, keys.data(), keys.size()) == ssize_t(keys.size());
    }
    // Reads until the far side closes or the time is up; true on end of file.
    bool WaitForEnd(int ms = 8000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!eof_ && Clock::now() < end) ReadSome(50);
        return eof_;
    }
    const std::string& Seen() const { return seen_; }

  private:
    using Clock = std::chrono::steady_clock;
    void ReadSome(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof(buf));
        if (n <= 0) {
            eof_ = true;
            return;
        }
        seen_.append(buf, std::size_t(n));
    }
    int fd_;
    std::string seen_;
    bool eof_ = false;
};

}  // namespace e2etest
