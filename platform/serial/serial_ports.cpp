/*
 * Gives each COM port a UART chip, a wire, or both, as its text setting asks, and ties them to the
 * event loop. Boot parses the settings, claims I/O ports for the chips and makes the wires; a wire
 * is opened later, by the chip's first register access or by a loan. After that the Source
 * callbacks poll, flush and tell the loop how long it may sleep. Port state sits in one fixed
 * array of boards, whose addresses serve as callback contexts. LendWire takes a wire from the chip
 * for another driver until ReturnWire puts it back.
 */
#include "platform/serial/serial_ports.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/chips/pic8259.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/serial/wire_factory.h"

namespace platform::serial {

namespace {

constexpr int kStandardPorts = 4;
// Indexed by port number minus one, so COM3 gets 0x3E8. COM1 and COM3 share IRQ 4, COM2 and COM4
// share IRQ 3; irqOutput.Bit keeps the sharers apart.
constexpr std::uint16_t kStandardBases[kStandardPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint8_t kStandardIrqs[kStandardPorts] = {4, 3, 4, 3};
constexpr UartType kStandardType = UartType::U16550A;

// Where an added chip may sit: above the motherboard's ports, with its eight registers
// inside the I/O space.
constexpr std::uint16_t kLowestBase = 0x100;
constexpr std::uint16_t kHighestBase = 0x10000 - Uart16550::kRegisters;
// IRQ 0 and 1 are the timer's and the keyboard's; IRQ 2 arrives as IRQ 9 on an AT.
constexpr int kLowestIrq = 2;
constexpr int kHighestIrq = 15;
constexpr int kIrqLines = 16;

struct Board {
    ComPort port;
    std::unique_ptr<Uart16550> chip;
    // Set only for a wire made from a setting. port.Wire is the pointer in use and may instead
    // name a wire that belongs to the caller of ConnectWire.
    std::unique_ptr<wires::Wire> ownedWire;
    // In busId and sourceId, -1 means nothing is registered, and cleanup tests for it before
    // releasing.
    int busId = -1;
    int sourceId = -1;
    int fd = -1;
    // Latched by SourcePoll and SourceBeforeWait, cleared when SourceHasNews reports it.
    bool news = false;
    bool cut = false;  // the host ended the call: the wire is gone for good
    bool wireOpened = false;
    // While another device drives the wire, the chip has none.
    bool lent = false;
    WireUser user;
    pic::IrqOutput irqOutput;
};

// Callbacks hold raw pointers to these elements and to their irqOutput, so the boards must never
// move; a container that reallocates would leave those pointers dangling.
std::array<Board, kComPorts> boards;

Board& BoardOf(void* context) {
    return *static_cast<Board*>(context);
}

// Keeps the event source waiting on the wire's current descriptor, which may change when the wire
// opens or is polled. The last value is cached so that events hears only of changes; without a
// source just the cache is updated.
void RefreshFd(Board& b) {
    int fd = b.port.Wire != nullptr ? b.port.Wire->WaitFd() : -1;
    if (fd == b.fd) return;
    b.fd = fd;
    if (b.sourceId >= 0) events::SetSourceFd(b.sourceId, fd);
}

// A listening wire waits for its caller when the program first uses the port: the chip
// calls this before its first register access after the wire was connected.
void OpenWire(void* context) {
    Board& b = BoardOf(context);
    if (b.port.Wire == nullptr) {
        SayNothingConnected(b.port.Number);
        return;
    }
    if (b.wireOpened) return;
    // Set before Open, and tested above, because both the chip's first access and LendWire come
    // through here: whichever is second must not open the wire again.
    b.wireOpened = true;
    b.port.Wire->Open();
    RefreshFd(b);
}

// PutChip and Attach both ask here, so replacing a chip or a wire during a loan does not give the
// chip a wire that the borrower is driving.
wires::Wire* ChipWire(const Board& b) {
    return b.lent ? nullptr : b.port.Wire;
}

// On loan, the wire is polled first and the borrower then moves bytes, so it sees what has just
// arrived. Otherwise the chip is polled, or the bare wire when there is no chip. News is only ever
// set here, so a quiet poll cannot erase news that nobody has collected yet.
void SourcePoll(void* context) {
    Board& b = BoardOf(context);
    if (b.lent && b.port.Wire != nullptr) {
        b.port.Wire->Poll();
        if (b.user.Move(b.user.Context)) b.news = true;
    } else if (b.chip != nullptr) {
        if (b.chip->Poll()) b.news = true;
    } else if (b.port.Wire != nullptr) {
        b.port.Wire->Poll();
    }
    RefreshFd(b);
}

bool SourceHasNews(void* context) {
    Board& b = BoardOf(context);
    bool news = b.news;
    b.news = false;
    return news;
}

void SourceBeforeWait(void* context) {
    Board& b = BoardOf(context);
    // The borrower moves its bytes before the flush below, so that what it hands to the wire now
    // goes out before the machine sleeps.
    if (b.lent && b.port.Wire != nullptr && b.user.Move(b.user.Context)) b.news = true;
    if (b.port.Wire != nullptr) b.port.Wire->Flush();
}

void SourceWaitEnded(void* context, bool readable) {
    Board& b = BoardOf(context);
    if (b.port.Wire != nullptr) b.port.Wire->WaitEnded(readable);
}

void SourceNeeds(void* context, events::WaitNeeds& needs) {
    Board& b = BoardOf(context);
    if (b.lent) {
        if (b.user.HasWork(b.user.Context)) needs.WorkNow = true;
    } else if (b.chip != nullptr && b.chip->HasWork()) {
        needs.WorkNow = true;
    }
    // Work of the chip or borrower is reported above even without a wire; the descriptor and the
    // deadline below exist only with one.
    if (b.port.Wire == nullptr) return;
    needs.WritableFd = b.port.Wire->WritableFd();
    // Bytes the wire holds back go on by a time of its own: an idle machine wakes for it.
    if (const auto due = b.port.Wire->DueAt();
        due != std::chrono::steady_clock::time_point::max()) {
        // Microseconds on the steady clock, with the fraction dropped: a due time of 1,500,700 ns
        // becomes 1500.
        needs.WakeAtMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
    }
}

// Every port with a chip or a wire is polled at safe points.
void UpdateSource(Board& b) {
    bool wanted = b.chip != nullptr || b.port.Wire != nullptr;
    if (wanted && b.sourceId < 0) {
        // Recorded before the source is added with the same value, so the RefreshFd at the end has
        // nothing to report.
        b.fd = b.port.Wire != nullptr ? b.port.Wire->WaitFd() : -1;
        b.sourceId = events::AddSource(events::Source{.Poll = SourcePoll,
                                                      .Context = &b,
                                                      .Fd = b.fd,
                                                      .HasNews = SourceHasNews,
                                                      .BeforeWait = SourceBeforeWait,
                                                      .WaitEnded = SourceWaitEnded,
                                                      .Needs = SourceNeeds});
    } else if (!wanted && b.sourceId >= 0) {
        events::RemoveSource(b.sourceId);
        b.sourceId = -1;
    }
    RefreshFd(b);
}

// The bus claim holds a raw pointer to the chip, so it is released before the chip is destroyed.
// The IRQ output is lowered too; otherwise the line would stay raised for a chip that no longer
// exists.
void RemoveChip(Board& b) {
    if (b.busId >= 0) io::Release(b.busId);
    b.busId = -1;
    if (b.chip != nullptr) pic::DriveIrqOutput(&b.irqOutput, false);
    b.chip.reset();
    b.port.Chip = nullptr;
}

// Replaces any chip of this port and passes the port's current wire to the new one. wireOpened is
// left alone, so a wire that is already open is not opened again by the new chip's first access.
void PutChip(Board& b, UartType type, std::uint16_t base, std::uint8_t irq) {
    RemoveChip(b);
    b.port.Base = base;
    b.port.Irq = irq;
    b.chip = std::make_unique<Uart16550>(type);
    b.port.Chip = b.chip.get();
    b.chip->SetBusBase(base);
    b.chip->SetFirstAccessHook(OpenWire, &b);
    b.busId = io::Claim(io::Device{.First = base,
                                   .Last = std::uint16_t(base + Uart16550::kRegisters - 1),
                                   .In = Uart16550::BusIn,
                                   .Out = Uart16550::BusOut,
                                   .Context = b.chip.get(),
                                   .OutBytes = Uart16550::BusOutBytes});
    // The board ORs the chips that share a line; an IRQ the controllers do not have is no line.
    b.irqOutput = pic::IrqOutput{.Irq = irq < kIrqLines ? irq : std::uint8_t(0xFF),
                                 .Bit = std::uint8_t(1u << (b.port.Number - 1))};
    // Bit is 1 << (number - 1): COM1 drives IRQ 4 with 0x01 and COM3 with 0x04, so one lowering
    // its output does not drop the other's request.
    b.chip->SetIrqOutput(pic::DriveIrqOutput, &b.irqOutput);
    b.chip->AttachWire(ChipWire(b));
    UpdateSource(b);
}

// Makes wire the port's wire; null leaves it with none. An owned wire is closed and destroyed
// unless it is the very one being attached, which is how BootPort passes its own. Clearing
// wireOpened lets the new wire be opened in its turn.
void Attach(Board& b, wires::Wire* wire) {
    if (b.ownedWire != nullptr && b.ownedWire.get() != wire) {
        b.ownedWire->Close();
        b.ownedWire.reset();
    }
    b.port.Wire = wire;
    b.wireOpened = false;
    // The program's next access to the chip opens the new wire.
    if (b.chip != nullptr) b.chip->SetFirstAccessHook(OpenWire, &b);
    if (b.chip != nullptr) b.chip->AttachWire(ChipWire(b));
    UpdateSource(b);
}

std::string Lower(std::string_view text) {
    std::string s(text);
    // The cast matters: tolower on a negative char is undefined behaviour.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<UartType> ParseType(std::string_view text) {
    static constexpr struct {
        const char* Name;
        UartType Type;
    } kTypes[] = {{"8250b", UartType::U8250B},
                  {"16450", UartType::U16450},
                  {"16550", UartType::U16550},
                  {"16550a", UartType::U16550A}};
    // Whole names are compared, without regard to case, so 16550 and 16550A stay distinct types.
    std::string name = Lower(text);
    for (const auto& t : kTypes) {
        if (name == t.Name) return t.Type;
    }
    return std::nullopt;
}

// Port addresses are hexadecimal however they are written: 0x2E8, 2E8, 2E8h.
std::optional<std::uint16_t> ParseAddress(std::string_view text) {
    std::string s = Lower(text);
    if (s.starts_with("0x")) {
        s.erase(0, 2);
    } else if (s.ends_with('h')) {
        s.pop_back();
    }
    // At most four digits, so the value cannot pass 0xFFFF. For 3E8h the h is dropped, then 3,
    // 3*16+14 = 62, 62*16+8 = 1000, which is 0x3E8. Leading zeros count as digits.
    if (s.empty() || s.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 16 +
                unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    if (value < kLowestBase || value > kHighestBase) return std::nullopt;
    return std::uint16_t(value);
}

std::optional<std::uint8_t> ParseIrq(std::string_view text) {
    // Two decimal digits at most: 15 gives 1*10+5, and 02 is accepted as 2, while 1 fails the
    // range check.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < kLowestIrq || value > kHighestIrq) return std::nullopt;
    return std::uint8_t(value);
}

// Returns trimmed views into the caller's text, which must outlive them. There is always at least
// one part, empty for empty text, so ParseSetting may take the front unchecked. A trailing comma
// yields an empty last part, which ParseOption refuses.
std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t comma = text.find(',');
        parts.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) return parts;
        text.remove_prefix(comma + 1);
    }
}

bool ParseOption(std::string_view option, PortSetting& setting, std::string& error) {
    std::string lower = Lower(option);
    // Wire options are not interpreted here: they are appended in lower case to the wire's own
    // text, which MakeWire receives whole. With no wire, or with none, there is nothing to append
    // to.
    if (wires::IsWireOption(lower)) {
        if (setting.Wire.empty()) {
            error = "option " + lower + " needs a wire";
            return false;
        }
        setting.Wire += "," + lower;
        return true;
    }
    std::size_t eq = option.find('=');
    std::string key = Lower(option.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    if (key == "uart") {
        setting.Type = ParseType(value);
        if (!setting.Type)
            error = "uart=" + std::string(value) + " is not 8250B, 16450, 16550 or 16550A";
        return setting.Type.has_value();
    }
    if (key == "addr") {
        setting.Base = ParseAddress(value);
        if (!setting.Base)
            error = "addr=" + std::string(value) + " is not a port address from 0x100 to 0xFFF8";
        return setting.Base.has_value();
    }
    if (key == "irq") {
        setting.Irq = ParseIrq(value);
        if (!setting.Irq) error = "irq=" + std::string(value) + " is not an IRQ from 2 to 15";
        return setting.Irq.has_value();
    }
    error = option.empty() ? std::string("empty option")
                           : "unknown option '" + std::string(option) + "'";
    return false;
}

// Where the chip of port Number goes, from its setting; false when it has none.
bool ChipPlace(int number, const PortSetting& s, std::uint16_t& base, std::uint8_t& irq,
               std::string& error) {
    if (number <= kStandardPorts) {
        base = s.Base.value_or(kStandardBases[number - 1]);
        irq = s.Irq.value_or(kStandardIrqs[number - 1]);
        return true;
    }
    // Two kinds of false: with error untouched the port simply has no chip, with error filled the
    // setting is incomplete. The caller tells them apart by the text, so error must be empty on
    // entry.
    if (!s.Base && !s.Irq && !s.Type) return false;
    if (!s.Base || !s.Irq) {
        error = "a chip at COM" + std::to_string(number) + " needs both addr= and irq=";
        return false;
    }
    base = *s.Base;
    irq = *s.Irq;
    return true;
}

// The COM port whose chip would share a register with one at Base, or 0.
int ChipOverlapping(int number, std::uint16_t base) {
    // Two half-open ranges overlap when each starts before the other ends. 0x3F4 against 0x3F8
    // collides, as 0x3F4 < 0x400 and 0x3F8 < 0x3FC; 0x3F0 does not, as it ends exactly at 0x3F8.
    // The sums are computed wider than 16 bits, so 0xFFF8 does not wrap.
    for (const Board& b : boards) {
        if (b.chip == nullptr || b.port.Number == number) continue;
        if (base < b.port.Base + Uart16550::kRegisters &&
            b.port.Base < base + Uart16550::kRegisters) {
            return b.port.Number;
        }
    }
    return 0;
}

void Reject(int number, const std::string& why) {
    Notice("GANTRY_COM" + std::to_string(number) + ": " + why + "; COM" + std::to_string(number) +
           " has no wire.");
}

constexpr std::uint8_t kBoardLeftLinesUp = 0x03;  // DTR and RTS

// Used after a rejected setting, so that COM1 to COM4 still answer at their usual addresses, only
// without a wire.
void BootStandardChip(Board& b) {
    if (b.port.Number <= kStandardPorts) {
        PutChip(b, kStandardType, kStandardBases[b.port.Number - 1],
                kStandardIrqs[b.port.Number - 1]);
    }
}

// Places the chip before making the wire, so a wire that cannot be made still leaves the
// configured chip in place.
void BootPort(Board& b, const std::string& text) {
    int number = b.port.Number;
    PortSetting setting;
    std::string error;
    if (!ParseSetting(text, setting, error)) {
        Reject(number, error);
        BootStandardChip(b);
        return;
    }
    std::uint16_t base = 0;
    std::uint8_t irq = 0;
    bool hasChip = ChipPlace(number, setting, base, irq, error);
    if (!error.empty()) {
        Reject(number, error);
        BootStandardChip(b);
        return;
    }
    if (hasChip) {
        // Ports boot in ascending order, so the lower number wins: if COM1 is set to addr=2F8,
        // COM2 at its default 0x2F8 is refused and gets neither chip nor wire.
        if (int other = ChipOverlapping(number, base)) {
            Reject(number, "its chip would share ports with COM" + std::to_string(other) + "'s");
            return;
        }
        PutChip(b, setting.Type.value_or(kStandardType), base, irq);
    }
    if (setting.Wire.empty()) return;
    std::unique_ptr<wires::Wire> wire = wires::MakeWire(setting.Wire, number, error);
    if (wire == nullptr) {
        Reject(number, error.empty() ? "the wire cannot be made" : error);
        return;
    }
    b.ownedWire = std::move(wire);
    Attach(b, b.ownedWire.get());
    // The board that started the door has its caller on this line: it left DTR and RTS up,
    // and a door that puts the port back as it found it must not hang the caller up.
    if (b.chip != nullptr) b.chip->Write(Uart16550::kModemControl, kBoardLeftLinesUp);
}

}  // namespace

bool ParseSetting(std::string_view text, PortSetting& setting, std::string& error) {
    setting = PortSetting{};
    error.clear();
    std::vector<std::string_view> parts = SplitCommas(text);
    std::string wire(parts.front());
    // With none the wire text stays empty but options are still read: none,irq=5 on COM1 gives a
    // chip at 0x3F8 on IRQ 5 with no wire.
    if (Lower(wire) != "none") setting.Wire = wire;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!ParseOption(parts[i], setting, error)) return false;
    }
    return true;
}

void Boot(const settings::ComWires& wires) {
    // Makes a second Boot start from empty boards instead of stacking claims and sources on the
    // old ones.
    Shutdown();
    for (int n = 1; n <= kComPorts; ++n) {
        Board& b = boards[std::size_t(n - 1)];
        b.port.Number = n;
        BootPort(b, wires[std::size_t(n - 1)]);
    }
}

void Shutdown() {
    for (Board& b : boards) {
        // Sources and bus claims point at the board and its chip, so they go before the reset
        // below destroys what they point to.
        if (b.sourceId >= 0) events::RemoveSource(b.sourceId);
        if (b.busId >= 0) io::Release(b.busId);
        // A wire the caller connected is the caller's to close.
        if (b.ownedWire != nullptr) {
            // Flushed before closing, so bytes the wire still holds back get their chance to
            // leave.
            b.ownedWire->Flush();
            b.ownedWire->Close();
        }
        b = Board{};
    }
}

// Detaches the chip before the wire is cut, so it no longer uses it. An owned wire object lives on
// until Shutdown or a new Attach; a caller's wire is merely forgotten. The cut flag later keeps
// SayNothingConnected from advising on a line that did exist.
void CutLines() {
    for (Board& b : boards) {
        if (b.port.Wire == nullptr) continue;
        b.cut = true;
        if (b.chip != nullptr) b.chip->AttachWire(nullptr);
        b.port.Wire = nullptr;
        if (b.ownedWire != nullptr) b.ownedWire->Cut();
        UpdateSource(b);
    }
}

void SayNothingConnected(int number) {
    if (number < 1 || number > kComPorts || boards[std::size_t(number - 1)].cut) return;
    const std::string n = std::to_string(number);
    Notice("COM" + n + ": nothing is connected to this port, so it has no carrier; set GANTRY_COM" +
           n + " to the caller's line (for example GANTRY_COM" + n + "=tcp-listen:2323).");
}

// Counts wires that were actually opened, by a chip access or a loan; one that is merely
// configured does not count.
bool AnyLineOpen() {
    for (const Board& b : boards) {
        if (b.wireOpened) return true;
    }
    return false;
}

ComPort& Com(int number) {
    static ComPort none;
    if (number < 1 || number > kComPorts) {
        // Reset on each bad number, so that what an earlier caller wrote into the shared dummy
        // does not show up for the next.
        none = ComPort{};
        return none;
    }
    return boards[std::size_t(number - 1)].port;
}

Uart16550* InstallChip(int number, UartType type, std::uint16_t base, std::uint8_t irq) {
    if (number < 1 || number > kComPorts) return nullptr;
    Board& b = boards[std::size_t(number - 1)];
    // Shutdown wipes the number along with the board, and PutChip derives the IRQ bit from it, so
    // it must be set first.
    b.port.Number = number;
    PutChip(b, type, base, irq);
    return b.chip.get();
}

// The wire stays the caller's: it must outlive its connection, and Shutdown does not close it.
// Null disconnects the port.
void ConnectWire(int number, wires::Wire* wire) {
    if (number < 1 || number > kComPorts) return;
    Board& b = boards[std::size_t(number - 1)];
    b.port.Number = number;
    Attach(b, wire);
}

namespace {

constexpr std::uint8_t kLcrDivisorLatch = 0x80;
constexpr std::uint8_t kLsrDataReady = 0x01;

// What the chip's receiver holds, read out as a program would read it.
void TakeChipInput(Uart16550& chip, std::vector<std::uint8_t>& held) {
    // With the divisor latch open, the data register reads as the low divisor byte, not received
    // data, so nothing is taken.
    if ((chip.Read(Uart16550::kLineControl) & kLcrDivisorLatch) != 0) return;
    while ((chip.Read(Uart16550::kLineStatus) & kLsrDataReady) != 0) {
        // Each read removes one byte from the receiver, which is what lets the loop end; order of
        // arrival is kept.
        held.push_back(chip.Read(Uart16550::kData));
    }
}

}  // namespace

// Lends the port's wire to user, who then drives it through Move and HasWork from the Source
// callbacks. Bytes the chip had already received are appended to held, so they are not lost to the
// borrower. Null means there is no such port or no wire. Ownership does not pass with the pointer.
wires::Wire* LendWire(int number, const WireUser& user, std::vector<std::uint8_t>& held) {
    if (number < 1 || number > kComPorts) return nullptr;
    Board& b = boards[std::size_t(number - 1)];
    if (b.port.Wire == nullptr) return nullptr;
    OpenWire(&b);
    b.user = user;
    // A repeated call while on loan only replaces the user; the chip is already detached and
    // drained.
    if (!b.lent) {
        b.lent = true;
        if (b.chip != nullptr) {
            // Detached before draining, so the wire cannot refill the receiver while it is being
            // emptied.
            b.chip->AttachWire(nullptr);
            TakeChipInput(*b.chip, held);
        }
    }
    return b.port.Wire;
}

void ReturnWire(int number) {
    if (number < 1 || number > kComPorts) return;
    Board& b = boards[std::size_t(number - 1)];
    if (!b.lent) return;
    b.lent = false;
    b.user = WireUser{};
    // The wire stays open across the loan, so the chip carries on with the same line; if it was
    // cut meanwhile, the chip gets null.
    if (b.chip != nullptr) b.chip->AttachWire(b.port.Wire);
}

void Notice(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    // Pushes the message out at once, even where stderr has been given a buffer.
    std::fflush(stderr);
}

}  // namespace platform::serial
