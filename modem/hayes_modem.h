// Driving a Hayes modem over a port the serial library has opened: the record's life,
// commands from the command table or as text, the escape to command mode and the hang-up.
// Nothing returns a status: every operation leaves its outcome in comm::CommResult.
#pragma once

#include <cstdint>

#include "comm/port_table.h"
#include "modem/modem_rec.h"
#include "modem/modem_results.h"
#include "platform/core/short_str.h"

namespace modem {

// Guard times around an escape and the DTR drop that hangs up, in ticks.
constexpr std::int32_t kEscapeGuardTicks = 27;  // about 1.5 s
constexpr std::int32_t kDtrDropTicks = 8;       // about 0.44 s
// Pause before each character of a command.
constexpr std::uint16_t kCharDelayMs = 10;

// A new record with the defaults for Port, or nil (error 8 reported) when the heap is out.
void ModemInit(ModemRec*& Modem, comm::CommPort* Port);
// Frees the record and sets the pointer to nil; nil does nothing.
void ModemDone(ModemRec*& Modem);

// The command with Code from the table; Param >= 0 is appended in decimal.
void ModemSendCode(ModemRec* Modem, std::uint8_t Code, std::int16_t Param);
// Sends Text (CmdFlags may prefix nothing here, only end it with CmdEnd) and, when
// WaitForResponse is set, reads the result.
void ModemSendCommand(ModemRec* Modem, const platform::String255& Text);
// The settle pause and the characters of Text, 10 ms apart.
void ModemTransmit(ModemRec* Modem, const platform::String255& Text);
// "+++" between guard times, then the modem's reply.
void ModemEscape(ModemRec* Modem);
// By DTR: drops it for a moment, sends nothing. Otherwise the escape and ATH with Param.
void ModemHangUp(ModemRec* Modem, std::int16_t Param, bool ByDTR);

}  // namespace modem
