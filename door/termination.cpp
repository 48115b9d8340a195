/*
 * Ends the run in a fixed order, driven by DoorExitProc. The records are written back first, then
 * a trapped error is reported while the port is still open for the caller to see it, then the port
 * is closed and the screen restored. A failed write-back is carried through all of this and raised
 * as the last step. The steps share DoorState, whose flags tell what was loaded or opened and so
 * what there is to undo.
 */
#include "door/termination.h"

#include <string>

#include "comm/comm_util.h"
#include "comm/port_services.h"
#include "comm/port_table.h"
#include "console/screen_services.h"
#include "door/board_files.h"
#include "door/board_records.h"
#include "door/call_time.h"
#include "door/door_state.h"
#include "door/output_pipeline.h"
#include "door/screen_chars.h"
#include "modem/hayes_modem.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"

namespace door {

namespace rt = platform::runtime;

namespace {

constexpr std::uint16_t kDrainTicks = 10;

struct ErrorText {
    std::uint8_t Number;
    const char* Message;
};

const ErrorText kMessages[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

// A write-back that failed: its I/O error and where in the write-back it was found.
struct WriteBackFailure {
    // 0 means that nothing failed; At has a meaning only with a nonzero code.
    int Code = 0;
    const void* At = nullptr;
};

// Both records go back even when one of them cannot; the first failure is kept.
WriteBackFailure WriteBack() {
    WriteBackFailure failure;
    const void* at = rt::CallSite();
    // A record that was never read must not go back, or it would overwrite the board's file with
    // data that did not come from it.
    if (DoorState.DropFileRead) {
        // With the time limit off, TimeLeft goes back as it stands in the record.
        if (DoorState.TimeLimitOn) CallerInfo.TimeLeft = MinutesLeft();
        int code = WriteBackRecord(DropFileName().View(), &CallerInfo, sizeof(CallerInfoRec));
        if (code != 0) failure = {code, at};
    }
    if (DoorState.ConfigRead) {
        int code = WriteBackRecord(ConfigFileName().View(), &BoardConfig, sizeof(BoardConfigRec));
        if (code != 0 && failure.Code == 0) failure = {code, at};
    }
    return failure;
}

void WriteReport() {
    DoorPipeColour(7, 0);
    DoorClearScreen();
    for (int i = 0; i < 3; ++i) DoorNewLine();
    DoorWriteLn(std::string("  * ") + kKitName + " has trapped a runtime error.");
    DoorNewLine();
    DoorWriteLn(std::string("  This is NOT a ") + kKitName + " error, " + kKitName +
                " is just reporting the error so");
    DoorWriteLn("  you may inform the author of the error or take precautions not to");
    DoorWriteLn("  let an error in a door ruine your bbs.");
    DoorNewLine();
    // 7 line characters, the 21 of the title and 37 more make 65, the width of the closing rule
    // below.
    DoorWriteLn("  " + std::string(7, kHorizontalLine) + "[ ERROR INFORMATION ]" +
                std::string(37, kHorizontalLine));
    // Reads the exit code and error address, so DoorExitProc may clear them only after this
    // report.
    ReportRunError(std::uint8_t(rt::ExitCode & 0xFF));
    DoorWriteLn("  " + std::string(65, kHorizontalLine));
    DoorNewLine();
}

void ClosePortLeavingTheLineUp() {
    comm::CommPort* port = DoorState.DoorPort;
    // Output still waiting is given time to leave only while there is a carrier; without one
    // nobody would receive it.
    if (comm::CarrierDetected(port) && !comm::TransmitterEmpty(port)) {
        comm::DrainOutput(port, kDrainTicks);
    }
    comm::FlushInput(port);
    DoorClosePort();
    modem::ModemDone(DoorState.DoorModem);
}

}  // namespace

// Goes by range alone, so a number can have a class but no message: 7 is a "DOS ERROR" missing
// from kMessages. 0 and 250 to 255 fall outside the ranges.
const char* RunErrorClass(std::uint8_t n) {
    if (n >= 1 && n <= 99) return "DOS ERROR";
    if (n >= 100 && n <= 149) return "I/O ERROR";
    if (n >= 150 && n <= 199) return "CRITICAL ERROR";
    if (n >= 200 && n <= 249) return "FATAL ERROR";
    return "UNKNOWN ERROR";
}

const char* RunErrorMessage(std::uint8_t n) {
    for (const ErrorText& e : kMessages) {
        if (e.Number == n) return e.Message;
    }
    return "Unkown.";
}

// Number 200 gives "FATAL ERROR: Division by zero at", followed by segment and offset in hex.
void ReportRunError(std::uint8_t ErrorNumber) {
    DoorWriteLn(std::string("  ") + RunErrorClass(ErrorNumber) + ": " +
                RunErrorMessage(ErrorNumber) + " at " +
                comm::WordToHex(rt::ErrorAddr.Segment).Str() + ":" +
                comm::WordToHex(rt::ErrorAddr.Offset).Str());
}

void DoorClosePort() {
    comm::PortDriver.ClosePort(DoorState.DoorPort);
    // The null pointer marks the port as closed: DoorExitProc tests it and so does not close the
    // port a second time.
    DoorState.DoorPort = nullptr;
    DoorState.CarrierCheck = false;
}

void DoorExitProc() {
    // Unhooks this procedure first, so the next one in the chain can run and an error raised in
    // here does not enter it again.
    rt::ExitProc = DoorState.SavedExitProc;
    const WriteBackFailure failure = WriteBack();
    if (DoorState.ReportRunErrors && rt::ErrorAddrSet) {
        WriteReport();
        // Clearing the code and the address marks the error as dealt with, so the run-time does
        // not report it again and the run ends with exit code 0, unless the write-back failed.
        rt::ExitCode = 0;
        rt::ErrorAddrSet = false;
        rt::ErrorAddr = {};
        DoorNewLine();
    }
    if (!DoorState.LocalMode && DoorState.DoorPort != nullptr) ClosePortLeavingTheLineUp();
    rt::FileMode = 2;
    // Changed only if the mode differs, since setting a mode clears the screen and would wipe the
    // last output.
    if (DoorState.SavedVideoMode != platform::screen::LastMode()) {
        platform::screen::TextMode(DoorState.SavedVideoMode);
    }
    platform::screen::SetTextAttr(DoorState.SavedTextAttr);
    rt::Write("");
    console::ShowCursor();
    // Raised only now, so that the rest of the ending still happens: the run-time reports
    // it in its own words, and its number is the exit code, for the board has lost the
    // caller's record.
    if (failure.Code != 0) rt::RunErrorAt(failure.Code, failure.At);
}

}  // namespace door
