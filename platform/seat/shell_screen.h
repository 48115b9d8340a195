// The screen of the sysop's shell at a headless node, kept by the machine as a terminal would
// show it: what the shell writes on its pseudo-terminal goes through a small terminal of
// xterm's kind (VT100 with the additions shells and full-screen programs use: colours, scroll
// regions, inserting and deleting, the alternate screen) onto a PC text screen of 80 by 25
// cells in code page 437. The seat sends it to its watchers as it sends the door's screen, so
// that one who attaches while the shell runs sees it whole. What the terminal answers (the
// cursor's position, what it is) goes back to the shell as typed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen/frame.h"

namespace platform::seat {

constexpr int kShellRows = 25;  // the PC's screen
constexpr int kShellColumns = 80;
// Numbers one control sequence carries; more are read and dropped.
constexpr int kMaxParameters = 16;
// A parameter's largest value; a larger one counts as this.
constexpr int kMaxParameterValue = 9999;
// Answers the shell has not read yet; more are dropped.
constexpr std::size_t kMaxAnswerBytes = 1024;

class ShellScreen {
  public:
    ShellScreen() { Reset(); }
    // A blank screen, the cursor home, every mode as a terminal starts.
    void Reset();
    // What the shell wrote.
    void Feed(std::string_view bytes);
    screen::Frame AsFrame() const;
    // What the terminal says back, for the shell's input; taken once.
    std::string TakeAnswers();
    // Whether a bell rang since the last call.
    bool TakeBell();
    // Keys typed at the seat as the shell asked for them: the cursor keys in their application
    // form (ESC O A) while it asked for that.
    std::string KeysForShell(std::string_view typed) const;

  private:
    static constexpr std::size_t kRowBytes = std::size_t(kShellColumns) * 2;
    using Cells = std::array<std::uint8_t, std::size_t(kShellRows) * kRowBytes>;

    enum class State { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };

    struct Rendition {
        int Foreground = -1;  // ANSI colour 0..15, -1 the default
        int Background = -1;
        bool Bold = false, Blink = false, Reverse = false;
    };
    struct SavedCursor {
        int Row = 0, Column = 0;
        Rendition Pen;
        bool PendingWrap = false, OriginMode = false;
        bool Graphics[2] = {false, false};
        int Shift = 0;
    };

    // --- the parser ---
    void Byte(std::uint8_t b);
    void Control(std::uint8_t b);
    void Utf8Byte(std::uint8_t b);
    void EscapeFinal(std::uint8_t b);
    void CsiByte(std::uint8_t b);
    void CsiFinal(std::uint8_t final);
    void Answer(const std::string& text);

    // --- what the sequences do ---
    void Print(char32_t codePoint);
    void PutCell(std::uint8_t ch);
    void LineFeed();
    void ReverseLineFeed();
    void CarriageReturn();
    void Tab(int count);
    void BackTab(int count);
    void MoveTo(int row, int column);  // 0-based, clamped; the origin mode's region applied
    void MoveBy(int rows, int columns);
    void ScrollUp(int top, int bottom, int count);
    void ScrollDown(int top, int bottom, int count);
    void EraseCells(int row, int from, int to);  // columns From..To inclusive
    void EraseDisplay(int how);
    void EraseLine(int how);
    void InsertCells(int count);
    void DeleteCells(int count);
    void InsertLines(int count);
    void DeleteLines(int count);
    void SetMode(bool privateMode, bool on);
    void SelectRendition();
    void SaveCursor();
    void RestoreCursor();
    void UseAlternateScreen(bool on, bool keepCursor);
    void SoftReset();
    std::uint8_t Attribute() const;
    std::uint8_t BlankAttribute() const;
    std::uint8_t* At(int row, int column);
    int Parameter(int index, int fallback) const;  // 0 and a missing one give Fallback

    Cells& Shown() { return onAlternate_ ? alternate_ : main_; }
    const Cells& Shown() const { return onAlternate_ ? alternate_ : main_; }

    Cells main_{}, alternate_{};
    bool onAlternate_ = false;
    int row_ = 0, column_ = 0;
    bool pendingWrap_ = false;
    int top_ = 0, bottom_ = kShellRows - 1;
    Rendition pen_;
    bool graphics_[2] = {false, false};  // G0, G1 hold the line-drawing set
    int shift_ = 0;                      // 0: G0 is in use, 1: G1 (after SO)
    bool autoWrap_ = true, cursorShown_ = true, applicationCursor_ = false;
    bool originMode_ = false, insertMode_ = false;
    std::array<bool, kShellColumns> tabStops_{};
    SavedCursor saved_, savedForAlternate_;
    std::uint8_t lastPrinted_ = ' ';
    bool bell_ = false;
    std::string answers_;

    State state_ = State::Ground;
    std::uint32_t utf8Code_ = 0;
    int utf8Left_ = 0;
    int params_[kMaxParameters] = {};
    int paramCount_ = 0;
    bool paramStarted_ = false;
    char private_ = 0;       // '?', '>', '<' or '=' before the numbers, 0: none
    char intermediate_ = 0;  // the first intermediate byte, 0: none
};

}  // namespace platform::seat
