// The local text screen, as the screen unit and the BIOS video service offer it: 80 columns,
// 25, 43 or 50 rows of character and attribute cells in video memory (B800:0000 in colour
// modes, B000:0000 in mode 7), a window that output is confined to, a cursor, a text
// attribute, text modes, tones and millisecond waits. Whoever shows the cells somewhere is one
// of the screen's listeners.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/cpu.h"
#include "platform/screen/frame.h"

namespace platform::screen {

constexpr int kColumns = 80;
constexpr int kMaxRows = 50;

// Text modes as the screen unit names them; kFont8x8 added to CO80 gives 43 (EGA) or 50
// (VGA) rows.
constexpr int kBW80 = 2, kCO80 = 3, kMono = 7, kFont8x8 = 0x100;

struct Cell {
    std::uint8_t Char = ' ';
    std::uint8_t Attr = 0x07;
};

struct Rect {
    int Left = 1, Top = 1, Right = 80, Bottom = 25;  // absolute, 1-based, inclusive
};

// --- the screen unit's operations (window-relative positions, 1-based) ---
void WriteChar(std::uint8_t ch);  // obeys CR, LF, BS and BEL; wraps and scrolls the window
void WriteString(std::string_view text);
// Relative to the window: a cursor the BIOS put above or left of it gives 0 or less.
int WhereX();
int WhereY();
void GotoXY(int column, int row);  // a position outside the window is ignored
void ClrScr();                     // clears the window, cursor to 1,1
void ClrEol();                     // from the cursor to the window's right edge
// Ignored when not on the screen; otherwise the cursor goes to the window's 1,1.
void Window(int left, int top, int right, int bottom);
Rect GetWindow();
std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attr);
void TextColor(std::uint8_t colour);       // 16 and up: low four bits with blink
void TextBackground(std::uint8_t colour);  // low three bits
// Modes 2, 3 and 7 (others are ignored), kFont8x8 added for 50 rows (this is a VGA);
// resets the window to the whole screen and the attribute to 07h, and clears the screen.
void TextMode(int mode);
int LastMode();  // mode in force, kFont8x8 added for 43/50 rows
void Sound(std::uint32_t hertz);
void NoSound();
void Delay(std::uint32_t ms);  // waits on the machine's clock
bool KeyPressed();             // INT 16h function 01h
std::uint8_t ReadKey();        // INT 16h function 00h; an extended key reads 0, then its scan
void SetDirectVideo(bool on);  // off: characters go through the BIOS video service

// --- screen contents, for renderers and tests ---
int Rows();
Cell CellAt(int column, int row);  // absolute, 1-based
std::string RowText(int row);      // the row's characters, trailing blanks kept
// All rows joined with '\n', each cut after its last non-blank character; trailing empty
// rows are left out, so a blank screen gives "".
std::string ScreenText();
int CursorColumn();  // absolute, 1-based
int CursorRow();
bool CursorHidden();
std::uint8_t CursorStartLine();
std::uint8_t CursorEndLine();
int VideoMode();

// Tones started and their lengths, for tests: frequency 0 is silence. A BEL written to the
// screen logs the BIOS beep (896 Hz) and the silence 250 ms after it at once.
struct Tone {
    std::uint32_t Hertz;
    std::int64_t AtMs;
};
const std::vector<Tone>& ToneLog();

// --- the screen's life ---
// How the screen is shown on the host (screen_outputs.h starts what each kind needs). Tty:
// drawn on the terminal at standard output. Headless: kept in memory only. Plain: kept in
// memory, and what reads as lines (below) goes to standard output, which is not a terminal.
enum class ScreenKind { Tty, Headless, Plain };
// At boot: the video mode set, the window whole, no listeners yet.
void Start(bool monochrome);
// While a program of the host runs in the terminal: the door's screen is left as it stands
// with the terminal in its own modes; taken back and drawn whole afterwards.
void PutAside();
void TakeBack();
// Text the program writes to its standard output (the DOS console device).
void WriteStandardOutput(std::string_view text);
// The program's main body has ended and its exit chain runs.
void ExitChainStarts();
// Tells the listeners the screen as it stands. The machine does this before it waits or gives
// the processor away, and so at every yield; also at exit, and during long output for
// listeners that want it.
void Flush();
// At exit: the listeners get the last screen (the terminal keeps it, the cursor goes below it
// and the terminal's modes come back), newest first, and are gone after it.
void Stop();

// --- listeners ---
// Whoever shows the screen registers a table of these with its own state (Context); the
// screen knows no more of it. An entry left null is not called.
struct Listener {
    void* Context = nullptr;
    // A character as the program writes it, before the screen takes it in (only while the
    // listener wants text, below). AsLine: it reads as a plain line, since it was written
    // before the program took the screen, to its standard output, or by its exit chain.
    void (*Text)(void* context, std::uint8_t ch, bool asLine) = nullptr;
    // The program takes the screen: from now on it is drawn in place.
    void (*Taken)(void* context, const Frame& frame) = nullptr;
    // At every flush: the screen as it stands, for the listener to show what changed.
    void (*Changed)(void* context, const Frame& frame) = nullptr;
    void (*Bell)(void* context) = nullptr;
    // A program of the host has the terminal; and the door has it back.
    void (*PutAside)(void* context, const Frame& frame) = nullptr;
    void (*TakenBack)(void* context, const Frame& frame) = nullptr;
    // The screen stops: the last screen. The listener is no longer called after it.
    void (*Ended)(void* context, const Frame& frame) = nullptr;
};
// What a listener asks for beyond the calls every listener gets; it may change as it goes.
struct ListenerWants {
    bool Text = false;        // every character written
    bool LongOutput = false;  // flushes during long output, not only where the machine waits
    // With Text: only the characters that go out as lines (asLine), so that a screen taken by
    // the program writes nothing to this listener at all.
    bool LinesOnly = false;
};
// Registers a listener until RemoveListener or the screen's stop; returns its id.
int AddListener(const Listener& listener, ListenerWants wants);
void RemoveListener(int id);
void SetListenerWants(int id, ListenerWants wants);
// The screen as it stands, to one listener's Changed now (a watcher that just came).
void ShowTo(int id);

// INT 10h entry (cursor position and shape, mode, write character, EGA information, fonts).
void Int10(cpu::Registers& regs);

}  // namespace platform::screen
