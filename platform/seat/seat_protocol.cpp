/*
 * Builds and reads the seat's messages: screens, keys and the node's status. For a screen, the
 * sender compares a frame with its copy of what was last sent and then updates that copy with
 * CopyFrame; the receiver cuts messages out of its buffer with NextMessage and lays the rows on
 * its own copy with ApplyScreen. Both copies belong to the callers and must move in step, since a
 * message of changed rows builds on those before it.
 */
#include "platform/seat/seat_protocol.h"

#include <algorithm>
#include <cstring>

namespace platform::seat {

screen::Frame ScreenCopy::AsFrame() const {
    // The frame points at this copy's cells, so it is valid only while the copy lives and shows
    // later changes to them.
    screen::Frame frame;
    frame.Cells = Cells;
    frame.Rows = Rows;
    frame.CursorColumn = CursorColumn;
    frame.CursorRow = CursorRow;
    frame.CursorHidden = CursorHidden;
    frame.Monochrome = Monochrome;
    return frame;
}

void AppendMessage(std::string& out, Message type, std::string_view payload) {
    out += char(type);
    // The length has 16 bits: the largest payload, 8054 bytes (0x1F76), goes out as 76 1F. A
    // payload above 65535 bytes would lose its high bits here.
    out += char(payload.size() & 0xFF);
    out += char(payload.size() >> 8);
    out += payload;
}

namespace {

std::uint8_t FlagsOf(const screen::Frame& frame) {
    return std::uint8_t((frame.CursorHidden ? kCursorHidden : 0) |
                        (frame.Monochrome ? kMonochrome : 0));
}

int ClampRows(int rows) {
    return std::clamp(rows, 1, kMaxRows);
}

}  // namespace

std::string ScreenMessage(const screen::Frame& frame, const ScreenCopy* shown) {
    int rows = ClampRows(frame.Rows);
    // A new row count or monochrome state also forces every row out, because the receiver refuses
    // changed rows on a screen of another height.
    bool whole = shown == nullptr || shown->Rows != rows || shown->Monochrome != frame.Monochrome;
    std::string payload;
    payload += char(rows);
    payload += char(frame.CursorColumn);
    payload += char(frame.CursorRow);
    payload += char(FlagsOf(frame) | (whole ? kWhole : 0));
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* row = frame.Cells + r * kRowBytes;
        if (!whole && std::memcmp(row, shown->Cells + r * kRowBytes, kRowBytes) == 0) continue;
        payload += char(r);
        payload.append(reinterpret_cast<const char*>(row), kRowBytes);
    }
    bool cursorSame = shown != nullptr && shown->CursorColumn == frame.CursorColumn &&
                      shown->CursorRow == frame.CursorRow &&
                      shown->CursorHidden == frame.CursorHidden;
    // Four bytes are the header alone, so no row differed. A cursor that moved still sends those
    // four bytes.
    if (!whole && payload.size() == 4 && cursorSame) return {};
    std::string out;
    AppendMessage(out, Message::Screen, payload);
    return out;
}

void CopyFrame(const screen::Frame& frame, ScreenCopy& copy) {
    copy.Rows = ClampRows(frame.Rows);
    // Rows past the count keep old cells; they are not compared later, as a changed count makes
    // the next message whole.
    std::memcpy(copy.Cells, frame.Cells, std::size_t(copy.Rows) * kRowBytes);
    copy.CursorColumn = frame.CursorColumn;
    copy.CursorRow = frame.CursorRow;
    copy.CursorHidden = frame.CursorHidden;
    copy.Monochrome = frame.Monochrome;
    copy.Whole = true;
}

// The caller keeps pos within the buffer, as the subtraction is unsigned. Pos, type and payload
// change only on Ok, and payload is a view into the buffer, to be used before the buffer is
// altered.
Parse NextMessage(std::string_view buffer, std::size_t& pos, Message& type,
                  std::string_view& payload) {
    if (buffer.size() - pos < kHeaderBytes) return Parse::NeedMore;
    std::size_t length = std::uint8_t(buffer[pos + 1]) | std::size_t(std::uint8_t(buffer[pos + 2]))
                                                             << 8;
    // Tested before waiting for the payload, so an impossible length ends at once instead of
    // asking for more.
    if (length > kMaxPayload) return Parse::Bad;
    if (buffer.size() - pos - kHeaderBytes < length) return Parse::NeedMore;
    type = Message(std::uint8_t(buffer[pos]));
    payload = buffer.substr(pos + kHeaderBytes, length);
    pos += kHeaderBytes + length;
    return Parse::Ok;
}

bool ApplyScreen(std::string_view payload, ScreenCopy& copy) {
    if (payload.size() < 4) return false;
    int rows = std::uint8_t(payload[0]);
    std::uint8_t flags = std::uint8_t(payload[3]);
    if (rows < 1 || rows > kMaxRows) return false;
    // Rows that changed only make sense on top of a whole screen of the same shape.
    if (!(flags & kWhole) && (!copy.Whole || copy.Rows != rows)) return false;
    copy.Rows = rows;
    // Cursor positions count from 1: on 25 rows, a row of 0 becomes 1 and 200 becomes 25.
    copy.CursorColumn = std::clamp(int(std::uint8_t(payload[1])), 1, kColumns);
    copy.CursorRow = std::clamp(int(std::uint8_t(payload[2])), 1, rows);
    copy.CursorHidden = flags & kCursorHidden;
    copy.Monochrome = flags & kMonochrome;
    if (flags & kWhole) copy.Whole = true;
    // Each entry takes 161 bytes, so row numbers stand at offsets 4, 165, 326 and so on.
    for (std::size_t at = 4; at < payload.size(); at += 1 + kRowBytes) {
        if (payload.size() - at < 1 + kRowBytes) return false;
        int row = std::uint8_t(payload[at]);
        if (row >= rows) return false;
        std::memcpy(copy.Cells + row * kRowBytes, payload.data() + at + 1, kRowBytes);
    }
    return true;
}

std::string KeyPayload(const keyboard::Key& key) {
    return std::string{char(key.Scan), char(key.Ascii), char(key.Shift)};
}

namespace {

// Low byte first: 300 in two bytes is 2C 01.
void PutNumber(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// The caller checks that enough bytes are there; they are then removed from the view, so
// successive calls read successive fields.
std::uint64_t TakeNumber(std::string_view& in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(std::uint8_t(in[std::size_t(i)])) << (8 * i);
    in.remove_prefix(std::size_t(bytes));
    return value;
}

void PutText(std::string& out, std::string_view text) {
    // The cut also keeps the length within its single byte.
    text = text.substr(0, kMaxStatusText);
    out += char(text.size());
    out += text;
}

// A text longer than a status may carry is no status: the writer cuts every text to that.
bool TakeText(std::string_view& in, std::string& text) {
    // The empty test comes first, or size() - 1 would wrap round.
    if (in.empty() || in.size() - 1 < std::uint8_t(in[0])) return false;
    if (std::uint8_t(in[0]) > kMaxStatusText) return false;
    const std::size_t length = std::uint8_t(in[0]);
    text = std::string(in.substr(1, length));
    in.remove_prefix(1 + length);
    return true;
}

constexpr std::size_t kStatusNumberBytes = 2 + 8 + 2 + 1;

}  // namespace

std::string StatusMessage(const NodeStatus& status) {
    std::string payload;
    PutNumber(payload, std::uint64_t(status.Node), 2);
    PutNumber(payload, std::uint64_t(status.Since), 8);
    // Passing through 16 bits keeps the sign: -32768, no time limit, travels as 00 80 and
    // ParseStatus widens it back.
    PutNumber(payload, std::uint64_t(std::uint16_t(std::int16_t(status.MinutesLeft))), 2);
    PutNumber(payload, std::uint64_t(std::clamp(status.OtherSeats, 0, 255)), 1);
    PutText(payload, status.Who);
    PutText(payload, status.Doing);
    std::string out;
    AppendMessage(out, Message::Status, payload);
    return out;
}

// Fields must be taken in the order StatusMessage puts them. On false, the status may already be
// partly overwritten.
bool ParseStatus(std::string_view payload, NodeStatus& status) {
    if (payload.size() < kStatusNumberBytes) return false;
    status.Node = int(TakeNumber(payload, 2));
    status.Since = std::int64_t(TakeNumber(payload, 8));
    status.MinutesLeft = std::int16_t(std::uint16_t(TakeNumber(payload, 2)));
    status.OtherSeats = int(TakeNumber(payload, 1));
    return TakeText(payload, status.Who) && TakeText(payload, status.Doing);
}

}  // namespace platform::seat
