// Commands sent to a scripted modem over COM1's wire: their text, the pause before them and
// between their characters, how long each waits for its result, the escape to command mode
// and both ways of hanging up; and the record's life.
#include "modem/hayes_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/tick_timers.h"
#include "modem/modem_tables.h"
#include "platform/runtime/heap.h"
#include "tests/modem/modem_fixture.h"

namespace {

using namespace modem;
using comm::Raised;
using modemtest::FossilModemTest;
using modemtest::ModemTest;
using modemtest::Numeric;
using modemtest::Received;
using modemtest::reports;
using modemtest::TickAtMs;
using modemtest::Verbal;
namespace clk = platform::clock;

using Reports = std::vector<std::uint16_t>;

constexpr std::int64_t kBootMsOfDay = 12 * 3600 * 1000;  // the fixture's clock starts at noon

std::int32_t TicksNow() {
    return comm::ReadTickCount();
}

TEST_F(ModemTest, InitFillsTheDefaults) {
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(rec->Port, port);
    EXPECT_TRUE(rec->CmdBuf.Empty());
    EXPECT_FALSE(rec->LastWasVerbal);
    EXPECT_TRUE(rec->WaitForResponse);
    EXPECT_EQ(rec->ResponseStart, '\r');
    EXPECT_EQ(rec->LineEnd, '\n');
    EXPECT_EQ(rec->SpeedEnd, '/');
    EXPECT_EQ(rec->ShortWait, 182);
    EXPECT_EQ(rec->LongWait, 1092);
    EXPECT_EQ(rec->SettleTicks, 2);
    EXPECT_EQ(rec->Prefix.Str(), "AT");
    EXPECT_EQ(rec->CmdEnd, '\r');
    EXPECT_EQ(rec->CmdFlags, 0);
    EXPECT_TRUE(rec->LastResponse.Empty());
    EXPECT_EQ(rec->LastCode, -1);
    EXPECT_TRUE(rec->ReliableMarker.Empty());
    EXPECT_FALSE(rec->Reliable);
    EXPECT_EQ(rec->Commands, HayesCommands);
    EXPECT_EQ(rec->Responses, HayesResponses);
    EXPECT_EQ(rec->Codes, HayesCodes);
    EXPECT_EQ(rec->ConnectSpeed, 0);
}

TEST_F(ModemTest, DoneGivesTheRecordBackAndClearsThePointer) {
    std::size_t freeWithRecord = platform::heap::MemAvail();
    ModemDone(rec);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(platform::heap::MemAvail(), freeWithRecord + sizeof(ModemRec));
    ModemDone(rec);  // nil: nothing
    EXPECT_EQ(platform::heap::MemAvail(), freeWithRecord + sizeof(ModemRec));
}

TEST_F(ModemTest, CommandsFromTheTable) {
    struct Case {
        std::uint8_t code;
        std::int16_t param;
        const char* sent;
        bool echo;
    } cases[] = {
        {7, -1, "ATH\r", true},
        {7, 0, "ATH0\r", true},
        {4, 123, "ATD123\r", true},
        {16, -1, "ATZ\r", true},
        {19, 1, "AT&C1\r", true},
        {14, 1, "ATV1\r", true},
        {11, 32767, "ATS32767\r", true},
        // Sent without a CR; an echo of it would be read up to the CR that opens the result.
        {2, -1, "A/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        far.Echo = c.echo;
        std::string command(c.sent);
        if (command.back() == '\r') command.pop_back();
        far.Answers[command] = Verbal("OK", 100);
        far.Wire.ClearFarReceived();
        far.Commands.clear();
        reports.clear();
        ModemSendCode(rec, c.code, c.param);
        EXPECT_EQ(Received(far), c.sent);
        EXPECT_EQ(far.Commands, std::vector<std::string>{command});
        EXPECT_EQ(comm::CommResult, 0);
        EXPECT_EQ(rec->LastResponse.Str(), "OK");
        EXPECT_EQ(rec->CmdFlags, 0);
        EXPECT_EQ(reports, Reports{});
    }
}

TEST_F(ModemTest, WhatArrivedBeforeACommandIsNotTakenForItsResult) {
    far.Answers["ATZ"] = Verbal("OK", 100);
    far.Wire.FarSend("\r\nRING\r\n");
    // Safe points until all of it is in the receive ring (the FIFO hands it over late).
    for (int i = 0; i < 100000 && comm::InUsed(port) < 8; ++i) comm::ReadTickCount();
    ASSERT_EQ(comm::InUsed(port), 8);
    ModemSendCode(rec, 16, -1);
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(rec->LastResponse.Str(), "OK");
}

TEST_F(ModemTest, ACodeNotInTheTableSendsNothing) {
    for (std::uint8_t code : {0, 18, 22, 255}) {
        SCOPED_TRACE(int(code));
        reports.clear();
        ModemSendCode(rec, code, 0);
        EXPECT_EQ(comm::CommResult, Raised(ModemUnknownCommand));
        EXPECT_EQ(reports, Reports{Raised(ModemUnknownCommand)});
        EXPECT_EQ(Received(far), "");
    }
}

TEST_F(ModemTest, CommandTextIsEndedOnlyWhenItHasNoCr) {
    struct Case {
        std::uint16_t flags;
        std::string text, sent;
    } cases[] = {
        {0x02, "ATM0", "ATM0\r"},
        {0x02, "ATM0\rATL1", "ATM0\rATL1"},
        {0x00, "ATM0", "ATM0"},
        {0x02, std::string(254, 'S'), std::string(254, 'S') + "\r"},
        {0x02, std::string(255, 'S'), std::string(255, 'S')},
    };
    rec->WaitForResponse = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        far.Wire.ClearFarReceived();
        rec->CmdFlags = c.flags;
        ModemSendCommand(rec, c.text);
        EXPECT_EQ(comm::CommResult, 0);
        SendAll();
        EXPECT_EQ(Received(far), c.sent);
        EXPECT_EQ(rec->CmdFlags, 0);
    }
}

TEST_F(ModemTest, APrefixIsCutAtTheStringsLength) {
    rec->WaitForResponse = false;
    rec->Prefix = "AT+FCLASS=";
    ModemSendCode(rec, 7, 0);
    SendAll();
    EXPECT_EQ(Received(far), "AT+FCLASS=H0\r");
}

// When each character was handed to the driver. The wire cannot show this: DelayMs takes
// no safe point, so the UART's transmit interrupts wait for the next one and the characters
// after the first leave together.
struct PutCharCall {
    char Ch;
    std::int64_t Ms;
};
std::vector<PutCharCall> putCharCalls;

void TimedPutChar(comm::CommPort* port, std::uint8_t ch) {
    putCharCalls.push_back({char(ch), clk::MonotonicMs()});
    comm::UartPutChar(port, ch);
}

// The driver's port accesses are safe points, and on the fixed clock a run of idle safe
// points moves the clock on by a millisecond each, so a character may be handed over a few
// milliseconds late.
constexpr std::int64_t kSlackMs = 5;

class ModemTimingTest : public ModemTest {
  protected:
    void SetUp() override {
        ModemTest::SetUp();
        putCharCalls.clear();
        comm::PortDriver.PutChar = TimedPutChar;
    }
};

TEST_F(ModemTimingTest, EachCharacterGoesOutTenMsAfterTheSettlePauseOrTheOneBefore) {
    far.Answers["ATH0"] = Verbal("OK");
    StartOfNextTick();
    std::int32_t startTick = TicksNow();
    ModemSendCode(rec, 7, 0);
    ASSERT_EQ(comm::CommResult, 0);
    EXPECT_EQ(Received(far), "ATH0\r");
    ASSERT_EQ(putCharCalls.size(), 5u);
    // The pause ends once the tick count has passed its start by more than SettleTicks.
    std::int64_t settled = 0;
    while (TickAtMs(kBootMsOfDay, settled) <= startTick + 2) ++settled;
    EXPECT_GE(putCharCalls[0].Ms, settled + 10);
    EXPECT_LE(putCharCalls[0].Ms, settled + 10 + kSlackMs);
    for (std::size_t i = 1; i < putCharCalls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(putCharCalls[i].Ms - putCharCalls[i - 1].Ms, 10);
        EXPECT_LE(putCharCalls[i].Ms - putCharCalls[i - 1].Ms, 10 + kSlackMs);
    }
}

TEST_F(ModemTimingTest, NoSettlePauseWhenSettleTicksIsZero) {
    far.Answers["ATZ"] = Verbal("OK");
    rec->SettleTicks = 0;
    std::int64_t start = clk::MonotonicMs();
    ModemSendCode(rec, 16, -1);
    EXPECT_EQ(comm::CommResult, 0);
    ASSERT_EQ(putCharCalls.size(), 4u);
    EXPECT_GE(putCharCalls[0].Ms - start, 10);
    EXPECT_LE(putCharCalls[0].Ms - start, 10 + kSlackMs);
}

TEST_F(ModemTest, AResultLeftFromTheCommandBeforeIsNoFailure) {
    far.Answers["ATZ"] = Verbal("OK");
    rec->SettleTicks = 0;
    comm::CommResult = ModemConnect;
    ModemSendCode(rec, 16, -1);
    EXPECT_EQ(Received(far), "ATZ\r");
    EXPECT_EQ(comm::CommResult, 0);
}

bool AbortNow() {
    return true;
}

TEST_F(ModemTest, AnAbortDuringTheSettlePauseSendsNothing) {
    port->AbortHook = AbortNow;
    rec->CmdFlags = 0x03;
    ModemSendCommand(rec, "ATZ");
    EXPECT_EQ(comm::CommResult, Raised(ModemAborted));
    EXPECT_EQ(reports, Reports{Raised(ModemAborted)});
    EXPECT_EQ(Received(far), "");
    EXPECT_EQ(rec->CmdFlags, 0);
}

TEST_F(ModemTest, EachCommandWaitsItsOwnTimeForTheResult) {
    struct Case {
        const char* name;
        std::uint8_t code;
        std::int16_t param;
        const char* command;
        const char* answer;  // nullptr: the modem stays silent
        std::int64_t answerAfterMs;
        std::uint16_t result;
        std::int32_t waitTicks;  // from the last character sent to the end of the wait
    } cases[] = {
        {"reset, silent", 16, -1, "ATZ", nullptr, 0, Raised(comm::TimedOut), 183},
        {"dial, silent", 4, 123, "ATD123", nullptr, 0, Raised(comm::TimedOut), 1093},
        {"answer, silent", 1, -1, "ATA", nullptr, 0, Raised(comm::TimedOut), 1093},
        {"dial, connect after 30 s", 4, 123, "ATD123", "CONNECT 9600", 30000, ModemConnect, 546},
        {"reset, OK after 5 s", 16, -1, "ATZ", "OK", 5000, 0, 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        far.Answers.clear();
        if (c.answer != nullptr) far.Answers[c.command] = Verbal(c.answer, c.answerAfterMs);
        far.Wire.Arrivals.clear();
        far.Seen = 0;
        far.Wire.ClearFarReceived();
        reports.clear();
        ModemSendCode(rec, c.code, c.param);
        EXPECT_EQ(Received(far), std::string(c.command) + "\r");
        EXPECT_EQ(comm::CommResult, c.result);
        ASSERT_FALSE(far.Wire.Arrivals.empty());
        std::int32_t waited = TicksNow() - far.Wire.Arrivals.back().Ticks;
        EXPECT_GE(waited, c.waitTicks);
        EXPECT_LE(waited, c.waitTicks + 1);
        if (c.result == ModemConnect) {
            EXPECT_EQ(rec->ConnectSpeed, 9600);
        }
    }
}

// --- escape and hang-up ---

TEST_F(ModemTest, HangUpByDtrDropsItForEightTicksAndNeedsNoAnswer) {
    ASSERT_TRUE(far.Wire.Dtr());
    ASSERT_TRUE(far.Wire.Rts());
    rec->ConnectSpeed = 14400;
    comm::CommResult = ModemConnect;
    far.Wire.DtrChanges.clear();
    ModemHangUp(rec, 0, true);
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(reports, Reports{});
    EXPECT_EQ(rec->ConnectSpeed, 0);
    EXPECT_EQ(Received(far), "");
    EXPECT_EQ(far.Wire.HangUps(), 1);
    EXPECT_TRUE(far.Wire.Dtr());
    EXPECT_TRUE(far.Wire.Rts());
    const auto& changes = far.Wire.DtrChanges;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].On);
    EXPECT_TRUE(changes[1].On);
    // DelayTicks(8) ends once the count has passed its start by more than 8.
    EXPECT_EQ(changes[1].Ticks - changes[0].Ticks, 9);
}

TEST_F(FossilModemTest, CommandsAndTheHangUpByDtrOverFossil) {
    // The result is read a character at a time, as a FOSSIL port cannot look ahead.
    far.Answers["ATZ"] = Verbal("OK", 100);
    ModemSendCode(rec, 16, -1);
    EXPECT_EQ(Received(far), "ATZ\r");
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(rec->LastResponse.Str(), "OK");

    far.Wire.DtrChanges.clear();
    ModemHangUp(rec, 0, true);
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(reports, Reports{});
    EXPECT_EQ(far.Wire.HangUps(), 1);
    EXPECT_TRUE(far.Wire.Dtr());
    const auto& dtr = far.Wire.DtrChanges;
    ASSERT_EQ(dtr.size(), 2u);
    EXPECT_FALSE(dtr[0].On);
    EXPECT_EQ(dtr[1].Ticks - dtr[0].Ticks, 9);
}

TEST_F(ModemTest, HangUpByEscapeAndHookCommand) {
    far.Answers["+++"] = Verbal("OK");
    far.Answers["ATH0"] = Verbal("OK", 200);
    rec->ConnectSpeed = 2400;
    std::int32_t startTick = TicksNow();
    ModemHangUp(rec, 0, false);
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(reports, Reports{});
    // The modem takes "+++" only with its guard times around it.
    EXPECT_EQ(far.Commands, (std::vector<std::string>{"+++", "ATH0"}));
    EXPECT_EQ(Received(far), "+++ATH0\r");
    EXPECT_EQ(rec->LastResponse.Str(), "OK");
    EXPECT_EQ(rec->ConnectSpeed, 0);
    EXPECT_TRUE(rec->WaitForResponse);
    EXPECT_EQ(rec->CmdFlags, 0);
    EXPECT_EQ(far.Wire.HangUps(), 0);
    const auto& sent = far.Wire.Arrivals;
    ASSERT_EQ(sent.size(), 8u);
    // 27 ticks, then the settle pause of 2 before the first "+".
    EXPECT_GE(sent[0].Ticks - startTick, 28 + 3);
    EXPECT_LE(sent[0].Ticks - startTick, 28 + 3 + 1);
    // 27 ticks after the last "+", then the settle pause before the hook command.
    EXPECT_GE(sent[3].Ticks - sent[2].Ticks, 28 + 3);
}

TEST_F(ModemTest, EscapeReadsTheReplyWithinTheSettleTime) {
    struct Case {
        const char* name;
        bool echo;
        std::uint16_t result;
        const char* response;
    } cases[] = {
        {"modem echoes the escape", true, 0, "OK"},
        // Without the echo the wait for it takes the reply as well; nothing is left to read.
        {"modem does not echo it", false, Raised(comm::TimedOut), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        far.Echo = c.echo;
        far.Answers["+++"] = Verbal("OK");
        far.Commands.clear();
        reports.clear();
        ModemEscape(rec);
        EXPECT_EQ(far.Commands, std::vector<std::string>{"+++"});
        EXPECT_EQ(comm::CommResult, c.result);
        EXPECT_EQ(rec->LastResponse.Str(), c.response);
        EXPECT_TRUE(rec->WaitForResponse);
        clk::Advance(2000);  // a guard time before the next escape
    }
}

TEST_F(ModemTest, EscapeWithoutItsRowInTheTable) {
    const std::uint8_t commands[] = {3, 0x03, 'H', 7, 0};
    rec->Commands = commands;
    ModemEscape(rec);
    EXPECT_EQ(comm::CommResult, Raised(ModemUnknownCommand));
    EXPECT_EQ(reports, Reports{Raised(ModemUnknownCommand)});
    EXPECT_TRUE(rec->WaitForResponse);
    EXPECT_EQ(Received(far), "");
}

// --- a record the heap could not supply ---

class ModemWithoutMemoryTest : public ModemTest {
  protected:
    std::vector<std::pair<void*, std::size_t>> taken;
    void SetUp() override {
        ModemTest::SetUp();
        ModemDone(rec);
        while (platform::heap::MaxAvail() >= sizeof(ModemRec)) {
            std::size_t size = platform::heap::MaxAvail();
            taken.emplace_back(platform::heap::GetMem(size), size);
        }
        reports.clear();
        rec = reinterpret_cast<ModemRec*>(&taken);  // must be overwritten with nil
        ModemInit(rec, port);
    }
    void TearDown() override {
        for (auto [block, size] : taken) platform::heap::FreeMem(block, size);
        ModemTest::TearDown();
    }
};

TEST_F(ModemWithoutMemoryTest, InitReportsEightAndLeavesNil) {
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(comm::CommResult, 8);
    EXPECT_EQ(reports, Reports{8});
}

TEST_F(ModemWithoutMemoryTest, HangUpByDtrStillReachesThePort) {
    ModemHangUp(rec, 0, true);
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(far.Wire.HangUps(), 1);
    EXPECT_TRUE(far.Wire.Dtr());
}

TEST_F(ModemWithoutMemoryTest, EverythingElseReportsTheMissingRecordAndSendsNothing) {
    struct Case {
        const char* name;
        void (*run)(ModemRec*);
    } cases[] = {
        {"send code", [](ModemRec* m) { ModemSendCode(m, 16, -1); }},
        {"send command", [](ModemRec* m) { ModemSendCommand(m, "ATZ\r"); }},
        {"escape", [](ModemRec* m) { ModemEscape(m); }},
        {"hang up by escape", [](ModemRec* m) { ModemHangUp(m, 0, false); }},
        {"get response", [](ModemRec* m) { ModemGetResponse(m, 18); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        comm::CommResult = 0;
        c.run(rec);
        EXPECT_EQ(comm::CommResult, 8);
        EXPECT_EQ(reports, Reports{8});
    }
    EXPECT_EQ(Received(far), "");
    EXPECT_EQ(far.Wire.HangUps(), 0);
}

TEST_F(ModemWithoutMemoryTest, OnceThePortIsClosedAHangUpHasNothingToReach) {
    comm::PortDriver.ClosePort(port);
    int hangUps = far.Wire.HangUps();
    ModemHangUp(rec, 0, true);
    EXPECT_EQ(comm::CommResult, 8);
    EXPECT_EQ(far.Wire.HangUps(), hangUps);
    ModemDone(rec);
    EXPECT_EQ(rec, nullptr);
}

}  // namespace
