// The BIOS services that are not the screen's or the keyboard's: the system services
// interrupt (the multitasker yield, the wait), the time-of-day interrupt, the multiplex
// interrupt's idle call, and the data area and model byte as a PC leaves them after its
// power-on test.
#include "platform/bios/bios.h"

#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/machine_internal.h"

namespace platform::bios {

namespace {

// The system configuration table in ROM, where IBM's BIOSes keep it.
constexpr std::uint16_t kRomSegment = 0xF000;
constexpr std::uint16_t kConfigurationTable = 0xE6F5;
constexpr std::uint16_t kModelByte = 0xFFFE;
constexpr std::uint16_t kConfigurationBytes = 8;  // the bytes after the length word
constexpr std::uint8_t kGetConfiguration = 0xC0;
constexpr std::uint8_t kWait = 0x86;  // CX:DX microseconds
constexpr std::uint8_t kReadTickCount = 0x00;

// Feature byte 1.
constexpr std::uint8_t kFeatureMicroChannel = 0x02;
constexpr std::uint8_t kFeatureRealTimeClock = 0x20;
constexpr std::uint8_t kFeatureSecondPic = 0x40;

struct SystemModel {
    std::uint8_t Model, Submodel, Revision, Features;
};
// An AT (the second 8259 cascaded, a real-time clock), or a PS/2 Model 80 on Micro Channel.
constexpr SystemModel kAt{0xFC, 0x01, 0x00, kFeatureSecondPic | kFeatureRealTimeClock};
constexpr SystemModel kPs2{0xF8, 0x00, 0x00,
                           kFeatureSecondPic | kFeatureRealTimeClock | kFeatureMicroChannel};

}  // namespace

void InstallConfigurationTable(bool ps2) {
    using namespace memory;
    const SystemModel& m = ps2 ? kPs2 : kAt;
    WriteWord(kRomSegment, kConfigurationTable, kConfigurationBytes);
    WriteByte(kRomSegment, kConfigurationTable + 2, m.Model);
    WriteByte(kRomSegment, kConfigurationTable + 3, m.Submodel);
    WriteByte(kRomSegment, kConfigurationTable + 4, m.Revision);
    WriteByte(kRomSegment, kConfigurationTable + 5, m.Features);
    for (std::uint16_t i = 6; i < 2 + kConfigurationBytes; ++i) {
        WriteByte(kRomSegment, kConfigurationTable + i, 0);
    }
    WriteByte(kRomSegment, kModelByte, m.Model);
}

void Int15(cpu::Registers& r) {
    if (r.ax == 0x1000) {
        events::Yield();
        EndIfHostEndedTheCall();
        return;
    }
    if (r.ah == kWait) {
        events::Wait(std::uint32_t(r.cx) << 16 | r.dx);
        r.ah = 0;
        r.flags &= std::uint16_t(~cpu::kCarryFlag);
        return;
    }
    if (r.ah == kGetConfiguration) {
        r.es = kRomSegment;
        r.bx = kConfigurationTable;
        r.ah = 0;
        r.flags &= std::uint16_t(~cpu::kCarryFlag);
        return;
    }
    // Everything else: not supported, as an old BIOS answers.
    r.ah = 0x86;
    r.flags |= cpu::kCarryFlag;
}

void Int1A(cpu::Registers& r) {
    if (r.ah != kReadTickCount) return;
    // The call is a safe point, and the machine's timer brings the count up to date there.
    events::SafePoint();
    events::NoteClockRead();
    std::uint32_t ticks = memory::ReadDword(bda::kSegment, bda::kTickCount);
    r.cx = std::uint16_t(ticks >> 16);
    r.dx = std::uint16_t(ticks);
    // The flag is handed over once, as the BIOS does; this machine's DOS keeps its date by
    // the clock, so a program that takes it loses DOS nothing.
    r.al = memory::ReadByte(bda::kSegment, bda::kMidnightFlag);
    memory::WriteByte(bda::kSegment, bda::kMidnightFlag, 0);
}

void Int2F(cpu::Registers& r) {
    if (r.ax == 0x1680) {
        // The idle call: the time slice was given away.
        events::Yield();
        r.al = 0;
        EndIfHostEndedTheCall();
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
