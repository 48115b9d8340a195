/*
 * Brings the door from program start to a ready screen, or ends the program with a message and an
 * exit code. DoorUnitInit puts the shared state back to its defaults and has to run first;
 * DoorInit then fills DoorState from the switches, the environment and the board's files, and
 * settles between a local run and the caller's port. The switches take two passes because some are
 * wanted before the files are read and others are applied on top of what the files left. The error
 * exits do not return to their callers.
 */
#include "door/door_startup.h"

#include <string>

#include "comm/comm_result.h"
#include "comm/fossil_driver.h"
#include "comm/port_services.h"
#include "comm/port_table.h"
#include "comm/uart_detect.h"
#include "comm/uart_driver.h"
#include "comm/uart_registers.h"
#include "console/text_functions.h"
#include "door/board_files.h"
#include "door/board_records.h"
#include "door/call_watch.h"
#include "door/colour_codes.h"
#include "door/door_state.h"
#include "door/node_status.h"
#include "door/output_pipeline.h"
#include "door/screen_chars.h"
#include "door/termination.h"
#include "modem/hayes_modem.h"
#include "platform/dos/dos.h"
#include "platform/extensions.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"
#include "shell/env_table.h"

namespace door {

DoorStateRec DoorState;

std::uint8_t IrqVector(std::uint8_t irq) {
    return comm::uart::VectorOfIrq(irq);
}

namespace {

using platform::runtime::WriteLn;

// A letter found in neither list, such as Z, is passed over in both passes without an error.
bool SwitchInPass(char letter, int pass) {
    std::string_view pass1 = "?DNQ", pass2 = "ACLTI";
    return (pass == 1 ? pass1 : pass2).find(letter) != std::string_view::npos;
}

void NodeSwitch(const std::string& arg) {
    if (arg.size() > 3) CmdLineError(2);
    DoorState.NodeNumber =
        (arg.size() == 3 && arg[2] >= '0' && arg[2] <= '9') ? std::uint8_t(arg[2] - '0') : 0;
}

void ApplySwitch(char letter, const std::string& arg) {
    switch (letter) {
        case '?':
            // Needs no break, because ShowSwitchHelp ends the program.
            ShowSwitchHelp();
        case 'D':
            platform::screen::SetDirectVideo(false);
            break;
        case 'N':
            NodeSwitch(arg);
            break;
        case 'Q':
            DoorState.QuietMode = true;
            break;
        case 'A':
            DoorState.AnsiOn = false;
            break;
        case 'C':
            DoorState.CarrierCheck = false;
            break;
        case 'L':
            DoorState.LocalMode = true;
            break;
        case 'T':
            DoorState.TimeLimitOn = false;
            break;
        case 'I':
            // Local output always goes through the internal emulation already.
            break;
        default:
            break;
    }
}

// Stands in for the board's configuration when it was not read, so that pipe codes 51..54 and
// @X91..94 still have a colour to give. The two arrays go by position: the second colour, 9,
// becomes ESC[0;1;34m, whose 9 characters fit the 10 of the field.
void DefaultBoardColours() {
    static constexpr std::uint8_t kColours[6] = {7, 9, 15, 1, 14, 11};
    ShortStr<10>* fields[6] = {&BoardConfig.BoardColour1,    &BoardConfig.BoardColour2,
                               &BoardConfig.BoardColour3,    &BoardConfig.BoardColour4,
                               &BoardConfig.SysopChatColour, &BoardConfig.CallerChatColour};
    for (int i = 0; i < 6; ++i) *fields[i] = SgrFor(kColours[i]) + "m";
}

}  // namespace

void DoorUnitInit() {
    // This also clears DoorPort and SavedExitProc, so it must not run once DoorInit has set them.
    DoorState = DoorStateRec{};
    ResetCallWatch();
    BoardRecordsReset();
}

[[noreturn]] void ShowSwitchHelp() {
    static const char* const kLines[] = {
        " -A  Force no ANSI color switch",
        " -C  Force no carrier checking switch",
        " -D  Force no direct screen writes switch",
        " -L  Force local mode switch",
        " -I  Force internal ansi emulation switch",
        " -N  Node number switch",
        " -T  Time limit override switch",
        " -Q  Local quiet mode switch",
        " -?  This help screen switch",
    };
    WriteLn();
    WriteLn(std::string(" Valid command line switches for all doors written with ") + kKitName +
            " Version " + kKitVersion);
    WriteLn();
    for (const char* line : kLines) WriteLn(line);
    WriteLn();
    WriteLn(" " + std::string(25, kHorizontalLine) + "[" + kKitName + "]" +
            std::string(24, kHorizontalLine));
    platform::runtime::Halt(0);
}

// Code is both the number shown and the exit code of the program; a code other than 1 or 2 is
// shown without a text.
[[noreturn]] void CmdLineError(std::uint8_t Code) {
    const char* text = Code == 1   ? "Unknown or incorrect argument on command line."
                       : Code == 2 ? "Invalid or missing value in -N:x. \"x\" should be 0..9"
                                   : "";
    WriteLn();
    WriteLn(std::string(kKitName) + " " + kKitVersion + ": Abnormal termination.");
    WriteLn("ERROR #" + std::to_string(Code) + " " + text);
    WriteLn();
    WriteLn("Use /? or -? for help with command line switches...");
    WriteLn();
    platform::runtime::Halt(Code);
}

[[noreturn]] void PortFailExit(std::uint8_t Code, const ShortStr<255>& Text) {
    WriteLn("\r\n" + Text.Str() + "\x07");
    WriteLn("Error code: " + std::to_string(Code));
    platform::runtime::Halt(Code);
}

void DoorOpenPort() {
    // Stays null on the exits before the port is opened, and SuspendPort and ResumePort take null
    // to mean that there is no port to handle.
    DoorState.DoorPort = nullptr;
    if (CallerInfo.CommDriver == kFossilDriverType) {
        comm::InstallFossilDriver();
        DoorState.UseUart = false;
    } else {
        comm::InstallUartDriver();
        DoorState.UseUart = true;
    }
    DoorState.CarrierCheck = true;

    // A COM number the port tables have no entry for is refused before anything is opened.
    if (CallerInfo.ComNumber < 1 || CallerInfo.ComNumber > comm::kUartComPorts) {
        PortFailExit(kBadComNumberExitCode, "Invalid COM port number in the drop file...");
    }
    // COM numbers count from 1 and the port tables from 0, so COM2 is index 1. The range check has
    // to come first: a ComNumber of 0 would wrap to 255 here.
    std::uint8_t index = std::uint8_t(CallerInfo.ComNumber - 1);

    // Both values must be set for the board's own resources to be used; with either at 0 the
    // driver keeps the ones it has. This has to happen before the port is opened.
    if (DoorState.UseUart && BoardConfig.PortIrq != 0 && BoardConfig.PortAddress != 0) {
        // Only IRQ 2 to 15 have a vector; anything else would install an undefined one.
        if (BoardConfig.PortIrq < 2 || BoardConfig.PortIrq > 15) {
            PortFailExit(kBadIrqExitCode, "Invalid port IRQ in the board configuration...");
        }
        comm::PortDriver.SetPortResources(index, BoardConfig.PortAddress, BoardConfig.PortIrq,
                                          IrqVector(BoardConfig.PortIrq));
    }
    if (DoorState.UseUart) {
        std::uint16_t base = comm::UartBaseTable[index];
        comm::DetectUart(base, false);
        // A FIFO that is already on is left with its present settings.
        if (!comm::FifoEnabled(base)) comm::SetFifo(base, true, 8);
    }
    comm::PortDriver.OpenPortKeep(DoorState.DoorPort, index, DoorState.PortInBufSize,
                                  DoorState.PortOutBufSize);
    // Checked before anything else touches DoorPort, as the calls below all need an open port.
    if (comm::CommResult != 0) {
        PortFailExit(std::uint8_t(comm::CommResult & 0xFF), "Failed to open port...");
    }
    if (DoorState.CarrierCheck && !comm::CarrierDetected(DoorState.DoorPort)) {
        PortFailExit(kNoCarrierExitCode, "No carrier...");
    }
    if (!DoorState.UseUart) comm::SetOption(DoorState.DoorPort, 0xA000);
    comm::SetDTR(DoorState.DoorPort, true);
    comm::SetRTS(DoorState.DoorPort, true);
    comm::HardwareFlowOn(DoorState.DoorPort, 4000, 500, 10);
    modem::ModemInit(DoorState.DoorModem, DoorState.DoorPort);
    if (comm::HasOption(DoorState.DoorPort, 0x20)) comm::ClearOption(DoorState.DoorPort, 0x20);
}

void CommandLinePass(int pass) {
    int count = platform::dos::ParamCount();
    // Arguments before FirstSwitchArg are not looked at, which leaves them to the program that
    // raised it.
    for (int i = DoorState.FirstSwitchArg; i <= count; ++i) {
        std::string arg = platform::dos::ParamStr(i);
        // The form is checked for each argument in both passes, whichever pass its letter belongs
        // to, so a malformed one already ends the program in pass 1, before the files are read.
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) CmdLineError(1);
        char letter = platform::UpCase(arg[1]);
        if (SwitchInPass(letter, pass)) ApplySwitch(letter, arg);
    }
}

void DoorInit() {
    // The old procedure must be saved before the next line replaces it, or it would be lost.
    DoorState.SavedExitProc = platform::runtime::ExitProc;
    platform::runtime::ExitProc = DoorExitProc;

    DoorState.SavedTextAttr = platform::screen::TextAttr();
    DoorState.SavedVideoMode = std::uint8_t(platform::screen::LastMode() & 0xFF);
    if (DoorState.SavedVideoMode == platform::screen::kMono) DoorState.Monochrome = true;

    CommandLinePass(1);

    DoorState.BoardDir = shell::GetEnvVar("PCEXPRESS");
    // File names can then be appended directly: C:\BOARD becomes C:\BOARD\. An empty value stays
    // empty, and testing for it first keeps Len() - 1 from going below 0.
    if (!DoorState.BoardDir.Empty() && DoorState.BoardDir[DoorState.BoardDir.Len() - 1] != '\\')
        DoorState.BoardDir += '\\';

    LoadCallerInfo();
    LoadBoardConfig();

    CommandLinePass(2);

    if (DoorState.Monochrome) {
        DoorState.BarBackColour = 15;
        DoorState.BarTextColour = 0;
        DoorState.BarHighlightColour = 0;
    }
    // A remote run needs both files. If either is missing the run is local, whatever the switches
    // or the other file said, and the port is not opened.
    if (!DoorState.DropFileRead || !DoorState.ConfigRead) {
        DoorState.LocalMode = true;
        DoorState.CarrierCheck = false;
    }
    if (DoorState.LocalMode) {
        DoorState.CarrierCheck = false;
    } else {
        DoorOpenPort();
    }
    if (!DoorState.ConfigRead) DefaultBoardColours();

    platform::seat::OpenForNode(DoorState.NodeNumber);
    SetCallerActivity(CallerActivity::InDoor);
    TellTheSeat();
    // Comes last, so the messages of a failed start are written before the screen is taken.
    platform::screen::TakeScreen();
}

}  // namespace door
