// The driver that runs a port through a resident FOSSIL driver on interrupt 14h. The FOSSIL
// driver keeps the buffers and handles the interrupts; this one translates the slots of the
// driver table into FOSSIL calls and keeps the port record up to date. A FOSSIL port has no
// rings of its own (sizes 65535, counts 0), sends each character straight on, cannot look
// past the next waiting character, and has no UART registers, break, resources or saved
// state. Every slot but StartTransmit is provided.
#pragma once

#include <cstdint>

#include "comm/port_table.h"
#include "platform/core/cpu.h"

namespace comm {

// The register block of the interrupt call, shared by all operations.
extern platform::cpu::Registers FossilRegs;

// Writes the FOSSIL operations into PortDriver; StartTransmit keeps the not-supported
// default.
void InstallFossilDriver();
// Start-up: installs the driver (the UART driver then installs over it).
void FossilUnitInit();

}  // namespace comm
