// The serial library's result word and its codes. Every operation leaves its outcome in
// CommResult; a code of 10000 or more is the condition (code - 10000) raised through the
// port's error report.
#pragma once

#include <cstdint>

namespace comm {

extern std::uint16_t CommResult;

enum CommResultCode : std::uint16_t {
    Success = 0,
    OutOfMemory = 8,
    NoFreeSlot = 2900,  // no PortTable entry, or no UART interrupt entry
    RxOverrun = 2901,   // UART overrun seen since the last character taken
    RxParityError = 2902,
    RxFramingError = 2903,
    BufferOverflow = 2921,  // received characters dropped, or nothing more can be sent
    NothingToRead = 2922,
    TimedOut = 2923,
    LineIncomplete = 2924,  // a line read ran out of characters before its end
    LineTooLong = 2925,     // a line read reached 255 characters without ending
    Aborted = 2926,         // the port's AbortHook ended a wait
    NoFossil = 2950,
    FossilLineRefused = 8900,
    BadBufferSize = 8901,
    FossilSpeedUnavailable = 8903,
    FossilNeedsRtsCts = 8904,
    NotSupported = 8905,
    NoUart = 8906,
    FossilParityUnavailable = 8907,
    BadFlowLimits = 18901,
    BadSpeed = 18903,
    InvalidArgument = 18904,
    NeedsPeek = 18910,
    NotWithFossil = 18911,
};

// Added to a condition's code when it is raised through the error report.
constexpr std::uint16_t kReportedOffset = 10000;

// The code a condition leaves when it is raised through the error report.
constexpr std::uint16_t Raised(std::uint16_t code) {
    return static_cast<std::uint16_t>(code + kReportedOffset);
}

// The condition behind a code, whether it was raised or only set.
constexpr std::uint16_t BaseCode(std::uint16_t code) {
    return code % kReportedOffset;
}

std::uint16_t GetCommResult();
void SetCommResult(std::uint16_t code);

}  // namespace comm
