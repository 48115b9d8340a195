// Finding and preparing a UART rather than running it: the COM port address, IRQ and vector
// tables with their COM3/COM4 variants, the PS/2 test that picks between them, the override
// of a port's resources, presence and type detection, the 16550 FIFO, and the save and
// restore of a chip's registers and interrupt vector.
#pragma once

#include <cstdint>

#include "comm/port_table.h"

namespace comm {

constexpr int kUartComPorts = 8;  // ComIndex 0 (COM1) to 7 (COM8)

// Driver-wide tables by ComIndex. Variables: SetPortResources and the COM3/COM4 choice
// change them for the rest of the run.
extern std::uint16_t UartBaseTable[kUartComPorts];
extern std::uint8_t UartIrqTable[kUartComPorts];
extern std::uint8_t UartVectorTable[kUartComPorts];

// How the COM3/COM4 entries are chosen at open.
enum Com34Choice : std::uint8_t {
    Com34AlwaysPS2 = 0,
    Com34AlwaysStandard = 1,
    Com34ByMachine = 2,  // PS/2 settings when IsPS2, else standard
    Com34Fixed = 3,      // leave the tables alone (after SetPortResources for COM3/COM4)
};
extern std::uint8_t Com34Scheme;

enum UartType : std::uint8_t {
    UartNone = 0,
    Uart8250B = 1,  // no scratch register
    Uart16450 = 2,  // 8250A/16450: no FIFO
    Uart16550 = 3,  // FIFO reported unusable
    Uart16550A = 4,
};

// Layout of a saved UART state (PortState). Bytes 0 and 7 are unused.
constexpr int kStateIntEnable = 1;
constexpr int kStateModemControl = 2;
constexpr int kStateLineControl = 3;
constexpr int kStateDivisorLow = 4;
constexpr int kStateDivisorHigh = 5;
constexpr int kStateFifoIdent = 6;  // IIR after the FIFO probe, 16550A only
constexpr int kStateVector = 8;     // 4 bytes: offset, then segment, little-endian

// Puts the tables and Com34Scheme back to their start values.
void ResetUartTables();

void SetPortResources(std::uint8_t ComIndex, std::uint16_t BaseAddr, std::uint8_t Irq,
                      std::uint8_t Vector);
void SelectCom34(std::uint8_t ComIndex);
bool IsPS2();

bool UartPresent(std::uint16_t Base);
std::uint8_t DetectUart(std::uint16_t Base, bool CheckPresence);
void SetFifo(std::uint16_t Base, bool Enable, std::uint8_t Trigger);
bool FifoEnabled(std::uint16_t Base);

void SaveUartState(std::uint16_t Base, PortState& State);
void RestoreUartState(std::uint16_t Base, const PortState& State);

// The driver slots over a port's BaseAddr.
void SavePortState(CommPort* Port, PortState& State);
void RestorePortState(CommPort* Port, PortState& State);

}  // namespace comm
