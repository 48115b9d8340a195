// The modem layer's record for one port, the numbers it classifies results into and the
// codes it leaves in the serial library's result word.
#pragma once

#include <cstdint>

#include "comm/port_table.h"
#include "platform/core/short_str.h"

namespace modem {

// --- command flags (a command table row's flags byte, CmdFlags) ---
constexpr std::uint16_t kCmdPrefix = 0x01;    // put Prefix in front
constexpr std::uint16_t kCmdEnd = 0x02;       // append CmdEnd unless the text holds a CR
constexpr std::uint16_t kCmdLongWait = 0x04;  // wait LongWait for the result, not ShortWait

// --- what a result means, whichever form the modem sent it in ---
enum ModemResult : std::uint8_t {
    ResultOk = 0,
    ResultConnect = 1,
    ResultRing = 2,
    ResultNoCarrier = 3,
    ResultError = 4,
    ResultNoDialTone = 6,
    ResultBusy = 7,
    ResultNoAnswer = 8,
    ResultVoice = 9,          // in the verbal table, but no code of its own
    ResultUnrecognised = 99,  // no table row matched
};

// --- the layer's codes in CommResult (raised ones carry comm::kReportedOffset more) ---
enum ModemCode : std::uint16_t {
    ModemUnrecognised = 9940,  // raised as 19940 when a result cannot be read or classified
    ModemConnect = 9941,
    ModemRing = 9942,
    ModemNoCarrier = 9943,
    ModemNoDialTone = 9944,
    ModemBusy = 9945,
    ModemNoAnswer = 9947,
    ModemError = 9950,
    ModemAborted = 2926,         // raised as 12926: the AbortHook stopped the settle pause
    ModemUnknownCommand = 2931,  // raised as 12931: no such code in the command table
};

// Defaults of a new record.
constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr std::uint16_t kDefaultShortWait = 182;  // 10 s
constexpr std::uint16_t kDefaultLongWait = 1092;  // 60 s, for answering and dialling
constexpr std::uint16_t kDefaultSettleTicks = 2;

// One per port, on the machine's heap from ModemInit to ModemDone.
struct ModemRec {
    comm::CommPort* Port;
    platform::String255 CmdBuf;  // the command being sent; also where result lines are read
    bool LastWasVerbal;
    bool WaitForResponse;
    char ResponseStart;  // opens a verbal result; ends a numeric one, an echo and a speed
    char LineEnd;        // ends each verbal result line
    char SpeedEnd;       // ends the speed figure of a CONNECT line
    std::uint16_t ShortWait;
    std::uint16_t LongWait;
    std::uint16_t SettleTicks;  // pause before every command; the wait for an escape's reply
    platform::ShortStr<10> Prefix;
    char CmdEnd;
    std::uint16_t CmdFlags;
    platform::String255 LastResponse;
    std::int16_t LastCode;
    platform::ShortStr<10> ReliableMarker;
    bool Reliable;
    const std::uint8_t* Commands;
    const std::uint8_t* Responses;
    const std::uint8_t* Codes;
    std::int32_t ConnectSpeed;
};

}  // namespace modem
