/*
 * Drives a modem through a record that ties a port to its settings, tables and last results. A
 * command given by code is looked up in the record's command table, built up in CmdBuf, and passed
 * down through the text send to the paced character send, after which the reply is read and
 * classified. CmdFlags carries the table row's flags along that path and is cleared once the
 * command is done. The record has to be created before the other operations; on a nil record they
 * report the lack of one, except that a hang-up by DTR can still act on the remembered port.
 */
#include "modem/hayes_modem.h"

#include <charconv>
#include <new>

#include "comm/comm_util.h"
#include "comm/port_services.h"
#include "comm/tick_timers.h"
#include "modem/modem_tables.h"
#include "modem/modem_without_record.h"

namespace modem {

namespace {

using platform::String255;

static_assert(sizeof(ModemRec) <= 0xFFFF, "the heap hands out blocks of 16-bit sizes");

void Report(ModemRec* Modem, std::uint16_t Code) {
    comm::PortDriver.ReportError(Modem->Port, Code);
}

void DropDtrBriefly(comm::CommPort* Port) {
    comm::SetDTR(Port, false);
    comm::DelayTicks(kDtrDropTicks);
    comm::SetDTR(Port, true);
}

}  // namespace

// Modem is nil before the allocation is tried, so a failure leaves the caller a nil pointer that
// the other operations recognise.
void ModemInit(ModemRec*& Modem, comm::CommPort* Port) {
    comm::CommResult = 0;
    Modem = nullptr;
    void* block = nullptr;
    if (!comm::AllocChecked(block, sizeof(ModemRec))) {
        RememberPortWithoutRecord(Port);
        comm::PortDriver.ReportError(Port, comm::OutOfMemory);
        return;
    }
    // The three table pointers refer to constant tables shared by all records, so freeing a record
    // leaves them alone. LastCode is -1 while no numeric result has been read.
    Modem = new (block) ModemRec{
        .Port = Port,
        .CmdBuf = {},
        .LastWasVerbal = false,
        .WaitForResponse = true,
        .ResponseStart = kCR,
        .LineEnd = kLF,
        .SpeedEnd = '/',
        .ShortWait = kDefaultShortWait,
        .LongWait = kDefaultLongWait,
        .SettleTicks = kDefaultSettleTicks,
        .Prefix = "AT",
        .CmdEnd = kCR,
        .CmdFlags = 0,
        .LastResponse = {},
        .LastCode = -1,
        .ReliableMarker = {},
        .Reliable = false,
        .Commands = HayesCommands,
        .Responses = HayesResponses,
        .Codes = HayesCodes,
        .ConnectSpeed = 0,
    };
}

void ModemDone(ModemRec*& Modem) {
    if (Modem == nullptr) {
        ForgetPortWithoutRecord();
        return;
    }
    // The record was built by placement new in a raw block, so it is destroyed explicitly and the
    // block is then given back with the size it was allocated with.
    Modem->~ModemRec();
    comm::FreeAndNil(Modem, sizeof(ModemRec));
}

void ModemTransmit(ModemRec* Modem, const String255& Text) {
    if (NoRecord(Modem)) return;
    // A result left by the command before (a CONNECT's 9941, say) is no failure of this one.
    comm::CommResult = 0;
    // With SettleTicks at 0 both the pause and its check for an abort are skipped. An abort during
    // the pause ends the call before any character has gone out.
    if (Modem->SettleTicks != 0) {
        comm::TickTimer settle;
        comm::TimerSet(settle, Modem->SettleTicks);
        while (!comm::WaitCheck(Modem->Port, settle)) {
        }
        if (comm::CommResult == comm::Aborted) {
            Report(Modem, ModemAborted + comm::kReportedOffset);
            return;
        }
        comm::CommResult = 0;  // the pause running out is its normal end
    }
    // The ending goes onto a copy, so the caller's text, often CmdBuf itself, stays as it was. A
    // text of 255 characters has no room for it and goes out without one.
    String255 text = Text;
    if ((Modem->CmdFlags & kCmdEnd) != 0 && !text.Contains(kCR) && text.Len() < 255) {
        text.Append(Modem->CmdEnd);
    }
    for (std::size_t i = 0; i < text.Len(); ++i) {
        comm::DelayMs(kCharDelayMs);
        comm::PortDriver.PutChar(Modem->Port, text.At(i));
    }
}

void ModemSendCommand(ModemRec* Modem, const String255& Text) {
    if (NoRecord(Modem)) return;
    // Input left from earlier is dropped before sending, so that it is not read as the reply to
    // this command.
    comm::FlushInput(Modem->Port);
    ModemTransmit(Modem, Text);
    // The reply is read only after a send that left CommResult at 0; otherwise the wait would
    // follow a command that may not have gone out, and could replace the reason.
    if (comm::CommResult == 0 && Modem->WaitForResponse) {
        ModemGetResponse(
            Modem, (Modem->CmdFlags & kCmdLongWait) != 0 ? Modem->LongWait : Modem->ShortWait);
    }
    // Also after a failed send: the flags belong to this command only.
    Modem->CmdFlags = 0;
}

// Code 7 with Param 0 finds the text H with flags 0x03: the prefix makes it ATH, the digit ATH0,
// and ModemTransmit adds the CR because of the second flag. A negative Param appends nothing, so
// the same code then sends a plain ATH.
void ModemSendCode(ModemRec* Modem, std::uint8_t Code, std::int16_t Param) {
    if (NoRecord(Modem)) return;
    comm::CommResult = 0;
    std::uint8_t flags = 0;
    String255 text;
    if (!FindCommand(Modem->Commands, Code, flags, text)) {
        Report(Modem, ModemUnknownCommand + comm::kReportedOffset);
        return;
    }
    Modem->CmdFlags = flags;
    Modem->CmdBuf = text;
    if ((flags & kCmdPrefix) != 0) Modem->CmdBuf = Modem->Prefix + Modem->CmdBuf;
    if (Param >= 0) {
        char digits[8];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, Param);
        Modem->CmdBuf.Append(std::string_view(digits, std::size_t(end - digits)));
    }
    ModemSendCommand(Modem, Modem->CmdBuf);
}

void ModemEscape(ModemRec* Modem) {
    if (NoRecord(Modem)) return;
    bool waitForResponse = Modem->WaitForResponse;
    // Waiting is switched off so that ModemSendCommand does not look for a reply straight after
    // the last character; the second guard time and the echo come first. Both ways out below put
    // the caller's setting back.
    Modem->WaitForResponse = false;
    std::uint8_t flags = 0;
    String255 text;
    if (!FindCommand(Modem->Commands, kEscapeCommand, flags, text)) {
        Report(Modem, ModemUnknownCommand + comm::kReportedOffset);
        Modem->WaitForResponse = waitForResponse;
        return;
    }
    // The row's flags are not applied: the escape goes out bare, with no prefix and no CR.
    Modem->CmdBuf = text;
    comm::DelayTicks(kEscapeGuardTicks);
    ModemSendCommand(Modem, Modem->CmdBuf);
    comm::DelayTicks(kEscapeGuardTicks);
    comm::WaitForString(Modem->Port, Modem->CmdBuf, Modem->SettleTicks);
    // The reply is read whether the echo came or not.
    ModemGetResponse(Modem, Modem->SettleTicks);
    Modem->WaitForResponse = waitForResponse;
}

void ModemHangUp(ModemRec* Modem, std::int16_t Param, bool ByDTR) {
    comm::CommResult = 0;
    if (Modem == nullptr) {
        // PortWithoutRecord checks the port table on each call, so a port closed since the failed
        // ModemInit is not touched. In the other branch NoRecord is called just for the error it
        // reports.
        if (ByDTR && PortWithoutRecord() != nullptr) {
            DropDtrBriefly(PortWithoutRecord());
        } else {
            NoRecord(Modem);
        }
        return;
    }
    if (ByDTR) {
        DropDtrBriefly(Modem->Port);
    } else {
        ModemEscape(Modem);
        // ModemSendCode clears CommResult on entry, so the hang-up command is tried even after a
        // failed escape, and the outcome the caller sees is that of the hang-up command.
        ModemSendCode(Modem, kHookCommand, Param);
    }
    Modem->ConnectSpeed = 0;
}

}  // namespace modem
