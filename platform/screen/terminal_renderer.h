// Draws the text screen on a terminal: CP437 as UTF-8, the sixteen PC colours and blink,
// the cursor. Before the door takes the screen, output is passed through as plain lines;
// after it, only cells that changed since the last draw are sent, in one write per flush.
// The terminal's modes are put back at the end, and after a crash or a fatal signal too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/screen/frame.h"

namespace platform::screen {

enum class ColourDepth {
    Sgr16,      // SGR 30-37/90-97 and 40-47: the terminal's own palette
    TrueColour  // 38;2 and 48;2 with the VGA palette (brown as the PC shows it)
};
// TrueColour when COLORTERM says the terminal has it, else Sgr16.
ColourDepth ColourDepthFromEnvironment();

class TerminalRenderer {
  public:
    TerminalRenderer(int fd, ColourDepth depth);
    ~TerminalRenderer();
    TerminalRenderer(const TerminalRenderer&) = delete;
    TerminalRenderer& operator=(const TerminalRenderer&) = delete;

    // Plain-line mode: characters as text (CR, LF, BS and BEL as themselves).
    void PlainChar(std::uint8_t ch);
    void Bell();

    // Raw mode, clear, draw everything; from now on the screen is drawn in place.
    void Take(const Frame& frame);
    bool Taken() const { return taken_; }
    // Appends what changed since the last draw and writes it out (nothing when unchanged).
    void Draw(const Frame& frame);
    // Last draw, cursor below the screen, attributes reset, cursor shown, modes restored.
    void Finish(const Frame& frame);

    // Where a status line may go: only on the terminal's row below the screen, or there when
    // the terminal has that row and else over the last row of the screen it shows.
    enum class StatusPlace { Below, BelowOrOver };
    // A line of the renderer's user's own (plain text; empty clears it), drawn at the next
    // draw and cut at the terminal's own width, which may be wider than the screen's.
    void SetStatusLine(std::string text, StatusPlace place = StatusPlace::Below) {
        status_ = std::move(text);
        statusPlace_ = place;
    }

    // Writes what is buffered, in one write.
    void WriteOut();
    std::size_t Buffered() const { return out_.size(); }
    std::uint64_t BytesWritten() const { return bytesWritten_; }

  private:
    void AppendDiff(const Frame& frame);
    void AppendCell(std::uint8_t ch, std::uint8_t attr);
    void AppendAttr(std::uint8_t attr, bool monochrome);
    void AppendMoveTo(int row, int column);  // 0-based
    void QuerySize();
    // The screen row (0-based) the status line covers, or -1 when it covers none.
    int StatusRowOverScreen(int rows, int drawRows) const;
    void AppendStatusLine(int rows, bool all);

    int fd_;
    ColourDepth depth_;
    bool taken_ = false;
    bool broken_ = false;  // the terminal went away: output is dropped
    std::string out_;
    std::uint64_t bytesWritten_ = 0;
    // What the terminal shows, as far as we drew it.
    std::uint8_t shadow_[80 * 50 * 2];
    bool shadowValid_ = false;
    int shadowRows_ = 0;
    int termRows_ = 50, termColumns_ = 80;          // clip to the terminal's size
    int terminalRows_ = 50, terminalColumns_ = 80;  // the terminal's own, unclipped
    std::string status_, statusDrawn_;
    StatusPlace statusPlace_ = StatusPlace::Below;
    int statusOverRow_ = -1;          // the screen row the drawn status line covers, or -1
    int staleRow_ = -1;               // a screen row the status line gave back: drawn anew
    int attrShown_ = -1;              // -1: unknown
    int atRow_ = -1, atColumn_ = -1;  // the terminal's cursor, -1: unknown
    int cursorShownRow_ = -1, cursorShownColumn_ = -1;
    int cursorHiddenShown_ = -1;
    bool monochromeShown_ = false;
};

// Where the console's terminal renderer draws: standard output unless a test says otherwise.
void SetTerminalFd(int fd);
int TerminalFd();

}  // namespace platform::screen
