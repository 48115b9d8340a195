/*
 * Turns the bytes a shell writes to its terminal into a text screen of character and attribute
 * pairs, as a PC's text mode keeps them. Feed drives a state machine one byte at a time, so a
 * sequence may be split across calls: plain bytes are decoded from UTF-8 and printed at the
 * cursor, while control bytes and escape sequences move the cursor, change cells or set modes.
 * Cell changes go through whichever of two screens is shown. The caller collects the result with
 * AsFrame, and passes replies and key presses back through TakeAnswers and KeysForShell.
 */
#include "platform/seat/shell_screen.h"

#include <algorithm>
#include <cstring>

#include "platform/core/cp437.h"

namespace platform::seat {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
// Light grey on black: the low half is the foreground, bits 4 to 6 the background.
constexpr std::uint8_t kDefaultAttr = 0x07;
constexpr int kTabWidth = 8;

// ANSI colour numbers (red 1, blue 4) to the PC's (blue 1, red 4).
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The sixteen colours as the PC shows them, in ANSI order: a colour given by number or as red,
// green and blue becomes the nearest of them.
constexpr std::uint8_t kPalette[16][3] = {
    {0, 0, 0},     {170, 0, 0},     {0, 170, 0},    {170, 85, 0},    {0, 0, 170},   {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},   {255, 85, 85},   {85, 255, 85}, {255, 255, 85},
    {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
};

// Picks the palette entry with the smallest squared distance. A negative bestDistance means
// nothing has been compared yet, and since only a strictly smaller distance wins, a tie stays with
// the lower index.
int NearestColour(int r, int g, int b) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        long dr = r - kPalette[i][0], dg = g - kPalette[i][1], db = b - kPalette[i][2];
        long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Colour n of xterm's 256: the sixteen, a 6x6x6 cube, then 24 greys.
int ColourOf256(int n) {
    // The first sixteen are already palette indexes and need no search.
    if (n < 16) return n;
    if (n < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        // The cube index is three base-6 digits. For n = 196, 180 remains, giving digits 5, 0, 0
        // and so 255, 0, 0; the nearest entry is 1 (170, 0, 0), at a squared distance of 7225
        // against 14450 for entry 9.
        return NearestColour(kLevels[n / 36], kLevels[n / 6 % 6], kLevels[n % 6]);
    }
    // Greys run from 8 (n = 232) to 238 (n = 255) in steps of ten. For n = 244 the level is 128,
    // which is 42 from 170 and 43 from 85, so entry 7 wins.
    int grey = 8 + (n - 232) * 10;
    return NearestColour(grey, grey, grey);
}

// The line-drawing set (ESC ( 0) from 5Fh to 7Eh as code page 437 has it; what it lacks is
// the nearest it has.
constexpr std::uint8_t kLineDrawing[32] = {
    ' ',  0x04, 0xB1, 'H',  'F',  'C',  'L',  0xF8,  // _ ` a b c d e f
    0xF1, 'N',  'V',  0xD9, 0xBF, 0xDA, 0xC0, 0xC5,  // g h i j k l m n
    0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1,  // o p q r s t u v
    0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0xFA,  // w x y z { | } ~
};

// Marks that join the character before them, and the byte-order mark: no cell of their own.
bool ZeroWidth(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0x20D0 && c <= 0x20FF);
}

// East Asian wide characters and emoji take two cells on the shell's terminal.
bool Wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

// --- the screen's life ---

void ShellScreen::Reset() {
    std::uint8_t blank[2] = {' ', kDefaultAttr};
    // One index walks both screens, so they must be of equal size and hold whole two-byte cells.
    for (std::size_t i = 0; i < main_.size(); i += 2) {
        std::memcpy(&main_[i], blank, 2);
        std::memcpy(&alternate_[i], blank, 2);
    }
    onAlternate_ = false;
    row_ = column_ = 0;
    pendingWrap_ = false;
    top_ = 0;
    bottom_ = kShellRows - 1;
    pen_ = Rendition{};
    graphics_[0] = graphics_[1] = false;
    shift_ = 0;
    autoWrap_ = cursorShown_ = true;
    applicationCursor_ = originMode_ = insertMode_ = false;
    for (int c = 0; c < kShellColumns; ++c) tabStops_[std::size_t(c)] = c % kTabWidth == 0;
    saved_ = savedForAlternate_ = SavedCursor{};
    lastPrinted_ = ' ';
    bell_ = false;
    // Replies not yet collected are lost with the old state.
    answers_.clear();
    state_ = State::Ground;
    utf8Left_ = 0;
}

// The parser's state lives in the object between calls, so an escape sequence or UTF-8 character
// cut at the end of one piece carries on in the next.
void ShellScreen::Feed(std::string_view bytes) {
    for (char c : bytes) Byte(std::uint8_t(c));
}

// The frame gets a pointer to the shown cells, not a copy, so it has to be used before the next
// Feed and while this object lives. The cursor is counted from 0 here and from 1 in the frame.
screen::Frame ShellScreen::AsFrame() const {
    screen::Frame frame;
    frame.Cells = Shown().data();
    frame.Rows = kShellRows;
    frame.CursorRow = row_ + 1;
    frame.CursorColumn = column_ + 1;
    frame.CursorHidden = !cursorShown_;
    return frame;
}

// Swapping with an empty string hands each reply over once and leaves the store ready for more.
std::string ShellScreen::TakeAnswers() {
    std::string out;
    out.swap(answers_);
    return out;
}

// The bell is a flag and not a count: several BELs between two calls are reported as one.
bool ShellScreen::TakeBell() {
    bool rang = bell_;
    bell_ = false;
    return rang;
}

// In application cursor mode the arrows, Home and End change from ESC [ A to ESC O A and so on;
// everything else passes unchanged, such as ESC [ 5 ~. A key's three bytes must arrive in one call
// to be recognised.
std::string ShellScreen::KeysForShell(std::string_view typed) const {
    if (!applicationCursor_) return std::string(typed);
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] == char(kEsc) && i + 2 < typed.size() && typed[i + 1] == '[' &&
            std::string_view("ABCDHF").find(typed[i + 2]) != std::string_view::npos) {
            out += "\x1bO";
            out += typed[i + 2];
            i += 2;
            continue;
        }
        out += typed[i];
    }
    return out;
}

void ShellScreen::Answer(const std::string& text) {
    // A reply that would pass the limit is dropped whole, since half an escape sequence would
    // reach the shell as stray typing. The bound also keeps a program that asks without reading
    // from growing the store.
    if (answers_.size() + text.size() <= kMaxAnswerBytes) answers_ += text;
}

// --- the parser ---

void ShellScreen::Byte(std::uint8_t b) {
    // Strings are tested before anything else, so that control bytes inside a title neither move
    // the cursor nor ring the bell.
    if (state_ == State::String || state_ == State::StringEscape) {
        // A title or device string is skipped up to its end: BEL, or ESC backslash.
        if (b == 0x07 || (state_ == State::StringEscape && b == '\\')) {
            state_ = State::Ground;
        } else if (b == 0x18 || b == 0x1A) {
            state_ = State::Ground;
        } else {
            state_ = b == kEsc ? State::StringEscape : State::String;
        }
        return;
    }
    if (b == 0x18 || b == 0x1A) {  // CAN, SUB: the sequence is dropped
        state_ = State::Ground;
        utf8Left_ = 0;
        return;
    }
    // An ESC abandons whatever sequence or character was under way and starts afresh. The
    // intermediate byte must be cleared here, or one left by an earlier sequence would change the
    // meaning of this one.
    if (b == kEsc) {
        utf8Left_ = 0;
        state_ = State::Escape;
        intermediate_ = 0;
        return;
    }
    // The state is left as it was, so the sequence resumes after the control: ESC [ 2, backspace,
    // C steps left once and then right by two.
    if (b < 0x20 || b == 0x7F) {
        // Controls act even in the middle of a sequence, as on a VT100.
        if (b != 0x7F) Control(b);
        return;
    }
    switch (state_) {
        case State::Ground:
            Utf8Byte(b);
            break;
        case State::Escape:
            if (b >= 0x20 && b <= 0x2F) {
                intermediate_ = char(b);
                state_ = State::EscapeIntermediate;
            } else {
                EscapeFinal(b);
            }
            break;
        case State::EscapeIntermediate:
            // Further intermediate bytes are passed over; the first one decides what the final
            // byte means.
            if (b >= 0x20 && b <= 0x2F) break;
            EscapeFinal(b);
            break;
        case State::Csi:
            CsiByte(b);
            break;
        default:
            break;
    }
}

void ShellScreen::Control(std::uint8_t b) {
    switch (b) {
        case 0x07:
            bell_ = true;
            break;
        case 0x08:
            if (column_ > 0) --column_;
            pendingWrap_ = false;
            break;
        case 0x09:
            Tab(1);
            break;
        case 0x0A:
        case 0x0B:
        case 0x0C:
            // Vertical tab and form feed act as line feeds. The column is kept; only a carriage
            // return resets it.
            LineFeed();
            break;
        case 0x0D:
            CarriageReturn();
            break;
        case 0x0E:
            // Shift-out and shift-in choose which of the two character sets Print consults; ESC (
            // and ESC ) decide what each set holds.
            shift_ = 1;
            break;
        case 0x0F:
            shift_ = 0;
            break;
        default:
            break;
    }
}

// Gathers a character's bits across calls, with utf8Left_ counting the continuation bytes still
// due. E2 94 80 starts with code 2 and two bytes due, becomes 94h after the second byte and 2500h
// after the third, and is then printed.
void ShellScreen::Utf8Byte(std::uint8_t b) {
    if (utf8Left_ > 0 && (b & 0xC0) == 0x80) {
        utf8Code_ = utf8Code_ << 6 | (b & 0x3F);
        if (--utf8Left_ == 0) Print(utf8Code_);
        return;
    }
    // The byte that broke the sequence is not lost: after the replacement is printed it is handled
    // below as the start of something new.
    if (utf8Left_ > 0) {  // a sequence cut short: what it began shows as one unknown
        utf8Left_ = 0;
        Print(0xFFFD);
    }
    if (b < 0x80) {
        Print(b);
    } else if ((b & 0xE0) == 0xC0) {
        utf8Code_ = b & 0x1F;
        utf8Left_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
        utf8Code_ = b & 0x0F;
        utf8Left_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
        utf8Code_ = b & 0x07;
        utf8Left_ = 3;
    } else {
        // A continuation byte with nothing to continue, or a lead byte of F8h and above.
        Print(0xFFFD);
    }
}

void ShellScreen::EscapeFinal(std::uint8_t b) {
    // Ground is set first as the usual outcome; the cases that open a control sequence or a string
    // override it below.
    state_ = State::Ground;
    if (intermediate_ == '(' || intermediate_ == ')') {
        // ESC ( sets the first character set and ESC ) the second. Final byte 0 means line
        // drawing, and any other choice means plain text.
        graphics_[intermediate_ == ')' ? 1 : 0] = b == '0';
        return;
    }
    if (intermediate_ == '#') {
        if (b == '8') {  // the screen filled with E, for aligning
            Cells& cells = Shown();
            for (std::size_t i = 0; i < cells.size(); i += 2) {
                cells[i] = 'E';
                cells[i + 1] = kDefaultAttr;
            }
        }
        return;
    }
    // Sequences with other intermediates are swallowed here, so their final byte is not mistaken
    // for a command such as c, which would reset the screen.
    if (intermediate_ != 0) return;
    switch (b) {
        case '[':
            state_ = State::Csi;
            paramCount_ = 0;
            paramStarted_ = false;
            private_ = 0;
            intermediate_ = 0;
            // Clearing is needed because an omitted number is read as 0, and SelectRendition and
            // SetMode read the first one even when none was given.
            std::fill(std::begin(params_), std::end(params_), 0);
            break;
        case ']':
        case 'P':
        case 'X':
        case '^':
        case '_':
            state_ = State::String;
            break;
        case '7':
            SaveCursor();
            break;
        case '8':
            RestoreCursor();
            break;
        case 'D':
            LineFeed();
            break;
        case 'E':
            CarriageReturn();
            LineFeed();
            break;
        case 'H':
            // The stop is set at the cursor's present column and stays until it is cleared or the
            // screen is reset.
            tabStops_[std::size_t(column_)] = true;
            break;
        case 'M':
            ReverseLineFeed();
            break;
        case 'Z':
            Answer("\x1b[?1;2c");
            break;
        case 'c':
            Reset();
            break;
        default:
            break;  // keypad modes, character set choices and the rest change nothing shown
    }
}

void ShellScreen::CsiByte(std::uint8_t b) {
    if (b >= '0' && b <= '9') {
        if (paramCount_ == 0) paramCount_ = 1;
        // Numbers past the array's end are still consumed as part of the sequence but not stored,
        // so paramCount_ may exceed kMaxParameters and readers must cap it.
        if (paramCount_ <= kMaxParameters) {
            int& p = params_[paramCount_ - 1];
            // The cap is applied at every digit, so a long run of digits cannot overflow the int.
            p = std::min(p * 10 + (b - '0'), kMaxParameterValue);
        }
        paramStarted_ = true;
        return;
    }
    if (b == ';' || b == ':') {
        // A separator with nothing before it counts as an empty first number: ESC [ ; 5 H leaves 0
        // and 5, and goes to row 1, column 5.
        if (paramCount_ == 0) paramCount_ = 1;
        ++paramCount_;
        return;
    }
    if (b >= 0x3C && b <= 0x3F) {
        // A private marker counts only directly after the bracket, before any number or separator.
        if (!paramStarted_ && paramCount_ == 0 && private_ == 0) private_ = char(b);
        return;
    }
    if (b >= 0x20 && b <= 0x2F) {
        if (intermediate_ == 0) intermediate_ = char(b);
        return;
    }
    // The state returns to Ground before the command runs. A byte of 80h or above ends the
    // sequence without any command.
    state_ = State::Ground;
    if (b >= 0x40 && b <= 0x7E) CsiFinal(b);
}

// A number that is missing, empty or 0 gives the fallback, so ESC [ A and ESC [ 0 A both move up
// by one. Callers for which 0 has a meaning of its own pass 0 as the fallback.
int ShellScreen::Parameter(int index, int fallback) const {
    if (index >= std::min(paramCount_, kMaxParameters) || params_[index] == 0) return fallback;
    return params_[index];
}

void ShellScreen::CsiFinal(std::uint8_t final) {
    // At least 1, because an omitted or zero count falls back to 1; the cell and line routines
    // rely on a positive count.
    const int n = Parameter(0, 1);
    if (intermediate_ != 0) {
        if (intermediate_ == '!' && final == 'p') SoftReset();
        return;  // cursor styles and the like
    }
    if (private_ == '>') {
        if (final == 'c') Answer("\x1b[>0;0;0c");
        return;
    }
    // With the ? marker only mode changes and erasing go on, and erasing then acts as the plain
    // form. Other finals stop here, so that a private query or setting is not run as the ordinary
    // command with the same letter.
    if (private_ == '?' && final != 'h' && final != 'l' && final != 'J' && final != 'K') return;
    if (private_ != 0 && private_ != '?') return;
    switch (final) {
        case '@':
            InsertCells(n);
            break;
        case 'A':
            MoveBy(-n, 0);
            break;
        case 'B':
        case 'e':
            MoveBy(n, 0);
            break;
        case 'C':
        case 'a':
            MoveBy(0, n);
            break;
        case 'D':
            MoveBy(0, -n);
            break;
        case 'E':
            MoveBy(n, 0);
            column_ = 0;
            break;
        case 'F':
            MoveBy(-n, 0);
            column_ = 0;
            break;
        case 'G':
        case '`':
            // MoveTo adds top_ in origin mode, so it is taken off first to keep the cursor on its
            // row.
            MoveTo(originMode_ ? row_ - top_ : row_, n - 1);
            break;
        case 'H':
        case 'f':
            MoveTo(Parameter(0, 1) - 1, Parameter(1, 1) - 1);
            break;
        case 'I':
            Tab(n);
            break;
        case 'Z':
            BackTab(n);
            break;
        case 'J':
            EraseDisplay(Parameter(0, 0));
            break;
        case 'K':
            EraseLine(Parameter(0, 0));
            break;
        case 'L':
            InsertLines(n);
            break;
        case 'M':
            DeleteLines(n);
            break;
        case 'P':
            DeleteCells(n);
            break;
        case 'S':
            ScrollUp(top_, bottom_, n);
            break;
        case 'T':
            if (paramCount_ <= 1) ScrollDown(top_, bottom_, n);  // five numbers: mouse tracking
            break;
        case 'X':
            EraseCells(row_, column_, std::min(column_ + n, kShellColumns) - 1);
            pendingWrap_ = false;
            break;
        case 'b':
            // A repeat count is limited to one screenful of cells, which bounds the work a single
            // short sequence can cause.
            for (int i = 0; i < std::min(n, kShellRows * kShellColumns); ++i) PutCell(lastPrinted_);
            break;
        case 'c':
            if (Parameter(0, 0) == 0) Answer("\x1b[?1;2c");
            break;
        case 'd':
            MoveTo(Parameter(0, 1) - 1, column_);
            break;
        case 'g':
            // With 0 or no number only the stop at the cursor goes; with 3 all of them do.
            if (Parameter(0, 0) == 0) tabStops_[std::size_t(column_)] = false;
            if (Parameter(0, 0) == 3) tabStops_.fill(false);
            break;
        case 'h':
            SetMode(private_ == '?', true);
            break;
        case 'l':
            SetMode(private_ == '?', false);
            break;
        case 'm':
            SelectRendition();
            break;
        case 'n':
            if (Parameter(0, 0) == 5) Answer("\x1b[0n");
            if (Parameter(0, 0) == 6) {
                // Reported as MoveTo would take it: from 1, and from the region's top in origin
                // mode. With top_ at 5, a cursor at row 7 and column 9 answers 3;10.
                int row = originMode_ ? row_ - top_ : row_;
                Answer("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column_ + 1) + "R");
            }
            break;
        case 'r': {
            // Without numbers the region becomes the whole screen. A bottom below the screen is
            // pulled up to its last row.
            int top = Parameter(0, 1) - 1, bottom = Parameter(1, kShellRows) - 1;
            bottom = std::min(bottom, kShellRows - 1);
            // A region needs at least two rows; a smaller or inverted one is ignored and the
            // cursor stays. After a valid one the cursor goes home, which in origin mode is the
            // new region's top left.
            if (top < bottom) {
                top_ = top;
                bottom_ = bottom;
                MoveTo(0, 0);
            }
            break;
        }
        case 's':
            if (paramCount_ == 0) SaveCursor();
            break;
        case 'u':
            RestoreCursor();
            break;
        default:
            break;
    }
}

// --- printing ---

void ShellScreen::Print(char32_t c) {
    // Dropped before anything moves, so a combining mark neither takes a cell nor triggers a
    // waiting wrap.
    if (ZeroWidth(c)) return;
    std::uint8_t ch = '?';
    bool graphics = graphics_[shift_];
    // The line-drawing test comes first because these codes are also ordinary ASCII. For q, 71h -
    // 5Fh = 18, which holds C4h, the horizontal line.
    if (graphics && c >= 0x5F && c <= 0x7E) {
        ch = kLineDrawing[c - 0x5F];
    } else if (c >= 0x20 && c < 0x7F) {
        ch = std::uint8_t(c);
    } else if (!cp437::FromUnicode(c, ch) || ch < 0x20) {
        ch = '?';
    }
    PutCell(ch);
    // A wide character's second cell: its first shows it as best the page can.
    if (Wide(c)) PutCell(' ');
}

// Writes one cell with the pen's attribute and advances. After the last column the cursor stays
// there with pendingWrap_ set, and only the next character moves to a new line, so a full bottom
// row does not scroll the screen by itself. Without autowrap later characters overwrite the last
// column.
void ShellScreen::PutCell(std::uint8_t ch) {
    if (pendingWrap_ && autoWrap_) {
        CarriageReturn();
        LineFeed();
    }
    // Room is made after any wrap, so the cells that shift are those of the row being written.
    if (insertMode_) InsertCells(1);
    std::uint8_t* cell = At(row_, column_);
    cell[0] = ch;
    cell[1] = Attribute();
    lastPrinted_ = ch;
    if (column_ == kShellColumns - 1) {
        pendingWrap_ = autoWrap_;
    } else {
        ++column_;
    }
}

// --- moving ---

void ShellScreen::LineFeed() {
    pendingWrap_ = false;
    // Only the region's last row scrolls. A cursor below the region moves down without scrolling
    // and stops at the screen's last row.
    if (row_ == bottom_) {
        ScrollUp(top_, bottom_, 1);
    } else if (row_ < kShellRows - 1) {
        ++row_;
    }
}

void ShellScreen::ReverseLineFeed() {
    pendingWrap_ = false;
    // The mirror of LineFeed: the region scrolls down only from its top row, and a cursor above
    // the region stops at row 0.
    if (row_ == top_) {
        ScrollDown(top_, bottom_, 1);
    } else if (row_ > 0) {
        --row_;
    }
}

void ShellScreen::CarriageReturn() {
    column_ = 0;
    pendingWrap_ = false;
}

void ShellScreen::Tab(int count) {
    pendingWrap_ = false;
    // Each step goes to the next stop, or to the last column when there is none; the cursor does
    // not wrap. With the stops Reset sets, one tab from column 3 ends at column 8.
    while (count-- > 0 && column_ < kShellColumns - 1) {
        do {
            ++column_;
        } while (column_ < kShellColumns - 1 && !tabStops_[std::size_t(column_)]);
    }
}

void ShellScreen::BackTab(int count) {
    pendingWrap_ = false;
    while (count-- > 0 && column_ > 0) {
        do {
            --column_;
        } while (column_ > 0 && !tabStops_[std::size_t(column_)]);
    }
}

void ShellScreen::MoveTo(int row, int column) {
    pendingWrap_ = false;
    if (originMode_) {
        // In origin mode rows count from the region's top and cannot leave it: with top_ at 5, row
        // 2 becomes 7.
        row_ = std::clamp(row + top_, top_, bottom_);
    } else {
        row_ = std::clamp(row, 0, kShellRows - 1);
    }
    column_ = std::clamp(column, 0, kShellColumns - 1);
}

// Up and down stop at the scroll region's edge when the cursor is inside it.
void ShellScreen::MoveBy(int rows, int columns) {
    pendingWrap_ = false;
    // An edge ahead of the cursor also stops it from outside: starting above the region and moving
    // down, it goes no further than bottom_. Only a cursor already past that edge can reach the
    // screen's end.
    int upper = row_ >= top_ ? top_ : 0;
    int lower = row_ <= bottom_ ? bottom_ : kShellRows - 1;
    row_ = std::clamp(row_ + rows, upper, lower);
    column_ = std::clamp(column_ + columns, 0, kShellColumns - 1);
}

// --- changing cells ---

std::uint8_t* ShellScreen::At(int row, int column) {
    // A cell is two bytes, character then attribute. Nothing is checked here, so callers must pass
    // a row and column on the screen.
    return Shown().data() + std::size_t(row) * kRowBytes + std::size_t(column) * 2;
}

void ShellScreen::ScrollUp(int top, int bottom, int count) {
    // Limiting the count to the region's height keeps the moved size from going negative. For rows
    // 2 to 5, a count of 1 moves three rows up and blanks row 5; a count of 10 becomes 4, moves
    // nothing and blanks all four.
    count = std::min(count, bottom - top + 1);
    std::uint8_t* first = At(top, 0);
    std::size_t moved = std::size_t(bottom - top + 1 - count) * kRowBytes;
    std::memmove(first, first + std::size_t(count) * kRowBytes, moved);
    for (int r = bottom - count + 1; r <= bottom; ++r) EraseCells(r, 0, kShellColumns - 1);
}

void ShellScreen::ScrollDown(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    std::uint8_t* first = At(top, 0);
    std::size_t moved = std::size_t(bottom - top + 1 - count) * kRowBytes;
    // Source and destination overlap, which memmove allows. For rows 2 to 5 and a count of 1, rows
    // 2 to 4 land on 3 to 5 and row 2 is blanked.
    std::memmove(first + std::size_t(count) * kRowBytes, first, moved);
    for (int r = top; r < top + count; ++r) EraseCells(r, 0, kShellColumns - 1);
}

void ShellScreen::EraseCells(int row, int from, int to) {
    std::uint8_t attr = BlankAttribute();
    // Both ends are included and trimmed to the row, and a range that ends before it starts erases
    // nothing. The cursor does not move.
    for (int c = std::max(from, 0); c <= std::min(to, kShellColumns - 1); ++c) {
        std::uint8_t* cell = At(row, c);
        cell[0] = ' ';
        cell[1] = attr;
    }
}

void ShellScreen::EraseDisplay(int how) {
    if (how == 0) {
        EraseCells(row_, column_, kShellColumns - 1);
        for (int r = row_ + 1; r < kShellRows; ++r) EraseCells(r, 0, kShellColumns - 1);
    } else if (how == 1) {
        for (int r = 0; r < row_; ++r) EraseCells(r, 0, kShellColumns - 1);
        EraseCells(row_, 0, column_);
    } else if (how == 2 || how == 3) {
        for (int r = 0; r < kShellRows; ++r) EraseCells(r, 0, kShellColumns - 1);
    }
}

void ShellScreen::EraseLine(int how) {
    if (how == 0) EraseCells(row_, column_, kShellColumns - 1);
    if (how == 1) EraseCells(row_, 0, column_);
    if (how == 2) EraseCells(row_, 0, kShellColumns - 1);
}

void ShellScreen::InsertCells(int count) {
    // Limited to the cells from the cursor to the right edge; what is pushed past the edge is
    // lost. Three cells from the edge, a count of 10 becomes 3, so nothing is moved and those
    // three are blanked.
    count = std::min(count, kShellColumns - column_);
    std::uint8_t* at = At(row_, column_);
    std::memmove(at + std::size_t(count) * 2, at, std::size_t(kShellColumns - column_ - count) * 2);
    EraseCells(row_, column_, column_ + count - 1);
    pendingWrap_ = false;
}

void ShellScreen::DeleteCells(int count) {
    count = std::min(count, kShellColumns - column_);
    std::uint8_t* at = At(row_, column_);
    std::memmove(at, at + std::size_t(count) * 2, std::size_t(kShellColumns - column_ - count) * 2);
    // The cells that close up leave a gap of the same size at the right edge, which is blanked.
    EraseCells(row_, kShellColumns - count, kShellColumns - 1);
    pendingWrap_ = false;
}

// Lines come and go at the cursor's row, inside the scroll region only.
void ShellScreen::InsertLines(int count) {
    if (row_ < top_ || row_ > bottom_) return;
    // Using the cursor's row as the top of the scroll leaves the region's rows above it alone.
    ScrollDown(row_, bottom_, count);
    column_ = 0;
    pendingWrap_ = false;
}

void ShellScreen::DeleteLines(int count) {
    if (row_ < top_ || row_ > bottom_) return;
    ScrollUp(row_, bottom_, count);
    column_ = 0;
    pendingWrap_ = false;
}

// --- modes and the pen ---

void ShellScreen::SetMode(bool privateMode, bool on) {
    // At least one pass is made even without numbers; it reads the cleared first number, 0, which
    // matches no mode.
    for (int i = 0; i < std::max(1, std::min(paramCount_, kMaxParameters)); ++i) {
        int mode = params_[i];
        if (!privateMode) {
            if (mode == 4) insertMode_ = on;
            continue;
        }
        switch (mode) {
            case 1:
                applicationCursor_ = on;
                break;
            case 6:
                originMode_ = on;
                // Homing follows the mode change, so it uses the new origin: the region's top when
                // turned on, the screen's when turned off.
                MoveTo(0, 0);
                break;
            case 7:
                autoWrap_ = on;
                if (!on) pendingWrap_ = false;
                break;
            case 25:
                cursorShown_ = on;
                break;
            case 47:
            case 1047:
                UseAlternateScreen(on, false);
                break;
            case 1049:
                UseAlternateScreen(on, true);
                break;
            default:
                break;  // mouse reports, bracketed paste and the rest show nothing
        }
    }
}

void ShellScreen::SelectRendition() {
    // An empty list counts as a single 0, so ESC [ m resets the pen.
    const int count = std::max(1, std::min(paramCount_, kMaxParameters));
    for (int i = 0; i < count; ++i) {
        int p = params_[i];
        if (p == 0) {
            pen_ = Rendition{};
        } else if (p == 1) {
            pen_.Bold = true;
        } else if (p == 22) {
            pen_.Bold = false;
        } else if (p == 5 || p == 6) {
            pen_.Blink = true;
        } else if (p == 25) {
            pen_.Blink = false;
        } else if (p == 7) {
            pen_.Reverse = true;
        } else if (p == 27) {
            pen_.Reverse = false;
        } else if (p >= 30 && p <= 37) {
            pen_.Foreground = p - 30;
        } else if (p == 39) {
            pen_.Foreground = -1;
        } else if (p >= 40 && p <= 47) {
            pen_.Background = p - 40;
        } else if (p == 49) {
            pen_.Background = -1;
        } else if (p >= 90 && p <= 97) {
            pen_.Foreground = p - 90 + 8;
        } else if (p >= 100 && p <= 107) {
            pen_.Background = p - 100 + 8;
        } else if ((p == 38 || p == 48) && i + 1 < count) {
            int colour = -1;
            if (params_[i + 1] == 5 && i + 2 < count) {
                colour = ColourOf256(std::min(params_[i + 2], 255));
                // Skips the numbers just used, so that the 5 and the colour index are not read
                // again as blink or another setting; the loop's own step passes the 38 or 48.
                i += 2;
            } else if (params_[i + 1] == 2 && i + 4 < count) {
                colour = NearestColour(std::min(params_[i + 2], 255), std::min(params_[i + 3], 255),
                                       std::min(params_[i + 4], 255));
                i += 4;
            } else {
                i = count;  // a form this terminal does not know: the rest is not read
            }
            if (colour >= 0) (p == 38 ? pen_.Foreground : pen_.Background) = colour;
        }
        // Underline, faint, italic and hidden have no look on a colour text screen.
    }
}

// The PC's attribute byte: blink, background, foreground (bold as the bright half).
std::uint8_t ShellScreen::Attribute() const {
    int fg = pen_.Foreground < 0 ? 7 : pen_.Foreground;
    int bg = pen_.Background < 0 ? 0 : pen_.Background;
    // Bold and the bright colours 8 to 15 share bit 3, so bold over an already bright colour
    // changes nothing.
    if (pen_.Bold) fg |= 8;
    int fgColour = kPcColour[fg & 7], bgColour = kPcColour[bg & 7];
    if (pen_.Reverse) std::swap(fgColour, bgColour);
    // Bright stays with the foreground half even when reversed, and a bright background loses its
    // brightness because bit 7 means blink. Bold red on black is 0Ch; reversed, it becomes 48h.
    return std::uint8_t((pen_.Blink ? 0x80 : 0) | bgColour << 4 | fgColour | (fg & 8));
}

// Erased cells take the pen's background, as xterm's do.
std::uint8_t ShellScreen::BlankAttribute() const {
    // Keeps only the three background bits, dropping blink and the pen's foreground. A pen with a
    // blue background gives 17h.
    return std::uint8_t((Attribute() & 0x70) | kDefaultAttr);
}

void ShellScreen::SaveCursor() {
    // There is one slot, so a later save replaces the earlier one. The scroll region, autowrap and
    // insert mode are not part of it.
    saved_ = SavedCursor{
        row_, column_, pen_, pendingWrap_, originMode_, {graphics_[0], graphics_[1]}, shift_};
}

void ShellScreen::RestoreCursor() {
    // The slot is only read, so the same position can be restored repeatedly.
    row_ = saved_.Row;
    column_ = saved_.Column;
    pen_ = saved_.Pen;
    pendingWrap_ = saved_.PendingWrap;
    originMode_ = saved_.OriginMode;
    graphics_[0] = saved_.Graphics[0];
    graphics_[1] = saved_.Graphics[1];
    shift_ = saved_.Shift;
}

// A full-screen program draws on a screen of its own and leaves the shell's as it was.
void ShellScreen::UseAlternateScreen(bool on, bool keepCursor) {
    // Asking for the screen already shown does nothing, so a repeated request neither wipes a
    // program's drawing nor replaces the cursor kept for the shell.
    if (on == onAlternate_) return;
    if (on) {
        if (keepCursor) {
            // SaveCursor writes to saved_, so its content is set aside and put back; the position
            // a program saved itself survives the switch.
            SavedCursor outer = saved_;
            SaveCursor();
            savedForAlternate_ = saved_;
            saved_ = outer;
        }
        onAlternate_ = true;
        // The switch comes before the erasing, because EraseCells writes to the screen being
        // shown; the other way round the shell's text would be wiped.
        for (int r = 0; r < kShellRows; ++r) EraseCells(r, 0, kShellColumns - 1);
    } else {
        onAlternate_ = false;
        if (keepCursor) {
            SavedCursor outer = saved_;
            // The kept cursor is passed through saved_ because RestoreCursor reads only from
            // there; the program's own slot is put back afterwards.
            saved_ = savedForAlternate_;
            RestoreCursor();
            saved_ = outer;
        }
    }
}

void ShellScreen::SoftReset() {
    // Unlike Reset, this leaves the cells, the cursor's position, the tab stops and the choice of
    // screen as they are.
    pen_ = Rendition{};
    top_ = 0;
    bottom_ = kShellRows - 1;
    autoWrap_ = cursorShown_ = true;
    applicationCursor_ = originMode_ = insertMode_ = false;
    graphics_[0] = graphics_[1] = false;
    shift_ = 0;
    saved_ = SavedCursor{};
}

}  // namespace platform::seat
