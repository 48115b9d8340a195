// The layer between callers and the driver table: short conveniences (carrier, flushing,
// single modem lines, option bits) and the waits (a character, a line, a string, draining
// output), written only against the driver slots and the port record so that they work the
// same over either driver. Every wait polls on the caller's thread against a tick timer and
// ends early when the port's AbortHook says so.
#pragma once

#include <cstdint>

#include "comm/port_table.h"
#include "comm/tick_timers.h"
#include "platform/core/cpu.h"
#include "platform/core/short_str.h"

namespace comm {

// --- terminator sets: 256 members, bit (c and 7) of byte (c shr 3) for character c ---
struct TermSet {
    std::uint8_t Bits[32];
};
constexpr TermSet kNoTerms = {};
bool InSet(const TermSet& Terms, std::uint8_t Ch);
void AddToSet(TermSet& Terms, std::uint8_t Ch);
bool SetIsEmpty(const TermSet& Terms);
// Pairs the letters (and the other codes of 64 to 128) with their other case, so that a
// set matches without regard to case.
void CaseFoldSet(TermSet& Terms);

// --- the receive hook: sees every character WaitForString takes ---
using ReceiveProcedure = void (*)(CommPort* Port, std::uint8_t Ch);
extern ReceiveProcedure ReceiveHook;
void ResetReceiveHook();

// --- conveniences ---
// The modem status, then ModemStatus := ModemStatus and Mask (a mask without some delta
// bits clears them once read). Inline, as the carrier test is: a display asks it twice for
// every byte it shows.
inline std::uint8_t ModemStatusMasked(CommPort* Port, std::uint8_t Mask) {
    // The UART interrupt handler ORs delta bits into the same byte.
    bool wasEnabled = platform::cpu::DisableInterrupts();
    Port->ModemStatus = PortDriver.GetModemStatus(Port);
    platform::cpu::RestoreInterrupts(wasEnabled);
    std::uint8_t status = Port->ModemStatus;
    wasEnabled = platform::cpu::DisableInterrupts();
    Port->ModemStatus = static_cast<std::uint8_t>(Port->ModemStatus & Mask);
    platform::cpu::RestoreInterrupts(wasEnabled);
    return status;
}
constexpr std::uint8_t kModemStatusCarrier = 0x80;  // DCD
inline bool CarrierDetected(CommPort* Port) {
    return (ModemStatusMasked(Port, 0xFF) & kModemStatusCarrier) != 0;
}
bool TransmitterEmpty(CommPort* Port);
void FlushInput(CommPort* Port);
void FlushOutput(CommPort* Port);
std::uint16_t InUsed(CommPort* Port);
void SetDTR(CommPort* Port, bool On);
void SetRTS(CommPort* Port, bool On);
void HardwareFlowOn(CommPort* Port, std::uint16_t StopAt, std::uint16_t ResumeAt,
                    std::uint16_t Flags);
// The option operations never change the protected bits.
void SetOption(CommPort* Port, std::uint16_t Bits);
void ClearOption(CommPort* Port, std::uint16_t Bits);
bool HasOption(CommPort* Port, std::uint16_t Bits);  // true only when all Bits are set

// --- waits (time-outs in ticks) ---
// Once per pass of every wait: 2923 when T has expired, 2926 when the AbortHook says so.
bool WaitCheck(CommPort* Port, const TickTimer& T);
void GetCharTimeout(CommPort* Port, std::uint8_t& Ch, std::uint16_t Ticks);
void PeekCharTimeout(CommPort* Port, std::uint8_t& Ch, std::uint16_t Index, std::uint16_t Ticks);
void DrainOutput(CommPort* Port, std::uint16_t Ticks);
void WaitForString(CommPort* Port, const platform::String255& S, std::uint16_t Ticks);
void ReadLineTimeout(CommPort* Port, platform::String255& S, std::uint8_t MaxLen, TermSet Terms,
                     std::uint16_t Ticks);

// --- line reading from what has already arrived ---
void ReadLineNow(CommPort* Port, platform::String255& S, std::uint8_t MaxLen, TermSet Terms);
bool TerminatorWaiting(CommPort* Port, std::uint16_t MaxLen, const TermSet& Terms);

}  // namespace comm
