// The local keyboard: terminal sequences to BIOS keys, the BIOS ring and INT 16h.
#include "platform/keyboard/keyboard.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/core/memory.h"
#include "platform/keyboard/key_decoder.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace kb = platform::keyboard;
namespace cpu = platform::cpu;
namespace mem = platform::memory;
namespace bda = platform::bda;

// Short names for the shift masks, so that each row of the decode table stays narrow. They combine
// with | where a sequence carries two modifiers, as in S | C for Ctrl+Shift+Home.
constexpr std::uint8_t S = kb::kLeftShift, C = kb::kCtrl, A = kb::kAlt;
// COM1's modem status register: the port's base 0x3F8 plus 6. Reading it counts as a program
// touching the port.
constexpr std::uint16_t kCom1ModemStatus = 0x3FE;

// One terminal sequence and the key it must decode to. A scan of 0 marks a character with no key
// of its own, such as é; an ascii of 0 marks a key with no character, such as an arrow. The bytes
// end at the first NUL, so a case cannot contain one.
struct DecodeCase {
    const char* bytes;
    std::uint8_t scan, ascii, shift;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the same namespace as DecodeCase. Spelling out the escape byte makes a failing case readable:
// "\x1b[A" prints as "ESC[A" and does not move the cursor of the terminal showing the result.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << '"';
    for (const char* p = c.bytes; *p; ++p) {
        if (*p == 0x1B)
            *os << "ESC";
        else
            *os << *p;
    }
    *os << '"';
}

class KeyDecoderTest : public testing::TestWithParam<DecodeCase> {};

// The decode is asserted, not merely expected, because the three comparisons mean nothing if no
// key came out.
TEST_P(KeyDecoderTest, GivesBiosScanAsciiAndShift) {
    const DecodeCase& c = GetParam();
    kb::Key key;
    ASSERT_TRUE(kb::DecodeSequence(c.bytes, key));
    EXPECT_EQ(key.Scan, c.scan);
    EXPECT_EQ(key.Ascii, c.ascii);
    EXPECT_EQ(key.Shift, c.shift);
}

// Some Alt cases split their string after "\x1b" because a hex escape takes in every hex digit
// that follows: "\x1ba" would be one oversized character, not ESC and 'a'. In the xterm forms the
// modifier number is one more than a bit mask of Shift 1, Alt 2 and Ctrl 4, so the 6 in
// "\x1b[1;6H" is 5 + 1, Ctrl with Shift. In "\x1b[34^" the number 34 already means Shift+F10 and
// the ^ adds Ctrl, hence C | S.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTest,
    testing::Values(
        // plain characters with their key's scan code
        DecodeCase{"a", 0x1E, 'a', 0}, DecodeCase{"A", 0x1E, 'A', S}, DecodeCase{"q", 0x10, 'q', 0},
        DecodeCase{"z", 0x2C, 'z', 0}, DecodeCase{"1", 0x02, '1', 0}, DecodeCase{"0", 0x0B, '0', 0},
        DecodeCase{"!", 0x02, '!', S}, DecodeCase{" ", 0x39, ' ', 0}, DecodeCase{"/", 0x35, '/', 0},
        DecodeCase{"\r", 0x1C, 0x0D, 0}, DecodeCase{"\t", 0x0F, 0x09, 0},
        DecodeCase{"\b", 0x0E, 0x08, 0}, DecodeCase{"\x7f", 0x0E, 0x08, 0},  // DEL is Backspace
        DecodeCase{"\x03", 0x2E, 0x03, C},                                   // Ctrl+C
        DecodeCase{"\xc3\xa9", 0x00, 0x82, 0},                               // é as CP437
        DecodeCase{"\xe2\x96\x88", 0x00, 0xDB, 0},                           // █
        // cursor keys, CSI and SS3
        DecodeCase{"\x1b[A", 0x48, 0, 0}, DecodeCase{"\x1b[B", 0x50, 0, 0},
        DecodeCase{"\x1b[C", 0x4D, 0, 0}, DecodeCase{"\x1b[D", 0x4B, 0, 0},
        DecodeCase{"\x1bOA", 0x48, 0, 0}, DecodeCase{"\x1bOD", 0x4B, 0, 0},
        DecodeCase{"\x1b[H", 0x47, 0, 0}, DecodeCase{"\x1b[F", 0x4F, 0, 0},
        DecodeCase{"\x1bOH", 0x47, 0, 0}, DecodeCase{"\x1bOF", 0x4F, 0, 0},
        DecodeCase{"\x1b[1~", 0x47, 0, 0}, DecodeCase{"\x1b[2~", 0x52, 0, 0},
        DecodeCase{"\x1b[3~", 0x53, 0, 0}, DecodeCase{"\x1b[4~", 0x4F, 0, 0},
        DecodeCase{"\x1b[5~", 0x49, 0, 0}, DecodeCase{"\x1b[6~", 0x51, 0, 0},
        DecodeCase{"\x1b[7~", 0x47, 0, 0}, DecodeCase{"\x1b[8~", 0x4F, 0, 0},
        // function keys in their several forms
        DecodeCase{"\x1bOP", 0x3B, 0, 0}, DecodeCase{"\x1bOS", 0x3E, 0, 0},
        DecodeCase{"\x1b[11~", 0x3B, 0, 0}, DecodeCase{"\x1b[15~", 0x3F, 0, 0},
        DecodeCase{"\x1b[17~", 0x40, 0, 0}, DecodeCase{"\x1b[21~", 0x44, 0, 0},
        DecodeCase{"\x1b[23~", 0x85, 0, 0}, DecodeCase{"\x1b[24~", 0x86, 0, 0},
        DecodeCase{"\x1b[12~", 0x3C, 0, 0}, DecodeCase{"\x1b[13~", 0x3D, 0, 0},
        DecodeCase{"\x1b[14~", 0x3E, 0, 0}, DecodeCase{"\x1b[18~", 0x41, 0, 0},
        DecodeCase{"\x1b[19~", 0x42, 0, 0}, DecodeCase{"\x1b[20~", 0x43, 0, 0},
        DecodeCase{"\x1b[[A", 0x3B, 0, 0}, DecodeCase{"\x1b[[E", 0x3F, 0, 0},
        // xterm modifiers: 2 Shift, 3 Alt, 5 Ctrl
        DecodeCase{"\x1b[1;2A", 0x48, 0, S}, DecodeCase{"\x1b[2;2~", 0x52, 0, S},
        DecodeCase{"\x1b[3;2~", 0x53, 0, S}, DecodeCase{"\x1b[1;2P", 0x54, 0, S},
        DecodeCase{"\x1b[1;2S", 0x57, 0, S}, DecodeCase{"\x1b[15;2~", 0x58, 0, S},
        DecodeCase{"\x1b[21;2~", 0x5D, 0, S}, DecodeCase{"\x1b[1;5P", 0x5E, 0, C},
        DecodeCase{"\x1b[21;5~", 0x67, 0, C}, DecodeCase{"\x1b[1;3P", 0x68, 0, A},
        DecodeCase{"\x1b[21;3~", 0x71, 0, A}, DecodeCase{"\x1b[23;2~", 0x87, 0, S},
        DecodeCase{"\x1b[24;2~", 0x88, 0, S}, DecodeCase{"\x1b[1;5D", 0x73, 0, C},
        DecodeCase{"\x1b[1;5C", 0x74, 0, C}, DecodeCase{"\x1b[1;6H", 0x77, 0, S | C},
        DecodeCase{"\x1bO2P", 0x54, 0, S}, DecodeCase{"\x1b[25~", 0x56, 0, S},
        DecodeCase{"\x1b[2$", 0x52, 0, S},  // rxvt's Shift+Ins
        // rxvt's Shift+F3..F10 have numbers of their own; $ ^ @ are Shift, Ctrl, Ctrl+Shift
        DecodeCase{"\x1b[26~", 0x57, 0, S}, DecodeCase{"\x1b[28~", 0x58, 0, S},
        DecodeCase{"\x1b[29~", 0x59, 0, S}, DecodeCase{"\x1b[31~", 0x5A, 0, S},
        DecodeCase{"\x1b[32~", 0x5B, 0, S}, DecodeCase{"\x1b[33~", 0x5C, 0, S},
        DecodeCase{"\x1b[34~", 0x5D, 0, S}, DecodeCase{"\x1b[5^", 0x84, 0, C},
        DecodeCase{"\x1b[3@", 0x93, 0, C | S}, DecodeCase{"\x1b[11^", 0x5E, 0, C},
        DecodeCase{"\x1b[34^", 0x67, 0, C | S}, DecodeCase{"\x1b[Z", 0x0F, 0, S},  // Shift+Tab
        // Alt+key as ESC and the key
        DecodeCase{"\x1bq", 0x10, 0, A}, DecodeCase{"\x1bw", 0x11, 0, A},
        DecodeCase{"\x1b"
                   "a",
                   0x1E, 0, A},
        DecodeCase{"\x1bz", 0x2C, 0, A}, DecodeCase{"\x1bh", 0x23, 0, A},
        DecodeCase{"\x1bJ", 0x24, 0, A | S},
        DecodeCase{"\x1b"
                   "1",
                   0x78, 0, A},
        DecodeCase{"\x1b"
                   "0",
                   0x81, 0, A}));

// DecodeSequence must be given exactly one whole key. "ab" fails because it is two, "\x1b["
// because its final byte is still to come, and "\x1b[1;2X" because no key ends in X, although its
// numbers are well formed.
TEST(KeyDecoder, UnknownOrPartialSequencesAreNoKey) {
    // The numbers between the VT220 key groups, and those past them, are no key.
    const char* cases[] = {"\x1b[99~", "\x1b[0~",  "\x1b[9~",  "\x1b[10~",  "\x1b[16~", "\x1b[22~",
                           "\x1b[27~", "\x1b[30~", "\x1b[35~", "\x1b[1;2X", "\x1bOx",   "\x1b[",
                           "\x1b",     "ab",       "\x1b[[Z",  ""};
    for (const char* bytes : cases) {
        // Wrapped in a std::string so that the trace shows the escaped text alone; for a bare char
        // pointer GoogleTest prints the address too.
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        kb::Key key;
        EXPECT_FALSE(kb::DecodeSequence(bytes, key));
    }
}

// A sequence that reaches the longest the decoder waits for without its final byte is no
// key, whatever comes next; the bytes after it are read on their own.
TEST(KeyDecoder, SequencesAsLongAsTheLongestAreDroppedWhole) {
    for (const std::string prefix : {"\x1b[", "\x1bO"}) {
        // The prefix is two bytes, so kMaxSequence - 2 digits bring the whole to exactly
        // kMaxSequence with no final byte in it.
        const std::string sequence = prefix + std::string(kb::kMaxSequence - 2, '2');
        // The second input adds a P, which would end a function key as it does in "\x1bO2P". Here
        // it comes one byte too late: consumed must still be kMaxSequence, leaving the P to be
        // read as a plain letter.
        for (const std::string& bytes : {sequence, sequence + "P"}) {
            SCOPED_TRACE(testing::PrintToString(bytes));
            kb::Key key;
            std::size_t consumed = 0;
            EXPECT_EQ(kb::DecodeNext(bytes, key, consumed), kb::Decoded::NoKey);
            EXPECT_EQ(consumed, kb::kMaxSequence);
        }
    }
}

// The helpers go through INT 16h and the BIOS data area, as a DOS program would, so the tests
// cover the interrupt handler as well as the ring behind it.
class KeyboardTest : public testsupport::MachineTest {
  protected:
    // Function 00h takes the next key and gives its scan code in the high byte and its ASCII in
    // the low one: 'a' is 0x1E61. It waits while the ring is empty, so a test that expects no key
    // must ask Empty instead or it will hang.
    static std::uint16_t Read() {
        cpu::Registers r;
        r.ah = 0x00;
        cpu::Intr(0x16, r);
        return r.ax;
    }
    // Function 01h looks at the next key without taking it. The answer is in the zero flag, set
    // when there is no key; ax is worth reading only when this returns true.
    static bool Peek(std::uint16_t& ax) {
        cpu::Registers r;
        r.ah = 0x01;
        cpu::Intr(0x16, r);
        ax = r.ax;
        return (r.flags & cpu::kZeroFlag) == 0;
    }
    static bool Empty() {
        std::uint16_t ax;
        return !Peek(ax);
    }
    // Read straight from memory, where programs look for it too. The tests mask it with 0x03, the
    // two Shift bits.
    static std::uint8_t Flags() { return mem::ReadByte(bda::kSegment, bda::kShiftFlags); }
    // Polls (each peek is a safe point) until a key is in the ring; false after two seconds,
    // far longer than any terminal key takes to arrive.
    static bool WaitForKey() {
        // A steady clock, so that setting the host's time during the wait neither shortens nor
        // prolongs it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Empty()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
};

TEST_F(KeyboardTest, FedBytesBecomeKeysInOrder) {
    // Five keys in one feed: a, Up, b, F10 and Enter. Nothing but their own shape separates the
    // sequences from the letters around them.
    kb::FeedBytes("a\x1b[Ab\x1b[21~\r");
    const std::uint16_t want[] = {0x1E61, 0x4800, 0x3062, 0x4400, 0x1C0D};
    for (std::uint16_t w : want) EXPECT_EQ(Read(), w);
    EXPECT_TRUE(Empty());
}

TEST_F(KeyboardTest, UnknownSequenceIsDroppedAndWhatFollowsArrives) {
    // The sequence is well formed but names no key. It has to be dropped through its final X, or
    // the leftover bytes would arrive as typed characters ahead of the k (scan 0x25, ASCII 0x6B).
    kb::FeedBytes("\x1b[1;9Xk");
    EXPECT_EQ(Read(), 0x256B);
    EXPECT_TRUE(Empty());
}

// Shift+Ins and plain Ins both read as 0x5200, so a program tells them apart by the shift flags
// after taking the key. The flags must therefore belong to the key last taken, not to the one last
// fed: here they go on for Ins, off for i and on again for Del.
TEST_F(KeyboardTest, ShiftStateIsSetWhenThatKeyIsTaken) {
    kb::FeedBytes("\x1b[2;2~");  // Shift+Ins
    kb::FeedBytes("i");
    kb::FeedBytes("\x1b[3;2~");    // Shift+Del
    EXPECT_EQ(Flags() & 0x03, 0);  // nothing taken yet
    EXPECT_EQ(Read(), 0x5200);
    EXPECT_EQ(Flags() & 0x03, kb::kLeftShift);
    EXPECT_EQ(Read(), 0x1769);
    EXPECT_EQ(Flags() & 0x03, 0);
    cpu::Registers flags;
    // Function 02h returns the shift flags in AL; it must agree with the byte in memory.
    flags.ah = 0x02;
    std::uint16_t ax;
    ASSERT_TRUE(Peek(ax));
    EXPECT_EQ(Flags() & 0x03, 0);  // a peek does not take the key
    EXPECT_EQ(Read(), 0x5300);
    cpu::Intr(0x16, flags);
    EXPECT_EQ(flags.al & 0x03, kb::kLeftShift);
}

// The BIOS buffer has sixteen two-byte slots from 0x1E up to 0x3E. Head equal to tail means empty,
// so one slot stays unused and fifteen keys fill it: the tail then stands at 0x1E + 15 * 2 = 0x3C.
TEST_F(KeyboardTest, RingHoldsFifteenKeysLikeTheBios) {
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(kb::PushKey({0x1E, std::uint8_t('a' + i), 0}));
    EXPECT_FALSE(kb::PushKey({0x30, 'x', 0}));
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kKeyboardHead), 0x1E);
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kKeyboardTail), 0x3C);
    EXPECT_EQ(Read() & 0xFF, 'a');
    // Taking 'a' moved the head to 0x20 and freed a slot. The y goes in at 0x3C, and the tail,
    // which would become 0x3E, returns to 0x1E.
    EXPECT_TRUE(kb::PushKey({0x30, 'y', 0}));  // wraps to the start of the buffer
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kKeyboardTail), 0x1E);
    for (int i = 1; i < 15; ++i) EXPECT_EQ(Read() & 0xFF, 'a' + i);
    EXPECT_EQ(Read() & 0xFF, 'y');
    EXPECT_TRUE(Empty());
}

TEST_F(KeyboardTest, TerminalBytesWaitWhileRingIsFull) {
    // Twenty letters and Up make 21 keys, six more than the ring holds. The rest must wait as
    // bytes and keep their order, with the arrow's sequence unbroken.
    kb::FeedBytes("abcdefghijklmnopqrst\x1b[A");
    std::string got;
    for (int i = 0; i < 15; ++i) got += char(Read() & 0xFF);
    kb::Poll();
    while (!Empty()) {
        std::uint16_t key = Read();
        // A key without ASCII, here Up, is written as ^ so that the whole order can be compared as
        // one string.
        got += (key & 0xFF) ? char(key & 0xFF) : '^';
    }
    EXPECT_EQ(got, "abcdefghijklmnopqrst^");
}

TEST_F(KeyboardTest, BadHeadOrTailEmptiesRingInsteadOfReadingElsewhere) {
    kb::PushKey({0x1E, 'a', 0});
    // Programs may write these words themselves, and 0x0101 lies outside the buffer. The ring must
    // start afresh, so the b pushed next is the first key read and the a is gone.
    mem::WriteWord(bda::kSegment, bda::kKeyboardHead, 0x0101);
    EXPECT_TRUE(Empty());
    EXPECT_TRUE(kb::PushKey({0x30, 'b', 0}));
    EXPECT_EQ(Read(), 0x3062);
}

TEST_F(KeyboardTest, LoneEscIsHeldUntilFlushedOrTimedOut) {
    // An ESC may be the Esc key or the start of a sequence, and only further bytes or time can
    // tell. FlushPending settles it at once as Esc, 0x011B.
    kb::FeedBytes("\x1b");
    EXPECT_TRUE(Empty());
    kb::FlushPending();
    EXPECT_EQ(Read(), 0x011B);

    // The terminal's clock is real time: poll until the Esc comes, and it must not come
    // before a terminal has had its 50 ms to send the rest of a sequence.
    const auto fed = std::chrono::steady_clock::now();
    kb::FeedBytes("\x1b");
    EXPECT_TRUE(Empty());
    ASSERT_TRUE(WaitForKey()) << "the lone Esc never came";
    // The start time was taken before the bytes were fed, so a slow test run can only lengthen the
    // measured wait and never make this bound fail.
    EXPECT_GE(std::chrono::steady_clock::now() - fed, std::chrono::milliseconds(50));
    EXPECT_EQ(Read(), 0x011B);
}

// A sequence may be cut at any byte between reads. None of the pieces may give a key until the
// final P completes "\x1b[1;2P".
TEST_F(KeyboardTest, SequenceSplitAcrossReadsIsOneKey) {
    kb::FeedBytes("\x1b");
    kb::FeedBytes("[");
    kb::FeedBytes("1;2");
    EXPECT_TRUE(Empty());
    kb::FeedBytes("P");
    EXPECT_EQ(Read(), 0x5400);  // Shift+F1
    EXPECT_TRUE(Empty());
}

TEST_F(KeyboardTest, AbandonedSequenceGivesEscThenItsBytes) {
    kb::FeedBytes("\x1b[");
    kb::FlushPending();
    EXPECT_EQ(Read(), 0x011B);
    EXPECT_EQ(Read(), 0x1A5B);    // '['
    // The second ESC starts a sequence of its own, so the first must come out as Esc without a
    // flush and must not turn Down into an Alt key.
    kb::FeedBytes("\x1b\x1b[B");  // Esc, then Down
    EXPECT_EQ(Read(), 0x011B);
    EXPECT_EQ(Read(), 0x5000);
}

// Function 00h waits through yields until a key arrives.
void PushOnThirdYield(void* context) {
    int& yields = *static_cast<int*>(context);
    // Compared with == so that the key is pushed once, however many yields follow.
    if (++yields == 3) kb::PushKey({0x2D, 'x', 0});
}

TEST_F(KeyboardTest, ReadWaitsThroughYieldsForKey) {
    int yields = 0;
    platform::events::SetYieldHook(PushOnThirdYield, &yields);
    EXPECT_EQ(Read(), 0x2D78);
    EXPECT_EQ(yields, 3);
    // The hook holds a pointer to the local yields, so it must be removed before the test returns.
    platform::events::SetYieldHook(nullptr, nullptr);
}

TEST_F(KeyboardTest, StoreKeyFunctionAndPeek) {
    // Function 05h stores the key in CX, scan code in CH and ASCII in CL, and reports success as 0
    // in AL.
    cpu::Registers store;
    store.ah = 0x05;
    store.cx = 0x4400;  // F10
    cpu::Intr(0x16, store);
    EXPECT_EQ(store.al, 0);
    std::uint16_t ax = 0;
    ASSERT_TRUE(Peek(ax));
    EXPECT_EQ(ax, 0x4400);
    ASSERT_TRUE(Peek(ax));  // still there
    EXPECT_EQ(Read(), 0x4400);
    EXPECT_TRUE(Empty());
}

// Standard input replaced for one test, put back afterwards.
class StdinSwap {
  public:
    // The original standard input is kept as a duplicate before being replaced. The descriptor
    // passed in stays open and remains the caller's to close.
    explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinSwap() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

  private:
    // Owned here: the duplicate that the destructor puts back and closes.
    int saved_;
};

TEST_F(KeyboardTest, StdinThatIsNoTerminalGivesNoKeys) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abc", 3), 3);
    // With the writing end closed, a reader would meet end of file after the three bytes instead
    // of blocking.
    close(p[1]);  // and then end of file
    {
        // Declared before Start and in a block of its own, so that the keyboard is stopped before
        // standard input is put back.
        StdinSwap swap(p[0]);
        kb::Start(true);
        for (int i = 0; i < 5; ++i) platform::events::SafePoint();
        EXPECT_TRUE(Empty());
        kb::Stop();
    }
    char left[4];
    // Had the keyboard taken even one byte, fewer than three would be left.
    EXPECT_EQ(read(p[0], left, sizeof left), 3);  // nothing was read from it
    close(p[0]);
    kb::Start(false);
}

// A run whose keys can come from nowhere says so once; one whose caller's line is open has
// its keys from there and says nothing.
TEST_F(KeyboardTest, AProgramWhoseKeysCannotComeIsToldOnceUnlessACallersLineIsOpen) {
    const struct {
        const char* Name;
        bool LineOpen;
        bool Told;
    } cases[] = {{"no caller", false, true}, {"a caller's line open", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case boots its own machine, so that neither inherits a line or a notice from the
        // other.
        platform::Boot([] {
            platform::MachineConfig config = testsupport::TestConfig();
            config.SayWhenKeysCannotCome = true;
            return config;
        }());
        platform::wires::MemoryWire wire;
        if (c.LineOpen) {
            platform::serial::ConnectWire(1, &wire);
            platform::io::PortIn(kCom1ModemStatus);  // the program's first touch opens it
        }
        // Capturing starts after the boot, so only what the two peeks print is examined. The
        // second peek is there to show that the notice is not repeated.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Empty());
        EXPECT_TRUE(Empty());
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string notice = "Local keyboard: standard input is not a terminal";
        const std::size_t first = said.find(notice);
        EXPECT_EQ(first != std::string::npos, c.Told) << said;
        if (first != std::string::npos) {
            EXPECT_EQ(said.find(notice, first + 1), std::string::npos);
        }
        // The wire is local to this turn of the loop, so the port must let go of it before it is
        // destroyed.
        platform::serial::ConnectWire(1, nullptr);
    }
}

TEST_F(KeyboardTest, TerminalOnStdinIsReadUntilItHangsUp) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // In raw mode the terminal passes bytes on at once and unchanged; otherwise it would hold them
    // back until a line was ended.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    {
        StdinSwap swap(slave);
        kb::Start(true);
        ASSERT_EQ(write(master, "x\x1b[3;2~", 7), 7);
        ASSERT_TRUE(WaitForKey()) << "nothing came from the terminal";
        EXPECT_EQ(Read(), 0x2D78);
        EXPECT_EQ(Read(), 0x5300);
        EXPECT_EQ(Flags() & 0x03, kb::kLeftShift);
        // With its master closed, a read from the slave no longer waits but returns at once
        // without data. Twenty safe points check that repeating this yields no stray keys.
        close(master);  // the terminal goes away: reads fail, no keys come of it
        for (int i = 0; i < 20; ++i) platform::events::SafePoint();
        EXPECT_TRUE(Empty());
        kb::Stop();
    }
    close(slave);
    kb::Start(false);
}

}  // namespace
