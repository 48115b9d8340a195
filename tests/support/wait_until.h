// Asking again every few milliseconds until a condition holds, for what a test can see only by
// asking: what a terminal shows, what a child has written, which program runs in a terminal.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True once Done holds, false when it still did not after Ms; Done is asked every Step ms.
template <typename Done>
bool Until(Done done, int ms = 8000, int stepMs = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

}  // namespace testsupport
