// The running door's global settings and flags. Statically initialised; the unit's start-up
// puts every field back to its initial value.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"
#include "platform/runtime/runtime.h"

namespace comm {
// Declared only by name, which is enough for the pointer below and keeps the port headers out of
// every file that includes this one.
struct CommPort;
}
namespace modem {
struct ModemRec;
}

namespace door {

using platform::ShortStr;

constexpr const char* kKitName = "Gantry";
constexpr const char* kKitVersion = "2.67";

// DoorUnitInit assigns a fresh DoorStateRec, so the initialisers here are the reset values; a new
// field needs its own.
struct DoorStateRec {
    std::uint8_t NodeNumber = 0;
    std::uint8_t FirstSwitchArg = 1;
    bool MacrosOn = true;
    bool PipeCodesOn = true;
    bool AtXCodesOn = true;
    ShortStr<79> BoardDir;
    ShortStr<79> MsgBaseDir;
    ShortStr<255> DoorTitleLine;
    bool DropFileRead = false;
    bool SysopKeysOff = false;
    bool ConfigRead = false;
    bool TimeLimitOn = true;
    bool TallScreen = false;
    bool Monochrome = false;
    bool AnsiOn = false;
    // Starts true, so DoorInit opens the port only if this has been cleared by the time it
    // decides.
    bool LocalMode = true;
    // DoorInit clears this for local runs, where DoorPort is null, because ShowTextFile asks the
    // port for its carrier on this flag alone.
    bool CarrierCheck = true;
    bool QuietMode = false;
    bool LastKeyRemote = false;
    bool InputAborted = false;
    bool ReportRunErrors = true;
    std::uint16_t InactivitySeconds = 180;
    std::uint16_t InactivityWarnSeconds = 120;
    std::uint16_t PortInBufSize = 5000;
    std::uint16_t PortOutBufSize = 5000;
    std::uint8_t BarTextColour = 0;
    // On a monochrome screen DoorInit changes this to 0, the same as the bar's text.
    std::uint8_t BarHighlightColour = 4;
    std::uint8_t BarBackColour = 15;
    std::uint8_t StatusPage = 0;
    bool StatusBarShown = false;
    bool BarHighlightOn = false;
    std::int16_t TimeLimit = 0;
    std::uint16_t DoorStartHour = 0;
    std::uint16_t DoorStartMinute = 0;
    std::uint8_t SavedTextAttr = 0x07;
    std::uint8_t SavedVideoMode = 3;
    platform::runtime::ExitProcedure SavedExitProc = nullptr;
    comm::CommPort* DoorPort = nullptr;
    bool UseUart = true;
    modem::ModemRec* DoorModem = nullptr;
};

extern DoorStateRec DoorState;

// IRQ 2..15 to the vector that serves it.
std::uint8_t IrqVector(std::uint8_t irq);

}  // namespace door
