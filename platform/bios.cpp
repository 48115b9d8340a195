// The BIOS services that are not the screen's or the keyboard's: the system services
// interrupt (the multitasker yield), the multiplex interrupt's idle call, and the data
// area and model byte as a PC leaves them after its power-on test.
#include "platform/events.h"
#include "platform/machine_internal.h"
#include "platform/memory.h"

namespace platform::bios {

void Int15(cpu::Registers& r) {
    if (r.ax == 0x1000) {
        events::Yield();
        return;
    }
    // Everything else: not supported, as an old BIOS answers.
    r.ah = 0x86;
    r.flags |= cpu::kCarryFlag;
}

void Int2F(cpu::Registers& r) {
    if (r.ax == 0x1680) {
        // The idle call: the time slice was given away.
        events::Yield();
        r.al = 0;
    }
}

void InitDataArea(bool monochrome) {
    using namespace memory;
    // Equipment: a floppy drive, 80x25 colour or monochrome display.
    WriteWord(bda::kSegment, bda::kEquipment, monochrome ? 0x0031 : 0x0021);
    WriteWord(bda::kSegment, bda::kKeyboardHead, bda::kKeyboardBuffer);
    WriteWord(bda::kSegment, bda::kKeyboardTail, bda::kKeyboardBuffer);
    WriteWord(bda::kSegment, bda::kKeyboardStartPtr, bda::kKeyboardBuffer);
    WriteWord(bda::kSegment, bda::kKeyboardEndPtr, bda::kKeyboardBufferEnd);
    WriteWord(bda::kSegment, bda::kCrtcPort, monochrome ? 0x3B4 : 0x3D4);
    // Model byte of an AT.
    WriteByte(0xF000, 0xFFFE, 0xFC);
}

}  // namespace platform::bios
