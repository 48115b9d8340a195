// A caller at the far end of a test line: a port driver over two byte queues that stands in
// for the serial drivers, so that the door's own logic (what it sends, what it reads) can be
// checked byte by byte. Header-only, as the door's tests and the fuzz targets both use it
// and the support library is built without the serial library.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "comm/comm_result.h"
#include "comm/port_table.h"

namespace testsupport {

struct CallerLine {
    std::deque<std::uint8_t> toDoor;  // what the caller typed, not yet read
    std::string received;             // every byte the door sent
    bool carrier = true;
    int transmitFullPolls = 0;  // TransmitReady reports false this many times
};
inline CallerLine Line;

namespace lineops {

inline bool CharReady(comm::CommPort*) {
    return !Line.toDoor.empty();
}

inline void GetChar(comm::CommPort*, std::uint8_t& ch) {
    comm::CommResult = 0;
    if (Line.toDoor.empty()) {
        comm::CommResult = comm::NothingToRead;
        ch = 0;
        return;
    }
    ch = Line.toDoor.front();
    Line.toDoor.pop_front();
}

inline bool TransmitReady(comm::CommPort*) {
    if (Line.transmitFullPolls > 0) {
        --Line.transmitFullPolls;
        return false;
    }
    return true;
}

inline void PutChar(comm::CommPort*, std::uint8_t ch) {
    Line.received += char(ch);
}

// DCD with CTS and DSR while the caller is there; CTS and DSR alone once they hung up.
inline std::uint8_t GetModemStatus(comm::CommPort*) {
    return Line.carrier ? 0xB0 : 0x30;
}

inline void FlushBuffers(comm::CommPort*, bool input, bool) {
    if (input) Line.toDoor.clear();
}

}  // namespace lineops

// The line's operations in the driver table in place of the installed driver's.
inline void InstallTestLine() {
    comm::PortDriver.CharReady = lineops::CharReady;
    comm::PortDriver.GetChar = lineops::GetChar;
    comm::PortDriver.TransmitReady = lineops::TransmitReady;
    comm::PortDriver.PutChar = lineops::PutChar;
    comm::PortDriver.GetModemStatus = lineops::GetModemStatus;
    comm::PortDriver.FlushBuffers = lineops::FlushBuffers;
}

}  // namespace testsupport
