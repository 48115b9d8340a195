// What a headless machine and a sysop's seat say to each other on the seat's socket: framed
// messages, a type byte and a 16-bit little-endian length before each payload. The machine
// sends the screen (whole, or the rows that changed), who holds the keyboard and the bell;
// the seat sends keys as BIOS scan/ASCII pairs with their Shift state, and asks for the
// keyboard. While the sysop's shell runs, the screen sent is the shell's, and the seat sends
// what is typed as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keyboard/keyboard.h"
#include "platform/screen/frame.h"

namespace platform::seat {

constexpr std::uint8_t kProtocolVersion = 2;
constexpr int kColumns = 80;
constexpr int kMaxRows = 50;
constexpr std::size_t kRowBytes = kColumns * 2;
constexpr std::size_t kHeaderBytes = 3;  // type, length low, length high
// The largest payload either side sends: a whole screen of 50 rows with their numbers.
constexpr std::size_t kMaxPayload = 4 + kMaxRows * (1 + kRowBytes);

enum class Message : std::uint8_t {
    // machine to seat
    Hello = 'H',     // version
    Refused = 'X',   // why, as text; the machine closes the socket after it
    Screen = 'S',    // rows, cursor column, cursor row, flags, then (row number, 160 bytes)...
    Keyboard = 'K',  // 1: this seat holds the keyboard, 0: another does
    Bell = 'B',
    Status = 'I',       // the node's status, right after Hello: see NodeStatus
    ShellBegins = 'P',  // the sysop's shell runs: the screens that follow are its own
    ShellEnds = 'E',    // the shell has ended: the door's screen follows
    Notice = 'N',       // a word for the sysop, as text (why the shell has no terminal)
    // seat to machine
    Key = 'k',    // scan, ASCII, Shift
    Take = 't',   // this seat takes the keyboard
    Typed = 'r',  // bytes as the terminal sent them, for the shell
};

// Screen flags.
constexpr std::uint8_t kCursorHidden = 0x01, kMonochrome = 0x02, kWhole = 0x04;

// A copy of the machine's screen as a seat keeps it.
struct ScreenCopy {
    std::uint8_t Cells[kMaxRows * kRowBytes] = {};
    int Rows = 25;
    int CursorColumn = 1, CursorRow = 1;
    bool CursorHidden = false;
    bool Monochrome = false;
    bool Whole = false;  // a whole screen has arrived
    screen::Frame AsFrame() const;
};

void AppendMessage(std::string& out, Message type, std::string_view payload);
// The screen as a message: the rows that differ from Shown, or all of them when Shown is null.
// Empty when nothing differs (cursor included).
std::string ScreenMessage(const screen::Frame& frame, const ScreenCopy* shown);
// Copies a frame into a screen copy (what the machine last sent).
void CopyFrame(const screen::Frame& frame, ScreenCopy& copy);

// The next whole message in Buffer from Pos on: Ok (Pos moves past it), NeedMore, or Bad (a
// length beyond kMaxPayload: the peer is not speaking this protocol).
enum class Parse { Ok, NeedMore, Bad };
Parse NextMessage(std::string_view buffer, std::size_t& pos, Message& type,
                  std::string_view& payload);

// Applies a screen message to a copy; false when it is malformed (the copy is left as far as
// it got).
bool ApplyScreen(std::string_view payload, ScreenCopy& copy);

std::string KeyPayload(const keyboard::Key& key);

// What a node says of itself to the seat that attaches, and so to the list of the nodes: the
// node, since when its program runs (seconds since 1970), the minutes its caller has left,
// the seats attached besides this one, and who is on it and what they are doing, as the
// program's text (CP437). The payload: node (16 bits), since (64 bits), minutes (16 bits,
// signed), seats (8 bits), then who and doing, each a length byte and its bytes; numbers
// little-endian.
constexpr int kNoMinutesLeft = -32768;      // no time limit
constexpr std::size_t kMaxStatusText = 80;  // of who and of doing; longer is cut
struct NodeStatus {
    int Node = 0;
    std::int64_t Since = 0;
    int MinutesLeft = kNoMinutesLeft;
    int OtherSeats = 0;
    std::string Who, Doing;
};
std::string StatusMessage(const NodeStatus& status);
// False when the payload is not a status (too short, a text longer than it holds or than
// kMaxStatusText).
bool ParseStatus(std::string_view payload, NodeStatus& status);

}  // namespace platform::seat
