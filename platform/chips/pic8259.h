// The master/slave 8259 interrupt controller pair at 20h/21h and A0h/A1h, as the BIOS leaves
// them: master vectors 08h-0Fh, slave 70h-77h, the slave cascaded on master IRQ 2.
// Edge-triggered requests, mask registers, in-service bits, non-specific and specific EOI,
// IRR/ISR reads through OCW3.
#pragma once

#include <cstdint>

namespace platform::pic {

// Boots both controllers (claims their ports, programs them as the BIOS does, installs the
// interrupt check at safe points and the BIOS's handlers for unexpected interrupts, which
// mask the line and end the interrupt; IRQ 9's is passed on to the IRQ 2 vector). The BIOS
// leaves master IMR B8h (timer, keyboard, cascade, floppy open) and slave IMR 9Ch (IRQ 8,
// 9, 13, 14 open). Nothing in this machine raises IRQ 0 or 1: the tick count and keys come
// in at safe points directly.
void Boot();

// Sets the level of an IRQ line 0..15 (a rising edge latches a request; a line that falls
// before its request was taken withdraws it). IRQ 2 is the bus pin of that name, which an AT
// wires to IRQ 9.
void SetIrqLevel(std::uint8_t irq, bool high);

// A device's interrupt output wired to an IRQ line. Outputs that share a line drive it
// together, as the open-collector lines of PC serial boards do: it is high while any of them
// is. Each output on a line has a bit of its own.
struct IrqOutput {
    std::uint8_t Irq = 0xFF;  // no line
    std::uint8_t Bit = 0;
};
// The level callback a device is given for its output (Output is the IrqOutput).
void DriveIrqOutput(void* output, bool high);

// Delivers the highest-priority pending, unmasked request whose level is not in service,
// if the processor's interrupt flag is set. Called at safe points.
void CheckInterrupts();

// For tests: the registers as the controllers hold them.
std::uint8_t MasterMask();
std::uint8_t SlaveMask();
std::uint8_t MasterInService();
std::uint8_t SlaveInService();
std::uint8_t MasterRequests();
std::uint8_t SlaveRequests();

}  // namespace platform::pic
