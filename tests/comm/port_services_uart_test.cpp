// The waits and line reads of the port services over a real UART port: bytes come from the
// far end of the wire through the chip, the interrupt controller and the driver's handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/port_services.h"
#include "platform/core/clock.h"
#include "tests/comm/arrivals.h"
#include "tests/comm/uart_fixture.h"

namespace {

using namespace comm;
using namespace uarttest;
namespace clk = platform::clock;

// Set-up runs from the chip outwards: the UART and its FIFO, then the port opened on it, then the
// arrivals that feed the wire. TearDown stops the arrivals before closing the port, so nothing is
// sent to a port that is gone.
class UartServicesTest : public UartTest {
  protected:
    CommPort* port = nullptr;
    commtest::Arrivals arrivals;

    void SetUp() override {
        UartTest::SetUp();
        Com1(ChipType::U16550A);
        SetFifo(kCom1Base, true, 14);
        port = OpenCom1();
        ASSERT_NE(port, nullptr);
        arrivals.Start(wire);
    }
    void TearDown() override {
        arrivals.Stop();
        PortDriver.ClosePort(port);
        UartTest::TearDown();
    }

    // The far end sends Bytes, and the test waits until they are in the receive ring.
    void Arrive(const std::string& bytes) {
        // The target includes bytes already in the ring, so it has to be worked out before the new
        // ones are sent.
        std::uint16_t want = static_cast<std::uint16_t>(port->InCount + bytes.size());
        wire.FarSend(bytes);
        ASSERT_TRUE(RunUntil([&] { return port->InCount == want; }));
    }
    void ArriveAfter(std::int64_t ms, std::string bytes) { arrivals.After(ms, std::move(bytes)); }
};

using commtest::Terms;

// --- single characters ---
int abortAfter = 0;
// Set to 5, it answers false four times and true on the fifth call. It goes on answering true
// after that, because the count keeps falling below zero.
bool AbortWhenCounted() {
    return --abortAfter <= 0;
}

TEST_F(UartServicesTest, TheAbortHookEndsEveryWait) {
    port->AbortHook = AbortWhenCounted;
    std::uint8_t ch = 0;
    platform::String255 s;
    // Each wait is wrapped in the same signature so that one loop can run them all; a wrapper
    // ignores the arguments its wait does not use.
    struct Case {
        const char* name;
        void (*wait)(CommPort*, std::uint8_t&, platform::String255&);
    } cases[] = {
        {"GetCharTimeout",
         [](CommPort* p, std::uint8_t& c, platform::String255&) { GetCharTimeout(p, c, 1000); }},
        {"PeekCharTimeout", [](CommPort* p, std::uint8_t& c,
                               platform::String255&) { PeekCharTimeout(p, c, 2, 1000); }},
        {"WaitForString",
         [](CommPort* p, std::uint8_t&, platform::String255&) { WaitForString(p, "never", 1000); }},
        {"ReadLineTimeout",
         [](CommPort* p, std::uint8_t&, platform::String255& line) {
             ReadLineTimeout(p, line, 0, Terms("\r"), 1000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, as the previous wait has used the count up.
        abortAfter = 5;
        std::int64_t start = clk::MonotonicMs();
        c.wait(port, ch, s);
        EXPECT_EQ(CommResult, Raised(Aborted));
        // Shows that the wait really asked the hook five times or more and did not end for some
        // other reason.
        EXPECT_LE(abortAfter, 0);
        // The limit here is in milliseconds, while the waits were given 1000 ticks, so an
        // unnoticed abort would go far past it.
        EXPECT_LT(clk::MonotonicMs() - start, 1000);
    }
}

// The far end's character is taken in at the first abort check, and the second check aborts:
// the character is ready in the same pass as the abort.
platform::wires::MemoryWire* arrivingWire = nullptr;
// The abort hook is called without arguments, so the wire and the port it works on are handed over
// through these globals.
CommPort* arrivingPort = nullptr;
int abortChecks = 0;
bool ArriveThenAbort() {
    if (++abortChecks == 1) {
        arrivingWire->FarSend("P");
        // Safe points until the chip's FIFO time-out hands the byte to the driver.
        for (int k = 0; k < 200000 && arrivingPort->InCount == 0; ++k) {
            platform::events::SafePoint();
        }
        // Answering false lets the wait go on and look at the input, where the byte now is.
        return false;
    }
    return true;
}

TEST_F(UartServicesTest, PeekCharTimeoutReportsAnAbortInThePassThatFoundTheCharacter) {
    arrivingWire = &wire;
    arrivingPort = port;
    abortChecks = 0;
    port->AbortHook = ArriveThenAbort;
    std::uint8_t ch = 0;
    PeekCharTimeout(port, ch, 1, 1000);
    // Exactly two checks: the one that let the byte in and the one that ended the wait. The
    // character is delivered and stays in the ring, yet the abort decides the code, so a caller
    // cannot take a filled variable as a sign of success.
    EXPECT_EQ(abortChecks, 2);
    EXPECT_EQ(ch, 'P');
    EXPECT_EQ(CommResult, Raised(Aborted));
    EXPECT_EQ(port->InCount, 1);
}

// --- lines ---
TEST_F(UartServicesTest, ReadLineNowTakesALineFromWhatHasArrived) {
    // When a length and a terminator are both given, the one met first ends the line: for "AB\rCD"
    // and length 2 the line is "AB", and the '\r' stays as the first unread byte. With neither
    // given the call is refused and nothing is taken.
    struct Case {
        const char* name;
        std::string input;
        std::uint16_t options;
        std::uint8_t maxLen;
        std::string terms;
        std::string line;
        std::uint16_t code;
        std::string left;
    } cases[] = {
        {"keeps the terminator", "OK\rnext", 0x0077, 0, "\r", "OK\r", 0, "next"},
        {"drops the terminator", "OK\rnext", 0x0075, 0, "\r", "OK", 0, "next"},
        {"waits for a whole line", "ABC", 0x0076, 0, "\r", "", Raised(NothingToRead), "ABC"},
        {"takes a partial line", "ABC", 0x0077, 0, "\r", "ABC", Raised(LineIncomplete), ""},
        {"any case with 0x08", "abk rest", 0x007F, 0, "K", "abk", 0, " rest"},
        {"exact case without", "abk rest", 0x0077, 0, "K", "abk rest", Raised(LineIncomplete), ""},
        {"cut at the length", "ABCDE", 0x0076, 3, "", "ABC", 0, "DE"},
        {"length before terminator", "AB\rCD", 0x0076, 2, "\r", "AB", 0, "\rCD"},
        {"neither length nor terminators", "AB\r", 0x0077, 0, "", "", InvalidArgument, "AB\r"},
        {"nothing there", "", 0x0077, 0, "\r", "", Raised(NothingToRead), ""},
        {"too long", std::string(300, 'x'), 0x0077, 0, "\r", std::string(255, 'x'),
         Raised(LineTooLong), std::string(45, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must begin with an empty ring, or older bytes would come before its own input.
        PortDriver.FlushBuffers(port, true, false);
        port->Options = c.options;
        if (!c.input.empty()) Arrive(c.input);
        platform::String255 s = "stale";
        ReadLineNow(port, s, c.maxLen, Terms(c.terms));
        EXPECT_EQ(std::string(s.View()), c.line);
        EXPECT_EQ(CommResult, c.code);
        // This takes the remaining bytes out, so it has to come after the other checks on the
        // read.
        EXPECT_EQ(TakeAll(port), c.left);
    }
}

TEST_F(UartServicesTest, AReceiveErrorEndsALineRead) {
    // 0x04 is the parity error bit of the line status register, which comes back from the read as
    // RxParityError.
    chip->InjectLineErrors(0x04);
    Arrive("ABC\r");
    platform::String255 s;
    ReadLineNow(port, s, 0, Terms("\r"));
    // The error was seen before the line was read, so the first character brings it.
    EXPECT_EQ(std::string(s.View()), "");
    EXPECT_EQ(CommResult, Raised(RxParityError));
    // The error is reported once. The 'A' was used up by the failed read, so the next one starts
    // at 'B' and succeeds.
    ReadLineNow(port, s, 0, Terms("\r"));
    EXPECT_EQ(std::string(s.View()), "BC\r");
    EXPECT_EQ(CommResult, 0);
}

TEST_F(UartServicesTest, ReadLineTimeoutWaitsForTheWholeLine) {
    ArriveAfter(100, "CONN");
    ArriveAfter(300, "ECT 2400");
    ArriveAfter(500, "\rrest");
    platform::String255 s;
    // No single piece holds a whole line; the '\r' at 500 ms completes it, well within 36 ticks,
    // or about 2 seconds. What follows the '\r' in the same piece is left unread.
    ReadLineTimeout(port, s, 0, Terms("\r"), 36);
    EXPECT_EQ(std::string(s.View()), "CONNECT 2400\r");
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(TakeAll(port), "rest");
}

TEST_F(UartServicesTest, ReadLineTimeoutWaitsForTheLineItsOptionsDescribe) {
    // In these cases the bytes present at the call are too few for a line, so the wait must apply
    // the same rules for length, case and terminator as the read that follows. With length 4, "AB"
    // and "CDE\r" give "ABCD" and leave "E\r".
    struct Case {
        const char* name;
        std::uint16_t options;
        std::uint8_t maxLen;
        std::string terms, now, later, line, left;
    } cases[] = {
        {"terminator dropped", 0x0075, 0, "\r", "O", "K\rrest", "OK", "rest"},
        // Only a whole line ends the wait, and with 0x08 its end may come in either case.
        {"terminator in the other case", 0x007E, 0, "k", "ab", "K rest", "abK", " rest"},
        {"length reached before the terminator", 0x0076, 4, "\r", "AB", "CDE\r", "ABCD", "E\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortDriver.FlushBuffers(port, true, false);
        port->Options = c.options;
        Arrive(c.now);
        ArriveAfter(100, c.later);
        platform::String255 s = "stale";
        ReadLineTimeout(port, s, c.maxLen, Terms(c.terms), 18);
        EXPECT_EQ(std::string(s.View()), c.line);
        EXPECT_EQ(CommResult, 0);
        EXPECT_EQ(TakeAll(port), c.left);
    }
}

TEST_F(UartServicesTest, ReadLineTimeoutThatRunsOutGivesThePartialLineOnlyWithOption01) {
    // The text arrives within the 5 ticks, but no '\r' does, so both cases time out. They differ
    // only in where the text ends up: in the line, or still in the ring.
    struct Case {
        std::uint16_t options;
        std::string line;
        std::uint16_t code;
        std::string left;
    } cases[] = {{0x0077, "NO CARR", Raised(TimedOut), ""},
                 {0x0076, "", Raised(TimedOut), "NO CARR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        port->Options = c.options;
        ArriveAfter(60, "NO CARR");
        platform::String255 s = "stale";
        ReadLineTimeout(port, s, 0, Terms("\r"), 5);
        EXPECT_EQ(std::string(s.View()), c.line);
        EXPECT_EQ(CommResult, c.code);
        EXPECT_EQ(TakeAll(port), c.left);
    }
}

// --- strings ---
// --- output ---
TEST_F(UartServicesTest, DrainOutputWaitsForTheTransmitRingToEmpty) {
    // With no room on the wire nothing gets out of the chip. Forty letters are more than its
    // 16-byte FIFO can hold, so some have to remain in the transmit ring.
    wire.SetSendRoom(0);
    const std::string text = Letters(40);
    for (char c : text) PortDriver.PutChar(port, std::uint8_t(c));
    DrainOutput(port, 3);
    EXPECT_EQ(CommResult, Raised(TimedOut));
    EXPECT_GT(port->OutCount, 0);

    // Lifts the limit, so that the same bytes can now drain.
    wire.SetSendRoom(-1);
    DrainOutput(port, 18);
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(port->OutCount, 0);
    // An empty ring does not mean the far end has everything: the last bytes may still be in the
    // chip. The machine has to run on before the texts are compared.
    ASSERT_TRUE(RunUntil([&] { return wire.FarReceived().size() == text.size(); }));
    EXPECT_EQ(wire.FarReceived(), text);
}

}  // namespace
