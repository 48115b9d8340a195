/*
 * Runs the option, terminator-set, line-read and wait services against a driver made of a byte
 * queue, then repeats some of the waits over a UART fixture. OpenFakePort empties the shared queue
 * and puts the fake functions into the global PortDriver table, so the services reach the queue
 * through the same slots a real driver fills. A test puts bytes in at once or schedules them
 * through the Arrivals member, calls a service, then checks the value returned, the code in
 * CommResult and the bytes left unread. Scheduled bytes need Arrivals started after the port
 * exists and stopped before the port goes away.
 */
#include "comm/port_services.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "comm/comm_util.h"
#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "tests/comm/arrivals.h"
#include "tests/comm/comm_fixture.h"
#include "tests/comm/uart_fixture.h"

namespace {

using namespace comm;
namespace clk = platform::clock;

// A driver over a queue of received bytes, filling only the slots the waits use. Bytes can
// be scheduled to arrive at a time on the machine's clock; they are taken in at safe points,
// as a wire's are.
struct FakeLine {
    // The front is the next byte to be read, and peek index 1 means this same byte.
    std::deque<std::uint8_t> input;
    std::uint8_t modemStatus = 0;
    // One entry per call in call order: first the DTR argument, then RTS.
    std::vector<std::pair<bool, bool>> modemLinesSet;
    // Counts calls on an empty queue too, so it equals the number of characters read only while
    // input lasts.
    int getCalls = 0;
};
// The slot functions get nothing but the port, so their state has to be global. OpenFakePort
// resets it for each test.
FakeLine line;

bool FakeCharReady(CommPort*) {
    return !line.input.empty();
}

// CommResult is cleared first, so a read that succeeds wipes an older error. On an empty queue the
// raised code goes through ReportError, and CommResult is then set to the plain code, so that is
// what a direct caller finds.
void FakeGetChar(CommPort* port, std::uint8_t& ch) {
    ++line.getCalls;
    CommResult = 0;
    if (line.input.empty()) {
        ch = 0xFF;
        PortDriver.ReportError(port, Raised(NothingToRead));
        CommResult = NothingToRead;
        return;
    }
    ch = line.input.front();
    line.input.pop_front();
}

// The index counts from 1. With "AB" waiting, index 2 gives 'B' while 0 and 3 fail with 0xFF. A
// successful peek removes nothing and leaves CommResult as it was, unlike a successful
// FakeGetChar.
void FakePeekChar(CommPort* port, std::uint8_t& ch, std::uint16_t index) {
    if (index == 0 || line.input.size() < index) {
        ch = 0xFF;
        PortDriver.ReportError(port, Raised(NothingToRead));
        CommResult = NothingToRead;
        return;
    }
    ch = line.input[index - 1];
}

void FakeBufferStatus(CommPort*, std::uint16_t& inFree, std::uint16_t& outFree,
                      std::uint16_t& inUsed, std::uint16_t& outUsed) {
    // The input side acts as a 1000-byte buffer, the size OpenFakePort records: 3 bytes waiting
    // give 997 free. The output side is reported as empty.
    inUsed = std::uint16_t(line.input.size());
    inFree = std::uint16_t(1000 - inUsed);
    outFree = 1000;
    outUsed = 0;
}

std::uint8_t FakeGetModemStatus(CommPort*) {
    return line.modemStatus;
}

void FakeSetModemLines(CommPort* port, bool dtr, bool rts) {
    line.modemLinesSet.emplace_back(dtr, rts);
    // The recorded value must follow the call, because SetDTR and SetRTS take the state of the
    // other line from it. DTR up with RTS down gives 0x09.
    port->ModemControl = std::uint8_t(0x08 | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

void Receive(std::string_view bytes) {
    line.input.insert(line.input.end(), bytes.begin(), bytes.end());
}

// Has the shape Arrivals calls back with. The context pointer is not needed, since there is one
// global queue.
void ReceiveArrival(void*, const std::string& bytes) {
    Receive(bytes);
}

// The fake driver in the slots, and a port record of its own on the heap.
CommPort* OpenFakePort() {
    // Drops the bytes, recorded line settings and call count of the previous test.
    line = FakeLine{};
    PortDriver.CharReady = FakeCharReady;
    PortDriver.GetChar = FakeGetChar;
    PortDriver.PeekChar = FakePeekChar;
    PortDriver.BufferStatus = FakeBufferStatus;
    PortDriver.GetModemStatus = FakeGetModemStatus;
    PortDriver.SetModemLines = FakeSetModemLines;
    CommPort* port = nullptr;
    if (!AllocChecked(port, sizeof(CommPort))) return nullptr;
    // No driver open runs for this record, so the hooks and the fields set below have to be filled
    // in by hand.
    SetDefaultHooks(*port);
    port->Options = kDefaultOptions;
    // Lets line reads look ahead before they take anything. Tests of the character-by-character
    // path clear it again.
    port->CanPeek = true;
    port->InBufSize = 1000;
    return port;
}

class PortServicesTest : public commtest::CommTest {
  protected:
    CommPort* port = nullptr;
    commtest::Arrivals arrivals;

    // The base fixture is set up before the port is allocated, and arrivals start last. TearDown
    // undoes this in reverse, so no scheduled byte is delivered once the record is freed.
    void SetUp() override {
        commtest::CommTest::SetUp();
        port = OpenFakePort();
        ASSERT_NE(port, nullptr);
        arrivals.Start(ReceiveArrival, nullptr);
    }
    void TearDown() override {
        arrivals.Stop();
        FreeAndNil(port, sizeof(CommPort));
        commtest::CommTest::TearDown();
    }

    void ReceiveAfter(std::int64_t ms, std::string bytes) { arrivals.After(ms, std::move(bytes)); }
    // A copy of the queue; nothing is taken, so a test can look at it repeatedly.
    std::string Waiting() const { return std::string(line.input.begin(), line.input.end()); }
};

using commtest::Terms;

// Lists the codes in ascending order, which lets a set be compared with a plain vector whatever
// order its members were added in.
std::vector<int> Members(const TermSet& set) {
    std::vector<int> members;
    for (int c = 0; c < 256; ++c) {
        if (InSet(set, std::uint8_t(c))) members.push_back(c);
    }
    return members;
}

// --- option bits ---
TEST_F(PortServicesTest, OptionOperationsNeverTouchTheProtectedBit) {
    // Bit 0x1000 keeps its value whether it is asked for alone or with others. Clearing 0x1003 in
    // 0x1077 removes bits 0x01 and 0x02 and leaves 0x1074; setting 0xFFFF in 0 gives 0xEFFF.
    struct Case {
        std::uint16_t before;
        bool set;
        std::uint16_t bits, after;
    } cases[] = {
        {0x0077, true, 0x1000, 0x0077}, {0x1077, false, 0x1000, 0x1077},
        {0x0077, true, 0x1008, 0x007F}, {0x1077, false, 0x1003, 0x1074},
        {0x0000, true, 0xFFFF, 0xEFFF}, {0xFFFF, false, 0xFFFF, 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.before << (c.set ? " set " : " clear ") << c.bits);
        port->Options = c.before;
        if (c.set) {
            SetOption(port, c.bits);
        } else {
            ClearOption(port, c.bits);
        }
        EXPECT_EQ(port->Options, c.after);
    }
}

TEST_F(PortServicesTest, HasOptionNeedsEveryBit) {
    // The question is put for two bits, 0x0003. One of them alone, 0x0001 or 0x0002, is not
    // enough, and other bits such as those in 0x0077 do not matter.
    struct Case {
        std::uint16_t options;
        bool has;
    } cases[] = {{0x0003, true}, {0x0077, true}, {0x0001, false}, {0x0002, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        port->Options = c.options;
        EXPECT_EQ(HasOption(port, 0x0003), c.has);
    }
}

// --- conveniences over the slots ---
TEST_F(PortServicesTest, ModemStatusMaskedClearsDeltaBitsOnlyAfterReadingThem) {
    line.modemStatus = 0x8B;  // DCD, CTS and DCD deltas, delta CTS
    // The caller gets the whole status, and the mask applies only to what the port record keeps:
    // 0x8B & 0xF0 = 0x80.
    EXPECT_EQ(ModemStatusMasked(port, 0xF0), 0x8B);
    EXPECT_EQ(port->ModemStatus, 0x80);
    EXPECT_TRUE(CarrierDetected(port));
    EXPECT_EQ(port->ModemStatus, 0x8B);  // mask 0xFF keeps the deltas
    // Only bit 0x80 differs from the status before, so this is the bit the carrier test depends
    // on.
    line.modemStatus = 0x0B;
    EXPECT_FALSE(CarrierDetected(port));
}

TEST_F(PortServicesTest, SetDtrAndSetRtsKeepTheOtherLineAsRecorded) {
    // Each call builds on the record the one before left: 0x0A becomes 0x0B with DTR up, then 0x09
    // with RTS down, then 0x08 with both down. A record that was not updated would give wrong
    // pairs from the second call on.
    port->ModemControl = 0x0A;  // RTS up, DTR down
    SetDTR(port, true);
    SetRTS(port, false);
    SetDTR(port, false);
    ASSERT_EQ(line.modemLinesSet.size(), 3u);
    EXPECT_EQ(line.modemLinesSet[0], std::make_pair(true, true));
    EXPECT_EQ(line.modemLinesSet[1], std::make_pair(true, false));
    EXPECT_EQ(line.modemLinesSet[2], std::make_pair(false, false));
}

// --- terminator sets ---
TEST(TerminatorSets, CaseFoldSetPairsTheCodesOf64To128) {
    // A code from 64 to 96 is paired with the code 32 above it, in both directions, whether or not
    // it is a letter. Code 96 is both the upper partner of 64 and the lower partner of 128, so it
    // brings in both, while 128 brings in only 96. Codes outside the range, such as 13, stay
    // single.
    struct Case {
        const char* name;
        std::vector<int> in, out;
    } cases[] = {
        {"a", {97}, {65, 97}}, {"G", {71}, {71, 103}},     {"w", {119}, {87, 119}},
        {"@", {64}, {64, 96}}, {"`", {96}, {64, 96, 128}}, {"128", {128}, {96, 128}},
        {"CR", {13}, {13}},    {"[", {91}, {91, 123}},     {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TermSet set = kNoTerms;
        for (int m : c.in) AddToSet(set, std::uint8_t(m));
        CaseFoldSet(set);
        EXPECT_EQ(Members(set), c.out);
    }
}

// --- line reads from what has arrived ---
TEST_F(PortServicesTest, ReadLineNowNeedsALengthOrTerminators) {
    // The old text shows that the string is emptied even when the call is refused. With length 0
    // and no terminators nothing could end a line, so the code is a plain InvalidArgument and no
    // input is taken.
    platform::String255 s = "old";
    Receive("ABC");
    ReadLineNow(port, s, 0, kNoTerms);
    EXPECT_EQ(CommResult, InvalidArgument);
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(Waiting(), "ABC");
}

TEST_F(PortServicesTest, ReadLineNowCases) {
    // Three option bits decide the outcomes: 0x01 allows a partial line, 0x02 keeps the terminator
    // in the line, and 0x08 matches terminators in either case. So 0x0075 gives "OK" where 0x0077
    // gives "OK\r". Without peeking, the bytes are already taken when the end fails to appear, so
    // a partial line is returned even under 0x0076.
    struct Case {
        const char* name;
        std::uint16_t options;
        bool canPeek;
        std::uint8_t maxLen;
        const char* terms;
        std::string input;
        std::string line;
        std::uint16_t result;
        std::string left;
    } cases[] = {
        {"incomplete line is left alone", 0x0076, true, 0, "\r", "ABC", "", Raised(NothingToRead),
         "ABC"},
        {"partial lines allowed", 0x0077, true, 0, "\r", "ABC", "ABC", Raised(LineIncomplete), ""},
        {"nothing waiting", 0x0077, true, 0, "\r", "", "", Raised(NothingToRead), ""},
        {"terminator kept", 0x0077, true, 0, "\r", "OK\rNEXT", "OK\r", 0, "NEXT"},
        {"terminator dropped", 0x0075, true, 0, "\r", "OK\rNEXT", "OK", 0, "NEXT"},
        {"length limit", 0x0076, true, 3, "\r", "ABCDE", "ABC", 0, "DE"},
        {"length limit without terms", 0x0075, true, 2, "", "ABC", "AB", 0, "C"},
        {"short of the length limit", 0x0076, true, 5, "", "ABC", "", Raised(NothingToRead), "ABC"},
        {"terminator any case", 0x007D, true, 0, "x", "abXcd", "ab", 0, "cd"},
        {"terminator exact case", 0x0074, true, 0, "x", "abXcd", "", Raised(NothingToRead),
         "abXcd"},
        {"no peeking reads what is there", 0x0076, false, 0, "\r", "ABC", "ABC",
         Raised(LineIncomplete), ""},
        {"no peeking up to the terminator", 0x0075, false, 0, "\r", "AB\rC", "AB", 0, "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What a case leaves in the queue would otherwise come before the next case's input.
        line.input.clear();
        Receive(c.input);
        port->Options = c.options;
        port->CanPeek = c.canPeek;
        platform::String255 s = "old";
        ReadLineNow(port, s, c.maxLen, Terms(c.terms));
        EXPECT_EQ(s.Str(), c.line);
        EXPECT_EQ(CommResult, c.result);
        EXPECT_EQ(Waiting(), c.left);
    }
}

TEST_F(PortServicesTest, ReadLineNowStopsAt255Characters) {
    // A String255 holds no more than 255 characters, so of 300 bytes without a terminator 255 are
    // taken and 45 stay for the next read.
    Receive(std::string(300, 'x'));
    platform::String255 s;
    ReadLineNow(port, s, 0, Terms("\r"));
    EXPECT_EQ(CommResult, Raised(LineTooLong));
    EXPECT_EQ(s.Len(), 255u);
    EXPECT_EQ(line.input.size(), 45u);
}

TEST_F(PortServicesTest, ReadLineNowEndsAtACharacterError) {
    // A driver that reports an overrun with the third character.
    PortDriver.GetChar = [](CommPort* p, std::uint8_t& ch) {
        // This must come first: it sets CommResult to 0 and would wipe the overrun if it ran after
        // the report. The third byte has then left the queue but does not get into the line, hence
        // "AB" and not "ABC".
        FakeGetChar(p, ch);
        if (line.getCalls == 3) PortDriver.ReportError(p, Raised(RxOverrun));
    };
    Receive("ABCDE\r");
    port->Options = 0x0077;
    platform::String255 s;
    ReadLineNow(port, s, 0, Terms("\r"));
    EXPECT_EQ(CommResult, Raised(RxOverrun));
    EXPECT_EQ(s.Str(), "AB");
}

TEST_F(PortServicesTest, TerminatorWaitingNeedsAPortThatCanPeek) {
    Receive("A\r");
    EXPECT_TRUE(TerminatorWaiting(port, 0, Terms("\r")));
    EXPECT_FALSE(TerminatorWaiting(port, 0, Terms("\n")));
    // Two bytes are waiting, so a length of 2 is met without any terminator.
    EXPECT_TRUE(TerminatorWaiting(port, 2, kNoTerms));
    // With 0x08 a letter ends the line in either case; the caller's set is not changed.
    line.input.clear();
    Receive("abX");
    // The same set object goes into both calls, so folding done in place would show up as an added
    // 'X'.
    TermSet x = Terms("x");
    EXPECT_FALSE(TerminatorWaiting(port, 0, x));
    port->Options = 0x007F;
    EXPECT_TRUE(TerminatorWaiting(port, 0, x));
    EXPECT_EQ(Members(x), std::vector<int>{'x'});
    port->CanPeek = false;
    EXPECT_FALSE(TerminatorWaiting(port, 0, Terms("\r")));
    // The plain code, not the raised one. The false answer here means that the question could not
    // be answered, so callers have to look at CommResult.
    EXPECT_EQ(CommResult, NeedsPeek);
}

// --- waits ---
bool AbortNow() {
    return true;
}

TEST_F(PortServicesTest, AbortHookEndsAWait) {
    port->AbortHook = AbortNow;
    std::uint8_t ch = 0;
    // Both waits together have to finish within 55 ms, about one timer tick, although each was
    // given 1000 ticks. The hook must therefore be asked before any real waiting is done.
    std::int64_t start = clk::MonotonicMs();
    GetCharTimeout(port, ch, 1000);
    EXPECT_EQ(CommResult, Raised(Aborted));
    // An aborted read still sets the character, to the same 0xFF an empty read gives.
    EXPECT_EQ(ch, 0xFF);
    WaitForString(port, "OK", 1000);
    EXPECT_EQ(CommResult, Raised(Aborted));
    EXPECT_LT(clk::MonotonicMs() - start, 55);
}

// The hook receives only the port and the character, so what it records is kept in a global.
std::string hookSaw;
void RecordReceived(CommPort*, std::uint8_t ch) {
    hookSaw += char(ch);
}

TEST_F(PortServicesTest, WaitForStringShowsEveryCharacterToTheReceiveHook) {
    hookSaw.clear();
    // The receive hook is a single global, whereas the abort hook is a field of the port.
    ReceiveHook = RecordReceived;
    port->Options = 0x007F;
    Receive("xc");
    ReceiveAfter(200, "onnect 2400");
    // The match begins in bytes already waiting and is completed by the later ones. Reading stops
    // at the final 't', so " 2400" stays in the queue.
    WaitForString(port, "CONNECT", 36);
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(hookSaw, "xconnect");  // as received, not upper-cased
    EXPECT_EQ(Waiting(), " 2400");
}

TEST_F(PortServicesTest, DrainOutputWaitsForTheTransmitCount) {
    // With nothing to send the call returns before the clock moves at all.
    port->OutCount = 0;
    std::int64_t start = clk::MonotonicMs();
    DrainOutput(port, 10);
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(clk::MonotonicMs(), start);

    commtest::SetTickCount(60000);
    port->OutCount = 5;  // nothing drains it
    DrainOutput(port, 2);
    EXPECT_EQ(CommResult, Raised(TimedOut));
    // The time-out ends on the tick after its length: 60000 + 2 + 1.
    EXPECT_EQ(clk::Ticks(), 60003);
}

TEST_F(PortServicesTest, ReadLineTimeoutOnAPeekingPort) {
    // A port that can peek leaves the bytes in place until the line is complete or time runs out.
    // Only then does bit 0x01 decide between handing over the partial text and leaving it queued.
    // The code is the raised time-out in both cases, not LineIncomplete as from ReadLineNow.
    struct Case {
        const char* name;
        std::uint16_t options;
        std::string now, later;
        std::string line;
        std::uint16_t result;
        std::string left;
    } cases[] = {
        {"line completes in time", 0x0075, "AB", "C\rD", "ABC", 0, "D"},
        {"time-out takes nothing", 0x0076, "ABC", "", "", Raised(TimedOut), "ABC"},
        {"time-out with partial lines", 0x0077, "ABC", "", "ABC", Raised(TimedOut), ""},
        {"time-out with nothing at all", 0x0077, "", "", "", Raised(TimedOut), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.input.clear();
        Receive(c.now);
        if (!c.later.empty()) ReceiveAfter(100, c.later);
        port->Options = c.options;
        platform::String255 s = "old";
        ReadLineTimeout(port, s, 0, Terms("\r"), 9);
        EXPECT_EQ(s.Str(), c.line);
        EXPECT_EQ(CommResult, c.result);
        EXPECT_EQ(Waiting(), c.left);
    }
}

TEST_F(PortServicesTest, ReadLineTimeoutCharacterByCharacter) {
    struct Case {
        const char* name;
        std::uint16_t options;
        std::uint8_t maxLen;
        std::string input;
        std::string line;
        std::uint16_t result;
        std::string left;
    } cases[] = {
        {"terminator dropped", 0x0075, 0, "AB\rC", "AB", 0, "C"},
        {"terminator kept", 0x0077, 0, "AB\rC", "AB\r", 0, "C"},
        // A line cut at its length keeps its last character; nothing is lost.
        {"length limit", 0x0075, 3, "ABCD", "ABC", 0, "D"},
        {"time-out mid-line", 0x0075, 0, "AB", "AB", Raised(TimedOut), ""},
    };
    // Without peeking, each byte leaves the queue as it is read. A time-out therefore finds "AB"
    // already in the line and nothing left behind.
    port->CanPeek = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.input.clear();
        Receive(c.input);
        port->Options = c.options;
        platform::String255 s = "old";
        ReadLineTimeout(port, s, c.maxLen, Terms("\r"), 2);
        EXPECT_EQ(s.Str(), c.line);
        EXPECT_EQ(CommResult, c.result);
        EXPECT_EQ(Waiting(), c.left);
    }
}

TEST_F(PortServicesTest, ReadLineTimeoutGivesEachCharacterItsOwnTimeOut) {
    // The bytes come at 200, 400, 600 and 800 ms and the terminator at 1000 ms, while 5 ticks are
    // about 275 ms. A single time-out for the whole line would end with "1".
    port->CanPeek = false;
    port->Options = 0x0075;
    // Each gap is shorter than the 5-tick time-out, the whole line takes longer.
    for (int i = 1; i <= 4; ++i) ReceiveAfter(i * 200, std::string(1, char('0' + i)));
    ReceiveAfter(1000, "\r");
    platform::String255 s;
    ReadLineTimeout(port, s, 0, Terms("\r"), 5);
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(s.Str(), "1234");
}

// --- the same waits over the fake driver and over a UART ---

// Bytes from the fake driver's queue, or from the far end of a wire through a 16550A on COM1,
// its interrupt and the driver's handler: the services may not tell the two apart.
enum class LineKind { FakeDriver, Uart };

// Derives from the UART fixture, but for the fake driver only the CommTest part is set up.
// ClosePort takes back a port the driver opened, while the fake record is simply freed;
// UartTest::TearDown ends both kinds.
class ServicesOnBothLines : public uarttest::UartTest,
                            public ::testing::WithParamInterface<LineKind> {
  protected:
    CommPort* port = nullptr;
    commtest::Arrivals arrivals;

    bool OverUart() const { return GetParam() == LineKind::Uart; }
    void SetUp() override {
        if (OverUart()) {
            UartTest::SetUp();
            // The chip and its FIFO setting must be in place before the port is opened on it.
            Com1(uarttest::ChipType::U16550A);
            SetFifo(uarttest::kCom1Base, true, 14);
            port = OpenCom1();
            arrivals.Start(wire);
        } else {
            commtest::CommTest::SetUp();
            port = OpenFakePort();
            arrivals.Start(ReceiveArrival, nullptr);
        }
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override {
        arrivals.Stop();
        if (OverUart()) {
            PortDriver.ClosePort(port);
        } else {
            FreeAndNil(port, sizeof(CommPort));
        }
        UartTest::TearDown();
    }

    // Bytes that are there before the call.
    void Arrive(const std::string& bytes) {
        // Fake bytes are there at once. Over the wire the machine has to run until the handler has
        // stored them, otherwise a test would start with part of its input still on the way.
        if (!OverUart()) return Receive(bytes);
        // Worked out before sending, so bytes already in the ring are counted and new ones are not
        // counted twice.
        std::uint16_t want = static_cast<std::uint16_t>(port->InCount + bytes.size());
        wire.FarSend(bytes);
        ASSERT_TRUE(RunUntil([&] { return port->InCount == want; }));
    }
    void ArriveAfter(std::int64_t ms, std::string bytes) { arrivals.After(ms, std::move(bytes)); }
    // What a reader would take next, taken.
    std::string Unread() { return commtest::TakeAll(port); }
};

INSTANTIATE_TEST_SUITE_P(Lines, ServicesOnBothLines,
                         ::testing::Values(LineKind::FakeDriver, LineKind::Uart),
                         [](const ::testing::TestParamInfo<LineKind>& info) {
                             return info.param == LineKind::Uart ? "Uart" : "FakeDriver";
                         });

TEST_P(ServicesOnBothLines, GetCharTimeoutTakesWhatIsThereAtOnceOrWhatArrivesInTime) {
    Arrive("Q");
    std::int64_t start = clk::MonotonicMs();
    std::uint8_t ch = 0;
    // A length of 0 still returns a character that is already there, so the input is tried before
    // the time-out is judged.
    GetCharTimeout(port, ch, 0);
    EXPECT_EQ(ch, 'Q');
    EXPECT_EQ(CommResult, Success);
    EXPECT_EQ(clk::MonotonicMs(), start);

    ArriveAfter(120, "Z");
    GetCharTimeout(port, ch, 18);
    EXPECT_EQ(ch, 'Z');
    EXPECT_EQ(CommResult, Success);
}

TEST_P(ServicesOnBothLines, GetCharTimeoutEndsAtTheTickAfterItsLength) {
    for (std::uint16_t ticks : {0, 1, 3, 4}) {
        SCOPED_TRACE(ticks);
        commtest::SetTickCount(60000);
        std::uint8_t ch = 'x';
        GetCharTimeout(port, ch, ticks);
        EXPECT_EQ(ch, 0xFF);
        EXPECT_EQ(CommResult, Raised(TimedOut));
        // The time-out has run out once more ticks than its length have passed: a length of 3 ends
        // at 60004, and even 0 lasts until 60001.
        EXPECT_EQ(clk::Ticks(), 60000 + ticks + 1);
    }
    // A character arriving too late is still there for the next read.
    ArriveAfter(1000, "L");
    std::uint8_t ch = 0;
    GetCharTimeout(port, ch, 2);
    EXPECT_EQ(CommResult, Raised(TimedOut));
    GetCharTimeout(port, ch, 36);
    EXPECT_EQ(ch, 'L');
    // With folded codes the time-out is left unraised.
    port->FoldCodes = true;
    GetCharTimeout(port, ch, 1);
    EXPECT_EQ(CommResult, TimedOut);
}

TEST_P(ServicesOnBothLines, PeekCharTimeoutWaitsForTheIndexedCharacterAndLeavesIt) {
    Arrive("A");
    ArriveAfter(150, "BC");
    std::uint8_t ch = 0;
    // Index 2 is 'B', which comes only after 150 ms; the 'A' already waiting does not satisfy the
    // wait.
    PeekCharTimeout(port, ch, 2, 18);
    EXPECT_EQ(ch, 'B');
    EXPECT_EQ(CommResult, Success);

    ch = 'x';
    // Only three characters are there. Unlike GetCharTimeout, the failed peek leaves the caller's
    // variable alone.
    PeekCharTimeout(port, ch, 4, 2);
    EXPECT_EQ(CommResult, Raised(TimedOut));
    EXPECT_EQ(ch, 'x');  // not preset
    EXPECT_EQ(Unread(), "ABC");
}

TEST_P(ServicesOnBothLines, WaitForStringRestartsOnlyAtTheMismatchingCharacter) {
    // A mismatching character is tried again only as the first of the wanted string. In "AAAB" the
    // third 'A' fails against 'B' and counts as a new first 'A'; the 'B' then fails against the
    // second 'A', so "AAB" is missed. In "xOOK" the second 'O' restarts the match and 'K'
    // completes it.
    struct Case {
        const char* name;
        std::string wanted, input;
        std::uint16_t options;
        std::uint16_t code;
        std::string left;
    } cases[] = {
        {"found after a false start", "OK", "xOOK\rmore", 0x0077, Success, "\rmore"},
        {"AAB is not found in AAAB", "AAB", "AAAB", 0x0077, Raised(TimedOut), ""},
        {"any case with 0x08", "ok", "Ok!", 0x007F, Success, "!"},
        {"any case with 0x08, upper", "ok", "OK", 0x007F, Success, ""},
        {"exact case without", "ok", "OK", 0x0077, Raised(TimedOut), ""},
        {"the empty string is there at once", "", "ABC", 0x0077, Success, "ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->Options = c.options;
        Arrive(c.input);
        WaitForString(port, platform::String255(c.wanted), 4);
        EXPECT_EQ(CommResult, c.code);
        // Taking what is left also empties the line for the next case.
        EXPECT_EQ(Unread(), c.left);
    }
    // Characters that arrive during the wait count too.
    ArriveAfter(100, "RI");
    ArriveAfter(200, "NG\r");
    // The match carries over the gap between the two arrivals, and the '\r' after "RING" is not
    // part of it.
    WaitForString(port, "RING", 18);
    EXPECT_EQ(CommResult, Success);
}

}  // namespace
