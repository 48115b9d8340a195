#include "platform/keyboard/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/keyboard/key_decoder.h"
#include "platform/machine_internal.h"

namespace platform::keyboard {
namespace {

using memory::ReadByte;
using memory::ReadWord;
using memory::WriteByte;
using memory::WriteWord;

// A lone ESC is the Esc key when nothing follows it for this long (real time, whatever the
// machine's clock does: it is about how fast a terminal sends the rest of a sequence).
constexpr auto kLoneEscWait = std::chrono::milliseconds(50);
// Terminal bytes held here while the ring is full or a sequence is incomplete; beyond this
// the rest waits in the terminal's own buffer.
constexpr std::size_t kMaxHeldBytes = 256;
constexpr std::size_t kReadChunk = 128;
// A terminal with nothing to read is asked again after this long, not at every safe point:
// asking costs a system call, and a program that makes many safe points (a byte's many
// calls to a serial service) would spend its time there. A wait that saw input, or a read
// that brought some, has it read at the next safe point.
constexpr auto kIdleReadInterval = std::chrono::microseconds(150);
// Shift states parallel to the ring's slots (more than the BIOS's 16, should a program move
// the buffer).
constexpr std::size_t kShiftSlots = 128;
constexpr std::uint8_t kShiftBits = kRightShift | kLeftShift | kCtrl | kAlt;

struct KeyboardState {
    bool Reading = false;
    int Fd = -1;
    int SourceId = -1;
    std::string Held;
    std::chrono::steady_clock::time_point LastByteAt;
    std::chrono::steady_clock::time_point LastLook;  // when the terminal was last asked
    bool ReadAgain = true;                           // input may be there: ask at once
    bool News = false;
    bool SayWhenUnread = false;
    LineCheck CallerLineOpen = nullptr;
    bool AskedWhileEmpty = false;
    std::uint8_t SlotShift[kShiftSlots] = {};
};
KeyboardState Keyboard;

// --- the BIOS ring at 0040:001E: head and tail are offsets in segment 0040h ---

struct Ring {
    std::uint16_t Start, End, Head, Tail;
};

Ring ReadRing() {
    Ring r{ReadWord(bda::kSegment, bda::kKeyboardStartPtr),
           ReadWord(bda::kSegment, bda::kKeyboardEndPtr),
           ReadWord(bda::kSegment, bda::kKeyboardHead),
           ReadWord(bda::kSegment, bda::kKeyboardTail)};
    if (r.Start == 0 || r.End <= r.Start + 2 || (r.End - r.Start) % 2 != 0) {
        r.Start = bda::kKeyboardBuffer;
        r.End = bda::kKeyboardBufferEnd;
    }
    auto inside = [&](std::uint16_t p) {
        return p >= r.Start && p < r.End && (p - r.Start) % 2 == 0;
    };
    // A head or tail that points outside the ring empties it rather than reading anywhere.
    if (!inside(r.Head) || !inside(r.Tail)) {
        r.Head = r.Tail = r.Start;
        WriteWord(bda::kSegment, bda::kKeyboardHead, r.Head);
        WriteWord(bda::kSegment, bda::kKeyboardTail, r.Tail);
    }
    return r;
}

std::uint16_t Next(const Ring& r, std::uint16_t p) {
    p = std::uint16_t(p + 2);
    return p >= r.End ? r.Start : p;
}

std::size_t Slot(const Ring& r, std::uint16_t p) {
    return ((p - r.Start) / 2) % kShiftSlots;
}

bool RingEmpty() {
    Ring r = ReadRing();
    return r.Head == r.Tail;
}

std::uint16_t PeekWord() {
    Ring r = ReadRing();
    return ReadWord(bda::kSegment, r.Head);
}

// Takes the key at the head; its Shift state becomes the flag byte's.
std::uint16_t TakeWord() {
    Ring r = ReadRing();
    std::uint16_t word = ReadWord(bda::kSegment, r.Head);
    events::NoteProgress();
    std::size_t slot = Slot(r, r.Head);
    std::uint8_t shift = Keyboard.SlotShift[slot];
    Keyboard.SlotShift[slot] = 0;
    WriteWord(bda::kSegment, bda::kKeyboardHead, Next(r, r.Head));
    std::uint8_t flags = ReadByte(bda::kSegment, bda::kShiftFlags);
    WriteByte(bda::kSegment, bda::kShiftFlags,
              std::uint8_t((flags & ~kShiftBits) | (shift & kShiftBits)));
    return word;
}

// --- decoding what the terminal sent ---

// Decodes held bytes into the ring. Force: an incomplete sequence is given up, its first
// byte taken as a key of its own (a lone ESC becomes Esc). Stops while the ring is full.
void DecodeHeld(bool force) {
    std::size_t done = 0;
    while (done < Keyboard.Held.size()) {
        std::string_view rest(Keyboard.Held.data() + done, Keyboard.Held.size() - done);
        Key key;
        std::size_t consumed = 1;
        Decoded result = DecodeNext(rest, key, consumed);
        if (result == Decoded::Incomplete) {
            if (!force) break;
            key = KeyForByte(std::uint8_t(rest[0]));
            consumed = 1;
            result = Decoded::Key;
        }
        if (result == Decoded::Key) {
            if (!PushKey(key)) break;
            Keyboard.News = true;
        }
        done += consumed;
    }
    Keyboard.Held.erase(0, done);
}

void StopReading() {
    Keyboard.Reading = false;
    if (Keyboard.SourceId >= 0) events::SetSourceFd(Keyboard.SourceId, -1);
}

// Non-blocking: only reads what poll() says is there. End of file or an error (the
// terminal hung up) ends reading for good: no stream of empty keys.
void ReadTerminal() {
    if (!Keyboard.Reading || Keyboard.Held.size() >= kMaxHeldBytes) return;
    auto now = std::chrono::steady_clock::now();
    if (!Keyboard.ReadAgain && now - Keyboard.LastLook < kIdleReadInterval) return;
    Keyboard.LastLook = now;
    Keyboard.ReadAgain = false;
    pollfd p{Keyboard.Fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (p.revents & POLLNVAL) {
        StopReading();
        return;
    }
    char buffer[kReadChunk];
    std::size_t room = std::min(sizeof buffer, kMaxHeldBytes - Keyboard.Held.size());
    ssize_t n = read(Keyboard.Fd, buffer, room);
    if (n > 0) {
        Keyboard.Held.append(buffer, std::size_t(n));
        Keyboard.LastByteAt = now;
        Keyboard.ReadAgain = true;  // more may be coming
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        StopReading();
    }
}

// Asked at the program's first key: a run with a caller has its keys from the line.
void SayKeysCannotCome() {
    Keyboard.SayWhenUnread = false;
    if (Keyboard.CallerLineOpen != nullptr && Keyboard.CallerLineOpen()) return;
    std::fputs(
        "Local keyboard: standard input is not a terminal, so no key can be typed here, and no "
        "caller's line is open; the program waits for keys that cannot come (run it on a "
        "terminal, or give it a caller with GANTRY_COMn).\n",
        stderr);
    std::fflush(stderr);
}

void PollSource(void*) {
    Poll();
}
bool SourceHasNews(void*) {
    bool news = Keyboard.News;
    Keyboard.News = false;
    return news;
}

// A wait that saw input has it read at once; one that saw none counts as a look.
void SourceWaitEnded(void*, bool readable) {
    if (readable) {
        Keyboard.ReadAgain = true;
    } else {
        Keyboard.LastLook = std::chrono::steady_clock::now();  // the wait looked just now
    }
}

// Bytes of a sequence that is not yet whole are decoded alone once they have waited long
// enough: an idle machine wakes for that.
void SourceNeeds(void*, events::WaitNeeds& needs) {
    if (Keyboard.Held.empty()) return;
    auto due = Keyboard.LastByteAt + kLoneEscWait;
    needs.WakeAtMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
}

}  // namespace

void Start(bool readTerminal, bool sayWhenUnreadable, LineCheck callerLineOpen) {
    Stop();
    Keyboard = KeyboardState{};
    WriteWord(bda::kSegment, bda::kKeyboardStartPtr, bda::kKeyboardBuffer);
    WriteWord(bda::kSegment, bda::kKeyboardEndPtr, bda::kKeyboardBufferEnd);
    WriteWord(bda::kSegment, bda::kKeyboardHead, bda::kKeyboardBuffer);
    WriteWord(bda::kSegment, bda::kKeyboardTail, bda::kKeyboardBuffer);
    WriteByte(bda::kSegment, bda::kShiftFlags, 0);
    Keyboard.Reading = readTerminal && isatty(STDIN_FILENO);
    Keyboard.Fd = Keyboard.Reading ? STDIN_FILENO : -1;
    Keyboard.SayWhenUnread = sayWhenUnreadable && !Keyboard.Reading;
    Keyboard.CallerLineOpen = callerLineOpen;
    events::Source source;
    source.Poll = PollSource;
    source.HasNews = SourceHasNews;
    source.Needs = SourceNeeds;
    source.WaitEnded = SourceWaitEnded;
    source.Fd = Keyboard.Fd;
    Keyboard.SourceId = events::AddSource(source);
}

void Stop() {
    if (Keyboard.SourceId >= 0) events::RemoveSource(Keyboard.SourceId);
    Keyboard.SourceId = -1;
    Keyboard.Reading = false;
    Keyboard.Held.clear();
}

bool PushKey(const Key& key) {
    Ring r = ReadRing();
    std::uint16_t next = Next(r, r.Tail);
    if (next == r.Head) return false;  // full: one slot stays free, as in the BIOS
    WriteWord(bda::kSegment, r.Tail, std::uint16_t(key.Scan << 8 | key.Ascii));
    Keyboard.SlotShift[Slot(r, r.Tail)] = key.Shift;
    WriteWord(bda::kSegment, bda::kKeyboardTail, next);
    Keyboard.AskedWhileEmpty = false;
    return true;
}

bool ProgramAwaitsKey() {
    return Keyboard.AskedWhileEmpty && RingEmpty();
}

void FeedBytes(std::string_view bytes) {
    Keyboard.Held.append(bytes);
    Keyboard.LastByteAt = std::chrono::steady_clock::now();
    DecodeHeld(false);
}

void FlushPending() {
    DecodeHeld(true);
}

bool DecodeSequence(std::string_view bytes, Key& key) {
    if (bytes.empty()) return false;
    std::size_t consumed = 0;
    return DecodeNext(bytes, key, consumed) == Decoded::Key && consumed == bytes.size();
}

void Poll() {
    ReadTerminal();
    if (Keyboard.Held.empty()) return;
    DecodeHeld(false);
    if (!Keyboard.Held.empty() &&
        std::chrono::steady_clock::now() - Keyboard.LastByteAt >= kLoneEscWait)
        DecodeHeld(true);
}

void Int16(cpu::Registers& r) {
    if (Keyboard.SayWhenUnread) [[unlikely]]
        SayKeysCannotCome();
    switch (r.ah) {
        case 0x00:
        case 0x10: {
            // Waiting needs the keyboard's interrupt: enabled for the wait, as the BIOS does.
            bool wasEnabled = cpu::InterruptsEnabled();
            cpu::EnableInterrupts();
            while (RingEmpty()) {
                events::SafePoint();
                if (RingEmpty()) {
                    Keyboard.AskedWhileEmpty = true;
                    events::Yield();
                    EndIfHostEndedTheCall();
                }
            }
            cpu::RestoreInterrupts(wasEnabled);
            r.ax = TakeWord();
            break;
        }
        case 0x01:
        case 0x11:
            events::KeyPoll(!RingEmpty());
            if (RingEmpty()) {
                Keyboard.AskedWhileEmpty = true;
                r.flags |= cpu::kZeroFlag;
            } else {
                r.ax = PeekWord();
                r.flags &= std::uint16_t(~cpu::kZeroFlag);
            }
            break;
        case 0x02:
        case 0x12:
            r.al = ReadByte(bda::kSegment, bda::kShiftFlags);
            if (r.ah == 0x12) r.ah = 0;
            break;
        case 0x05:  // store a key as if typed
            r.al = PushKey(Key{r.ch, r.cl, 0}) ? 0 : 1;
            break;
        default:
            break;
    }
}

}  // namespace platform::keyboard
