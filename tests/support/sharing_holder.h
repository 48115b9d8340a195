// Another node holding a file with a DOS sharing mode: a child of the test process (with the
// machine it booted) that opens the file and keeps it until told to let go. Header-only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "platform/dos/dos.h"

namespace testsupport {

class SharingHolder {
  public:
    SharingHolder(const char* name, std::uint8_t mode) {
        if (pipe(ready_) != 0 || pipe(orders_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            std::uint16_t h = 0;
            char c = platform::dos::Open(name, mode, h) == platform::dos::kNoError ? 'y' : 'n';
            if (write(ready_[1], &c, 1) != 1) _exit(2);
            while (read(orders_[0], &c, 1) == 1) {
                if (c == kClose) platform::dos::Close(h);
                if (c == kEnd) _exit(0);
            }
            _exit(0);
        }
    }
    SharingHolder(const SharingHolder&) = delete;
    SharingHolder& operator=(const SharingHolder&) = delete;
    ~SharingHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {ready_[0], ready_[1], orders_[0], orders_[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    // True once the child holds the file.
    bool Holds() {
        char c = 0;
        return pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'y';
    }
    // Closes the handle; the child stays.
    void Close() { Order(kClose); }
    // The child ends, and the kernel closes what it had open.
    void End() { Order(kEnd); }
    void Kill() { kill(pid_, SIGKILL); }

  private:
    static constexpr char kClose = 'c', kEnd = 'e';
    void Order(char c) { [[maybe_unused]] ssize_t n = write(orders_[1], &c, 1); }
    pid_t pid_ = -1;
    int ready_[2] = {-1, -1}, orders_[2] = {-1, -1};
};

}  // namespace testsupport
