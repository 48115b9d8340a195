// The interrupt-driven driver for 8250/16450/16550 UARTs: a receive and a transmit ring per
// port filled and drained by an interrupt handler, XON/XOFF and DTR/RTS against CTS/DSR
// flow control, and every slot of the driver table. Eight interrupt entries serve the ports
// in PortTable entries 1 to 8.
#pragma once

#include <cstdint>

#include "comm/port_table.h"
#include "platform/core/memory.h"

namespace comm {

// Sizes a ring may have.
constexpr std::uint16_t kMinRingSize = 10;
constexpr std::uint16_t kMaxRingSize = 65521;

// The far address of interrupt entry k (1 to 8), as recorded at start-up.
extern platform::memory::FarPtr UartEntryAddress[kUartEntryCount + 1];

// Writes the UART operations into every slot of PortDriver.
void InstallUartDriver();

// Start-up: installs the driver, chains its exit procedure, records the entry addresses,
// clears the entries' in-use flags and puts the port tables back to their start values.
void UartUnitInit();

// The slot operations.
void UartOpenPort(CommPort*& Port, std::uint8_t ComIndex, std::uint32_t Baud, std::uint8_t Parity,
                  std::uint8_t DataBits, std::uint8_t StopBits, std::uint16_t InSize,
                  std::uint16_t OutSize, std::uint16_t Options);
void UartOpenPortKeep(CommPort*& Port, std::uint8_t ComIndex, std::uint16_t InSize,
                      std::uint16_t OutSize);
void UartClosePort(CommPort*& Port);
void UartSetLine(CommPort* Port, std::uint32_t Baud, std::uint8_t Parity, std::uint8_t DataBits,
                 std::uint8_t StopBits);
void UartGetLine(CommPort* Port, std::uint32_t& Baud, std::uint8_t& Parity, std::uint8_t& DataBits,
                 std::uint8_t& StopBits, bool FromPort);
void UartSetModemLines(CommPort* Port, bool DTR, bool RTS);
void UartGetModemLines(CommPort* Port, bool& DTR, bool& RTS);
void UartGetChar(CommPort* Port, std::uint8_t& Ch);
void UartPeekChar(CommPort* Port, std::uint8_t& Ch, std::uint16_t Index);
void UartPutChar(CommPort* Port, std::uint8_t Ch);
void UartStartTransmit(CommPort* Port);
bool UartCharReady(CommPort* Port);
bool UartTransmitReady(CommPort* Port);
void UartSendBreak(CommPort* Port);
void UartActivatePort(CommPort* Port, bool InstallVector);
void UartDeactivatePort(CommPort* Port, bool RestoreVector);
std::uint8_t UartGetLineStatus(CommPort* Port);
std::uint8_t UartGetModemStatus(CommPort* Port);
void UartSetHardwareFlow(CommPort* Port, bool Enable, std::uint16_t StopAt, std::uint16_t ResumeAt,
                         std::uint16_t Flags);
std::uint8_t UartHardwareFlowState(CommPort* Port);
void UartSetSoftwareFlow(CommPort* Port, bool Enable, std::uint16_t StopAt, std::uint16_t ResumeAt,
                         std::uint8_t Flags);
std::uint8_t UartSoftwareFlowState(CommPort* Port);
void UartSetFlowChars(CommPort* Port, std::uint8_t Xon, std::uint8_t Xoff, bool Resume);
void UartBufferStatus(CommPort* Port, std::uint16_t& InFree, std::uint16_t& OutFree,
                      std::uint16_t& InUsed, std::uint16_t& OutUsed);
void UartFlushBuffers(CommPort* Port, bool Input, bool Output);

}  // namespace comm
