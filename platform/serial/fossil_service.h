// The resident FOSSIL service behind INT 14h: a serial-port driver already loaded in the
// machine, as a board leaves one for its doors. It serves every COM port that has a wire,
// with a receive and a transmit buffer of its own per port, and drives the wire itself in
// place of the port's chip once a program initialises the port (function 04h).
// GANTRY_FOSSIL=off leaves it out: INT 14h then points at nothing and no port answers.
//
// Functions (AH; DX the port, 0 = COM1):
//   00h set line (AL: speed code in bits 7-5, parity 4-3, stop bits 2, data bits 1-0)
//   01h transmit, waiting for room; 0Bh transmit if there is room (AX 1 taken, 0 not)
//   02h receive, waiting for a character; 0Ch peek at the next one (AX FFFFh: none)
//   03h status; 04h initialise (AX 1954h); 05h deinitialise; 06h DTR (AL 1 up, 0 down)
//   08h wait until the transmit buffer is empty; 09h / 0Ah purge transmit / receive
//   0Fh flow control (AL 01h obey XON/XOFF, 02h RTS/CTS, 08h send XON/XOFF)
//   1Bh driver information (CX bytes to ES:DI; AX the bytes written)
// A status (00h, 01h, 03h) has the line in AH (01h data waiting, 20h room to send, 40h
// nothing left to send) and the modem in AL (08h always, 10h CTS, 20h DSR, 40h RI, 80h DCD).
// A port that was not initialised, or that has no wire, is left alone by every function:
// the registers come back as they went in.
#pragma once

#include <cstdint>

#include "platform/core/cpu.h"

namespace platform::fossil {

constexpr std::uint8_t kVector = 0x14;
constexpr std::uint16_t kReceiveBufferSize = 4096;
constexpr std::uint16_t kTransmitBufferSize = 4096;

// Points INT 14h at the service when it is Resident (unless GANTRY_FOSSIL is off). Every
// port starts uninitialised with empty buffers.
void Boot(bool resident);
// Hands what the transmit buffers still hold to the wires and gives the wires back.
void Shutdown();
bool Present();

void Int14(cpu::Registers& regs);

}  // namespace platform::fossil
