#include "platform/screen/screen.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/extensions.h"

namespace platform::screen {
namespace {

// The BIOS data area's bytes, reached inline: the write path touches them for every
// character.
std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset) {
    return *memory::At(segment, offset);
}
void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    *memory::At(segment, offset) = value;
}
std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset) {
    return std::uint16_t(ReadByte(segment, offset) | ReadByte(segment, std::uint16_t(offset + 1))
                                                         << 8);
}
void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    WriteByte(segment, offset, std::uint8_t(value));
    WriteByte(segment, std::uint16_t(offset + 1), std::uint8_t(value >> 8));
}

constexpr std::uint16_t kColourSegment = 0xB800, kMonoSegment = 0xB000;
constexpr std::uint8_t kBlank = ' ';
// Cursor shapes the BIOS sets with a mode: lines 6-7 of a colour cell, 11-12 of a mono one.
constexpr std::uint16_t kColourCursor = 0x0607, kMonoCursor = 0x0B0C;
constexpr std::uint8_t kCursorHiddenBit = 0x20;  // in the start line
// The BIOS beep on BEL: 896 Hz (timer divisor 533h) for about a quarter of a second.
constexpr std::uint32_t kBellHertz = 896;
constexpr std::int64_t kBellMs = 250;
// The tone log keeps at most this many entries; the older half goes when it is reached.
constexpr std::size_t kToneLogLimit = 1 << 16;
// The terminal is brought up to date during long output at most this often...
constexpr auto kFlushInterval = std::chrono::milliseconds(15);
// ...checked every this many characters, so that the write path reads no clock per byte.
constexpr std::uint32_t kWritesPerClockCheck = 64;

struct ListenerSlot {
    Listener Calls;
    ListenerWants Wants;
    bool Used = false;
};

struct ScreenState {
    Rect Window;
    std::uint8_t Attr = 0x07;
    std::uint8_t NormAttr = 0x07;  // what TextMode resets the attribute to
    bool DirectVideo = true;
    bool Taken = false;
    bool PutAside = false;         // a host program has the terminal
    std::uint8_t PendingScan = 0;  // ReadKey's second half of an extended key
    std::vector<Tone> Tones;
    std::vector<ListenerSlot> Listeners;  // an id is a place here
    bool TextWanted = false;              // by some listener
    bool LineTextWanted = false;          // by some listener, only as lines
    bool LongOutputWanted = false;
    int SourceId = -1;  // the machine's wait flushes through it
    bool FromStandardOutput = false;
    bool ExitChainRunning = false;
    // A printable character is a cell and nothing more: written straight into video memory,
    // and no listener wants it as text now. Decided again whenever one of those changes.
    bool CellsOnly = true;
    std::uint32_t WritesSinceCheck = 0;
    std::chrono::steady_clock::time_point LastFlush;
};
ScreenState Screen;

// --- the video hardware as the BIOS data area describes it ---

int Mode() {
    return ReadByte(bda::kSegment, bda::kVideoMode);
}
std::uint16_t VideoSegment() {
    return Mode() == kMono ? kMonoSegment : kColourSegment;
}
int ScreenRows() {
    return std::clamp(int(ReadByte(bda::kSegment, bda::kScreenRowsLess1)) + 1, 1, kMaxRows);
}
std::uint8_t* CellPtr(int x, int y) {  // 0-based
    return memory::At(VideoSegment(), std::uint16_t((y * kColumns + x) * 2));
}
bool OnScreen(int x, int y) {
    return x >= 0 && x < kColumns && y >= 0 && y < ScreenRows();
}

int CursorX(int page = 0) {
    return ReadByte(bda::kSegment, bda::kCursorPos + 2 * page);
}
int CursorY(int page = 0) {
    return ReadByte(bda::kSegment, bda::kCursorPos + 2 * page + 1);
}
void StoreCursor(int x, int y, int page = 0) {
    WriteByte(bda::kSegment, bda::kCursorPos + 2 * page, std::uint8_t(x));
    WriteByte(bda::kSegment, bda::kCursorPos + 2 * page + 1, std::uint8_t(y));
}
std::uint16_t CursorShape() {
    return ReadWord(bda::kSegment, bda::kCursorShape);
}

void FillCells(int x0, int y0, int x1, int y1, std::uint8_t ch, std::uint8_t attr) {
    // A row's cells lie one after the other: one row of them is made, four cells at a time,
    // and copied to every row of the rectangle.
    std::uint8_t pair[2] = {ch, attr};
    std::uint16_t cellValue;
    std::memcpy(&cellValue, pair, sizeof cellValue);
    const std::uint64_t fourCells = cellValue * 0x0001000100010001ull;
    static_assert(kColumns % 4 == 0);
    std::uint16_t row[kColumns];
    for (int x = 0; x < kColumns; x += 4) std::memcpy(&row[x], &fourCells, sizeof fourCells);
    const std::size_t width = static_cast<std::size_t>(x1 - x0) + 1;
    for (int y = y0; y <= y1; ++y) std::memcpy(CellPtr(x0, y), row, width * sizeof cellValue);
}

// Scrolls the rectangle (0-based, inclusive, clipped to the screen) up (lines > 0) or down
// (lines < 0); the rows that come in are blank in attr; 0 or more than its height clears it.
void ScrollCells(int x0, int y0, int x1, int y1, int lines, std::uint8_t attr) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kColumns - 1);
    y1 = std::min(y1, ScreenRows() - 1);
    if (x0 > x1 || y0 > y1) return;
    int height = y1 - y0 + 1;
    int width = (x1 - x0 + 1) * 2;
    if (lines == 0 || std::abs(lines) >= height) {
        FillCells(x0, y0, x1, y1, kBlank, attr);
        return;
    }
    // Whole rows lie one after the other: a window as wide as the screen (a line feed at the
    // bottom of the usual one) moves in one copy.
    bool wholeRows = width == kColumns * 2;
    if (lines > 0 && wholeRows) {
        std::memmove(CellPtr(0, y0), CellPtr(0, y0 + lines),
                     std::size_t(height - lines) * std::size_t(width));
        FillCells(x0, y1 - lines + 1, x1, y1, kBlank, attr);
    } else if (lines > 0) {
        for (int y = y0; y + lines <= y1; ++y)
            std::copy_n(CellPtr(x0, y + lines), width, CellPtr(x0, y));
        FillCells(x0, y1 - lines + 1, x1, y1, kBlank, attr);
    } else {
        int down = -lines;
        for (int y = y1; y - down >= y0; --y)
            std::copy_n(CellPtr(x0, y - down), width, CellPtr(x0, y));
        FillCells(x0, y0, x1, y0 + down - 1, kBlank, attr);
    }
}

void SetRows(int rows, int charHeight) {
    WriteByte(bda::kSegment, bda::kScreenRowsLess1, std::uint8_t(rows - 1));
    WriteWord(bda::kSegment, bda::kCharHeight, std::uint16_t(charHeight));
    WriteWord(bda::kSegment, bda::kPageSize, std::uint16_t((rows * kColumns * 2 + 255) & ~255));
    if (CursorY() >= rows) StoreCursor(CursorX(), rows - 1);
    // The screen unit's window never reaches below the screen.
    Screen.Window.Bottom = std::min(Screen.Window.Bottom, rows);
    Screen.Window.Top = std::min(Screen.Window.Top, Screen.Window.Bottom);
}

bool SupportedMode(int mode) {
    return mode == kBW80 || mode == kCO80 || mode == kMono;
}

// BIOS function 00h. Only the 80-column text modes exist on this machine; others are ignored.
void SetVideoMode(std::uint8_t request) {
    int mode = request & 0x7F;
    if (!SupportedMode(mode)) return;
    WriteByte(bda::kSegment, bda::kVideoMode, std::uint8_t(mode));
    WriteWord(bda::kSegment, bda::kScreenColumns, kColumns);
    WriteByte(bda::kSegment, bda::kActivePage, 0);
    WriteWord(bda::kSegment, bda::kCrtcPort, mode == kMono ? 0x3B4 : 0x3D4);
    for (int page = 0; page < 8; ++page) StoreCursor(0, 0, page);
    WriteWord(bda::kSegment, bda::kCursorShape, mode == kMono ? kMonoCursor : kColourCursor);
    SetRows(25, mode == kMono ? 14 : 16);
    if (!(request & 0x80)) {
        std::uint8_t* video = memory::At(VideoSegment(), 0);
        for (int i = 0; i < kColumns * kMaxRows; ++i) {
            video[2 * i] = kBlank;
            video[2 * i + 1] = 0x07;
        }
    }
}

// BIOS function 11h, the character generator. This is a VGA: 400 scan lines, so the 8x8
// font gives 50 rows. The 8x14 font is taken as giving 25 rows (an EGA's 350 lines), since
// the screen has no 28-row mode.
void LoadFont(std::uint8_t function) {
    switch (function) {
        case 0x11:
            SetRows(25, 14);
            break;
        case 0x12:
            SetRows(50, 8);
            break;
        case 0x14:
            SetRows(25, 16);
            break;
        default:
            break;
    }
}

void LogTone(std::uint32_t hertz, std::int64_t atMs) {
    if (Screen.Tones.size() >= kToneLogLimit)
        Screen.Tones.erase(Screen.Tones.begin(), Screen.Tones.begin() + kToneLogLimit / 2);
    Screen.Tones.push_back(Tone{hertz, atMs});
}

Frame CurrentFrame() {
    Frame frame;
    frame.Cells = memory::At(VideoSegment(), 0);
    frame.Rows = ScreenRows();
    frame.CursorColumn = std::min(CursorX(), kColumns - 1) + 1;
    frame.CursorRow = std::min(CursorY(), frame.Rows - 1) + 1;
    frame.CursorHidden = CursorHidden();
    frame.Monochrome = Mode() == kMono;
    return frame;
}

// --- telling the listeners ---

void DecideCellsOnly();

void CountWants() {
    Screen.TextWanted = Screen.LineTextWanted = Screen.LongOutputWanted = false;
    for (const ListenerSlot& slot : Screen.Listeners) {
        if (!slot.Used) continue;
        bool text = slot.Wants.Text && !slot.Wants.LinesOnly;
        Screen.TextWanted = Screen.TextWanted || text;
        Screen.LineTextWanted = Screen.LineTextWanted || (slot.Wants.Text && slot.Wants.LinesOnly);
        Screen.LongOutputWanted = Screen.LongOutputWanted || slot.Wants.LongOutput;
    }
    DecideCellsOnly();
}

// Calls one entry of every listener in the order they came. By place, and with the table
// copied, since a listener may add or remove listeners while it is called.
template <typename Entry, typename... Args>
void TellAll(Entry Listener::*entry, Args&&... args) {
    for (std::size_t i = 0; i < Screen.Listeners.size(); ++i) {
        if (!Screen.Listeners[i].Used) continue;
        Listener calls = Screen.Listeners[i].Calls;
        if (calls.*entry != nullptr) (calls.*entry)(calls.Context, args...);
    }
}

// Whether a character written now goes out as part of a line.
bool AsLine() {
    return !Screen.Taken || Screen.FromStandardOutput || Screen.ExitChainRunning;
}

void DecideCellsOnly() {
    Screen.CellsOnly =
        Screen.DirectVideo && !Screen.TextWanted && !(Screen.LineTextWanted && AsLine());
}

void TellText(std::uint8_t ch) {
    bool asLine = AsLine();
    for (std::size_t i = 0; i < Screen.Listeners.size(); ++i) {
        const ListenerSlot& slot = Screen.Listeners[i];
        if (!slot.Used || !slot.Wants.Text || slot.Calls.Text == nullptr) continue;
        if (slot.Wants.LinesOnly && !asLine) continue;
        slot.Calls.Text(slot.Calls.Context, ch, asLine);
    }
}

// The newest first, as a machine shuts down; the table is empty before the first is called.
void EndListeners() {
    std::vector<ListenerSlot> ending = std::move(Screen.Listeners);
    Screen.Listeners.clear();
    CountWants();
    Frame frame = CurrentFrame();
    for (auto slot = ending.rbegin(); slot != ending.rend(); ++slot) {
        if (slot->Used && slot->Calls.Ended != nullptr)
            slot->Calls.Ended(slot->Calls.Context, frame);
    }
}

ListenerSlot* SlotOf(int id) {
    if (id < 0 || std::size_t(id) >= Screen.Listeners.size()) return nullptr;
    ListenerSlot& slot = Screen.Listeners[std::size_t(id)];
    return slot.Used ? &slot : nullptr;
}

void Beep() {
    std::int64_t now = clock::MonotonicMs();
    LogTone(kBellHertz, now);
    LogTone(0, now + kBellMs);
    TellAll(&Listener::Bell);
}

void FlushBeforeWait(void*) {
    Flush();
}

void NoteFlushed() {
    Screen.LastFlush = std::chrono::steady_clock::now();
    Screen.WritesSinceCheck = 0;
}

void FlushWhenDue() {
    if (++Screen.WritesSinceCheck < kWritesPerClockCheck) return;
    Screen.WritesSinceCheck = 0;
    if (std::chrono::steady_clock::now() - Screen.LastFlush >= kFlushInterval) Flush();
}

// --- the two ways characters reach the screen: straight into video memory, or the BIOS ---

cpu::Registers VideoCall(std::uint8_t function) {
    cpu::Registers r;
    r.ah = function;
    return r;
}

void PutCharAt(int x, int y, std::uint8_t ch) {
    if (Screen.DirectVideo) {
        if (!OnScreen(x, y)) return;
        std::uint8_t* cell = CellPtr(x, y);
        cell[0] = ch;
        cell[1] = Screen.Attr;
        return;
    }
    cpu::Registers r = VideoCall(0x09);
    r.al = ch;
    r.bl = Screen.Attr;
    r.bh = 0;
    r.cx = 1;
    cpu::Intr(0x10, r);
}

void MoveCursor(int x, int y) {
    if (Screen.DirectVideo) {
        StoreCursor(x, y);
        return;
    }
    cpu::Registers r = VideoCall(0x02);
    r.bh = 0;
    r.dh = std::uint8_t(y);
    r.dl = std::uint8_t(x);
    cpu::Intr(0x10, r);
}

void ScrollWindowUp() {
    const Rect& w = Screen.Window;
    if (Screen.DirectVideo) {
        ScrollCells(w.Left - 1, w.Top - 1, w.Right - 1, w.Bottom - 1, 1, Screen.Attr);
        return;
    }
    cpu::Registers r = VideoCall(0x06);
    r.al = 1;
    r.bh = Screen.Attr;
    r.ch = std::uint8_t(w.Top - 1);
    r.cl = std::uint8_t(w.Left - 1);
    r.dh = std::uint8_t(w.Bottom - 1);
    r.dl = std::uint8_t(w.Right - 1);
    cpu::Intr(0x10, r);
}

void ClearCells(int x0, int y0, int x1, int y1) {
    if (Screen.DirectVideo) {
        ScrollCells(x0, y0, x1, y1, 0, Screen.Attr);
        return;
    }
    cpu::Registers r = VideoCall(0x06);
    r.al = 0;
    r.bh = Screen.Attr;
    r.ch = std::uint8_t(y0);
    r.cl = std::uint8_t(x0);
    r.dh = std::uint8_t(y1);
    r.dl = std::uint8_t(x1);
    cpu::Intr(0x10, r);
}

// --- INT 10h functions ---

void TeletypeOut(std::uint8_t ch) {
    int x = CursorX(), y = CursorY();
    int rows = ScreenRows();
    switch (ch) {
        case 7:
            Beep();
            return;
        case 8:
            if (x > 0) --x;
            break;
        case 10:
            ++y;
            break;
        case 13:
            x = 0;
            break;
        default:
            if (OnScreen(x, y)) CellPtr(x, y)[0] = ch;
            if (++x >= kColumns) {
                x = 0;
                ++y;
            }
            break;
    }
    if (y >= rows) {
        // The new row takes the attribute of the cell the cursor was on, as the BIOS does.
        std::uint8_t attr = OnScreen(std::min(x, kColumns - 1), rows - 1)
                                ? CellPtr(std::min(x, kColumns - 1), rows - 1)[1]
                                : std::uint8_t(0x07);
        ScrollCells(0, 0, kColumns - 1, rows - 1, 1, attr);
        y = rows - 1;
    }
    StoreCursor(x, y);
}

// Function 09h/0Ah: Count cells from the cursor on, running on into the next rows, never
// past the end of the screen; the cursor stays.
void WriteCells(cpu::Registers& r, bool withAttr) {
    int x = CursorX(r.bh & 7), y = CursorY(r.bh & 7);
    if (!OnScreen(x, y)) return;
    int from = y * kColumns + x;
    int count = std::min<int>(r.cx, kColumns * ScreenRows() - from);
    std::uint8_t* cell = CellPtr(x, y);
    for (int i = 0; i < count; ++i) {
        cell[2 * i] = r.al;
        if (withAttr) cell[2 * i + 1] = r.bl;
    }
}

void EgaInformation(cpu::Registers& r) {
    r.bh = Mode() == kMono ? 1 : 0;
    r.bl = 3;                              // 256 KiB of video memory
    r.ch = 0;                              // feature bits
    r.cl = Mode() == kMono ? 0x0B : 0x09;  // switch settings
}

}  // namespace

void Int10(cpu::Registers& r) {
    switch (r.ah) {
        case 0x00:
            SetVideoMode(r.al);
            break;
        case 0x01:
            WriteWord(bda::kSegment, bda::kCursorShape, r.cx);
            break;
        case 0x02:
            if (r.bh < 8) StoreCursor(r.dl, r.dh, r.bh);
            break;
        case 0x03:
            r.dl = std::uint8_t(CursorX(r.bh & 7));
            r.dh = std::uint8_t(CursorY(r.bh & 7));
            r.cx = CursorShape();
            break;
        case 0x06:
        case 0x07: {
            int lines = r.al == 0 ? 0 : (r.ah == 0x06 ? r.al : -int(r.al));
            ScrollCells(r.cl, r.ch, r.dl, r.dh, lines, r.bh);
            break;
        }
        case 0x08: {
            int x = CursorX(r.bh & 7), y = CursorY(r.bh & 7);
            if (OnScreen(x, y)) {
                r.al = CellPtr(x, y)[0];
                r.ah = CellPtr(x, y)[1];
            }
            break;
        }
        case 0x09:
            WriteCells(r, true);
            break;
        case 0x0A:
            WriteCells(r, false);
            break;
        case 0x0E:
            TeletypeOut(r.al);
            break;
        case 0x0F:
            r.al = std::uint8_t(Mode());
            r.ah = kColumns;
            r.bh = 0;
            break;
        case 0x11:
            if (r.al == 0x30) {  // font information
                r.cx = ReadWord(bda::kSegment, bda::kCharHeight);
                r.dl = std::uint8_t(ScreenRows() - 1);
                r.es = 0;
                r.bp = 0;
            } else {
                LoadFont(r.al);
            }
            break;
        case 0x12:
            if (r.bl == 0x10) EgaInformation(r);
            break;
        case 0x1A:
            if (r.al == 0x00) {  // display combination: a VGA
                r.al = 0x1A;
                r.bl = Mode() == kMono ? 0x07 : 0x08;
                r.bh = 0;
            }
            break;
        default:
            break;  // not offered: nothing happens, as on an old BIOS
    }
}

// --- the screen unit ---

namespace {

// Every character, the way the screen unit writes it.
[[gnu::noinline]] void WriteCharInFull(std::uint8_t ch) {
    // A taken screen with nobody but line listeners asks them nothing per character.
    if (Screen.TextWanted || (Screen.LineTextWanted && AsLine())) TellText(ch);
    const Rect& w = Screen.Window;
    int x = CursorX(), y = CursorY();
    // A cursor outside the window (the BIOS put it there) writes where it is and wraps at
    // the window's right edge, as the screen unit does.
    switch (ch) {
        case 7:
            Beep();
            return;
        case 8:
            if (x > w.Left - 1) --x;
            break;
        case 10:
            ++y;
            break;
        case 13:
            x = w.Left - 1;
            break;
        default:
            PutCharAt(x, y, ch);
            if (++x > w.Right - 1) {
                x = w.Left - 1;
                ++y;
            }
            break;
    }
    if (y > w.Bottom - 1) {
        ScrollWindowUp();
        y = w.Bottom - 1;
    }
    MoveCursor(x, y);
    if (Screen.LongOutputWanted) FlushWhenDue();
}

}  // namespace

void WriteChar(std::uint8_t ch) {
    // Most characters: a printable one written straight into video memory, that no listener
    // wants as text, inside the window and short of its right edge, so that only the
    // cursor's column moves.
    const Rect& w = Screen.Window;
    int x = CursorX(), y = CursorY();
    if (ch <= 13 || !Screen.CellsOnly || x >= w.Right - 1 || y > w.Bottom - 1 ||
        y >= ScreenRows()) {
        return WriteCharInFull(ch);
    }
    std::uint8_t* cell = CellPtr(x, y);
    cell[0] = ch;
    cell[1] = Screen.Attr;
    WriteByte(bda::kSegment, bda::kCursorPos, std::uint8_t(x + 1));
    if (Screen.LongOutputWanted) FlushWhenDue();
}

void WriteString(std::string_view text) {
    for (char c : text) WriteChar(std::uint8_t(c));
}

void WriteStandardOutput(std::string_view text) {
    Screen.FromStandardOutput = true;
    DecideCellsOnly();
    WriteString(text);
    Screen.FromStandardOutput = false;
    DecideCellsOnly();
}

void ExitChainStarts() {
    Screen.ExitChainRunning = true;
    DecideCellsOnly();
}

int WhereX() {
    return CursorX() - Screen.Window.Left + 2;
}
int WhereY() {
    return CursorY() - Screen.Window.Top + 2;
}

void GotoXY(int column, int row) {
    const Rect& w = Screen.Window;
    int x = w.Left + column - 2, y = w.Top + row - 2;
    if (column < 1 || row < 1 || x > w.Right - 1 || y > w.Bottom - 1) return;
    MoveCursor(x, y);
}

void ClrScr() {
    const Rect& w = Screen.Window;
    ClearCells(w.Left - 1, w.Top - 1, w.Right - 1, w.Bottom - 1);
    MoveCursor(w.Left - 1, w.Top - 1);
}

void ClrEol() {
    int x = CursorX(), y = CursorY();
    if (x > Screen.Window.Right - 1) return;
    ClearCells(x, y, Screen.Window.Right - 1, y);
}

void Window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || left > right || top > bottom || right > kColumns ||
        bottom > ScreenRows())
        return;
    Screen.Window = Rect{left, top, right, bottom};
    GotoXY(1, 1);
}

Rect GetWindow() {
    return Screen.Window;
}
std::uint8_t TextAttr() {
    return Screen.Attr;
}
void SetTextAttr(std::uint8_t attr) {
    Screen.Attr = attr;
}

void TextColor(std::uint8_t colour) {
    Screen.Attr = std::uint8_t((Screen.Attr & 0x70) | (colour & 0x0F) | (colour >= 16 ? 0x80 : 0));
}

void TextBackground(std::uint8_t colour) {
    Screen.Attr = std::uint8_t((Screen.Attr & 0x8F) | ((colour & 0x07) << 4));
}

// The 40-column and graphics modes do not exist here; such a request changes nothing.
void TextMode(int mode) {
    if (!SupportedMode(mode & 0xFF)) return;
    cpu::Registers r = VideoCall(0x00);
    r.al = std::uint8_t(mode & 0xFF);
    cpu::Intr(0x10, r);
    if (mode & kFont8x8) {
        cpu::Registers font = VideoCall(0x11);
        font.al = 0x12;
        font.bl = 0;
        cpu::Intr(0x10, font);
    }
    Screen.Window = Rect{1, 1, kColumns, ScreenRows()};
    Screen.Attr = Screen.NormAttr;
    ClrScr();
}

int LastMode() {
    return Mode() | (ScreenRows() > 25 ? kFont8x8 : 0);
}

void Sound(std::uint32_t hertz) {
    LogTone(hertz, clock::MonotonicMs());
}
void NoSound() {
    LogTone(0, clock::MonotonicMs());
}

void Delay(std::uint32_t ms) {
    // The BIOS wait: what was written before it is on the terminal during it, and input is
    // taken in meanwhile, as the timer and serial interrupts do on a PC.
    events::Wait(ms * 1000);
}

bool KeyPressed() {
    if (Screen.PendingScan != 0) return true;
    cpu::Registers r;
    r.ah = 0x01;
    r.flags = cpu::kZeroFlag;
    cpu::Intr(0x16, r);
    return (r.flags & cpu::kZeroFlag) == 0;
}

std::uint8_t ReadKey() {
    if (Screen.PendingScan != 0) {
        std::uint8_t scan = Screen.PendingScan;
        Screen.PendingScan = 0;
        return scan;
    }
    cpu::Registers r;
    r.ah = 0x00;
    cpu::Intr(0x16, r);
    if (r.al == 0) Screen.PendingScan = r.ah;
    return r.al;
}

void SetDirectVideo(bool on) {
    Screen.DirectVideo = on;
    DecideCellsOnly();
}

// --- screen contents ---

int Rows() {
    return ScreenRows();
}

Cell CellAt(int column, int row) {
    if (!OnScreen(column - 1, row - 1)) return Cell{};
    const std::uint8_t* cell = CellPtr(column - 1, row - 1);
    return Cell{cell[0], cell[1]};
}

std::string RowText(int row) {
    std::string text;
    if (row < 1 || row > ScreenRows()) return text;
    text.reserve(kColumns);
    for (int x = 0; x < kColumns; ++x) text += char(CellPtr(x, row - 1)[0]);
    return text;
}

std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= ScreenRows(); ++row) {
        std::string line = RowText(row);
        line.erase(line.find_last_not_of(std::string_view(" \0", 2)) + 1);
        if (row > 1) text += '\n';
        text += line;
    }
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

int CursorColumn() {
    return CursorX() + 1;
}
int CursorRow() {
    return CursorY() + 1;
}
bool CursorHidden() {
    return (CursorShape() >> 8) & kCursorHiddenBit;
}
std::uint8_t CursorStartLine() {
    return std::uint8_t(CursorShape() >> 8);
}
std::uint8_t CursorEndLine() {
    return std::uint8_t(CursorShape() & 0xFF);
}
int VideoMode() {
    return Mode();
}

const std::vector<Tone>& ToneLog() {
    return Screen.Tones;
}

// --- rendering ---

void Start(bool monochrome) {
    // Listeners of a screen started again without a stop end with the screen they had.
    EndListeners();
    Screen = ScreenState{};
    SetVideoMode(monochrome ? kMono : kCO80);
    Screen.Window = Rect{1, 1, kColumns, ScreenRows()};
    Screen.NormAttr = Screen.Attr = CellPtr(0, 0)[1];
    // What was written before the machine waits is shown during the wait.
    Screen.SourceId = events::AddSource(events::Source{.BeforeWait = FlushBeforeWait});
    NoteFlushed();
}

int AddListener(const Listener& listener, ListenerWants wants) {
    std::size_t id = 0;
    while (id < Screen.Listeners.size() && Screen.Listeners[id].Used) ++id;
    if (id == Screen.Listeners.size()) Screen.Listeners.emplace_back();
    Screen.Listeners[id] = ListenerSlot{listener, wants, true};
    CountWants();
    return int(id);
}

void RemoveListener(int id) {
    if (ListenerSlot* slot = SlotOf(id)) *slot = ListenerSlot{};
    CountWants();
}

void SetListenerWants(int id, ListenerWants wants) {
    if (ListenerSlot* slot = SlotOf(id)) slot->Wants = wants;
    CountWants();
}

void ShowTo(int id) {
    ListenerSlot* slot = SlotOf(id);
    if (slot == nullptr || slot->Calls.Changed == nullptr) return;
    Listener calls = slot->Calls;
    calls.Changed(calls.Context, CurrentFrame());
}

void TakeScreen() {
    Screen.Taken = true;
    DecideCellsOnly();
    TellAll(&Listener::Taken, CurrentFrame());
    NoteFlushed();
}

bool ScreenTaken() {
    return Screen.Taken;
}

void Flush() {
    TellAll(&Listener::Changed, CurrentFrame());
    NoteFlushed();
}

void PutAside() {
    if (Screen.PutAside) return;
    Screen.PutAside = true;
    TellAll(&Listener::PutAside, CurrentFrame());
}

void TakeBack() {
    if (!Screen.PutAside) return;
    Screen.PutAside = false;
    TellAll(&Listener::TakenBack, CurrentFrame());
    NoteFlushed();
}

void Stop() {
    EndListeners();
    events::RemoveSource(Screen.SourceId);
    Screen.SourceId = -1;
}

}  // namespace platform::screen
