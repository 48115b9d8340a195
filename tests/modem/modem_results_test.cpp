// What the modem answers, put on the wire by the far end and read back through the UART
// driver: echo skipped, verbal and numeric results, their codes and reports, CONNECT speeds.
#include "modem/modem_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/modem_tables.h"
#include "tests/modem/modem_fixture.h"

namespace {

using namespace modem;
using comm::Raised;
using modemtest::ModemTest;
using modemtest::reports;

using Reports = std::vector<std::uint16_t>;

// One answer and what it must leave behind. commResult and reported are separate because they can
// differ: HELLO leaves the plain ModemUnrecognised in CommResult while the error hook gets the
// raised form.
struct ResultCase {
    const char* name;
    std::string bytes;
    std::uint16_t commResult;
    Reports reported;
    // kEarlierSpeed where the answer must leave ConnectSpeed alone, 0 where a connect gives no
    // usable speed.
    std::int32_t speed;
    bool verbal;
    std::string lastResponse;
    std::int16_t lastCode;
};

// Reads the globals CommResult and reports, so it has to run straight after the call under test,
// before another driver call can set them.
void ExpectResult(ModemRec* rec, const ResultCase& c) {
    EXPECT_EQ(comm::CommResult, c.commResult);
    EXPECT_EQ(reports, c.reported);
    EXPECT_EQ(rec->ConnectSpeed, c.speed);
    EXPECT_EQ(rec->LastWasVerbal, c.verbal);
    EXPECT_EQ(rec->LastResponse.Str(), c.lastResponse);
    EXPECT_EQ(rec->LastCode, c.lastCode);
}

// Each case starts from a record that still holds a speed from an earlier CONNECT, so that a
// result which should not touch it shows when it does.
constexpr std::int32_t kEarlierSpeed = 777;

class ModemResultTest : public ModemTest {
  protected:
    // Puts the bytes on the wire directly, with no command sent and so no scripted reply involved.
    // Only the log and ConnectSpeed are reset; the record's other fields keep what the previous
    // case left, so the call itself has to overwrite them.
    void Run(const ResultCase& c) {
        SCOPED_TRACE(c.name);
        reports.clear();
        rec->ConnectSpeed = kEarlierSpeed;
        far.Wire.FarSend(c.bytes);
        ModemGetResponse(rec, rec->ShortWait);
        ExpectResult(rec, c);
        // Drops whatever the call left unread, so that the next case does not start in the middle
        // of this one.
        comm::FlushInput(port);
    }
};

TEST_F(ModemResultTest, VerbalResults) {
    // The search takes the longest row found anywhere in the first 30 characters: in "ERROR NO
    // ANSWER" the 9 characters of NO ANSWER beat the 5 of ERROR. After 26 dots BUSY ends at
    // character 30 and counts; after 27 its Y is the 31st and it does not. A lone CR ends the
    // number in "CONNECT 1200\rREL" but not the line, and 99999999999 is above 2147483647, so that
    // connect gives speed 0.
    const ResultCase cases[] = {
        {"ok", "\r\nOK\r\n", 0, {}, kEarlierSpeed, true, "OK", -1},
        {"connect with speed and protocol",
         "\r\nCONNECT 14400/ARQ\r\n",
         ModemConnect,
         {},
         14400,
         true,
         "CONNECT 14400/ARQ",
         -1},
        {"connect 2400", "\r\nCONNECT 2400\r\n", ModemConnect, {}, 2400, true, "CONNECT 2400", -1},
        {"bare connect", "\r\nCONNECT\r\n", ModemConnect, {}, 0, true, "CONNECT", -1},
        {"connect and a word",
         "\r\nCONNECT FAST\r\n",
         ModemConnect,
         {},
         0,
         true,
         "CONNECT FAST",
         -1},
        {"speed ends at a CR inside the line",
         "\r\nCONNECT 1200\rREL\r\n",
         ModemConnect,
         {},
         1200,
         true,
         "CONNECT 1200\rREL",
         -1},
        {"speed too large for 32 bits",
         "\r\nCONNECT 99999999999\r\n",
         ModemConnect,
         {},
         0,
         true,
         "CONNECT 99999999999",
         -1},
        {"lower case",
         "\r\nconnect 9600/v42\r\n",
         ModemConnect,
         {},
         9600,
         true,
         "connect 9600/v42",
         -1},
        {"ring", "\r\nRING\r\n", ModemRing, {}, kEarlierSpeed, true, "RING", -1},
        {"ringing", "\r\nRINGING\r\n", ModemRing, {}, kEarlierSpeed, true, "RINGING", -1},
        {"no carrier",
         "\r\nNO CARRIER\r\n",
         Raised(ModemNoCarrier),
         {Raised(ModemNoCarrier)},
         kEarlierSpeed,
         true,
         "NO CARRIER",
         -1},
        {"error",
         "\r\nERROR\r\n",
         Raised(ModemError),
         {Raised(ModemError)},
         kEarlierSpeed,
         true,
         "ERROR",
         -1},
        {"no dialtone",
         "\r\nNO DIALTONE\r\n",
         Raised(ModemNoDialTone),
         {Raised(ModemNoDialTone)},
         kEarlierSpeed,
         true,
         "NO DIALTONE",
         -1},
        {"no tone",
         "\r\nNO TONE\r\n",
         Raised(ModemNoDialTone),
         {Raised(ModemNoDialTone)},
         kEarlierSpeed,
         true,
         "NO TONE",
         -1},
        {"busy",
         "\r\nBUSY\r\n",
         Raised(ModemBusy),
         {Raised(ModemBusy)},
         kEarlierSpeed,
         true,
         "BUSY",
         -1},
        {"no answer",
         "\r\nNO ANSWER\r\n",
         Raised(ModemNoAnswer),
         {Raised(ModemNoAnswer)},
         kEarlierSpeed,
         true,
         "NO ANSWER",
         -1},
        {"voice has no code of its own",
         "\r\nVOICE\r\n",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         true,
         "VOICE",
         -1},
        {"unknown line",
         "\r\nHELLO\r\n",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         true,
         "HELLO",
         -1},
        {"longest row found wins",
         "\r\nERROR NO ANSWER\r\n",
         Raised(ModemNoAnswer),
         {Raised(ModemNoAnswer)},
         kEarlierSpeed,
         true,
         "ERROR NO ANSWER",
         -1},
        {"equal length goes to the earlier row",
         "\r\nRING BUSY\r\n",
         Raised(ModemBusy),
         {Raised(ModemBusy)},
         kEarlierSpeed,
         true,
         "RING BUSY",
         -1},
        {"text is trimmed", "\r\n \t OK \x01\r\n", 0, {}, kEarlierSpeed, true, "OK", -1},
        {"matched within the first 30 characters",
         "\r\n" + std::string(26, '.') + "BUSY\r\n",
         Raised(ModemBusy),
         {Raised(ModemBusy)},
         kEarlierSpeed,
         true,
         std::string(26, '.') + "BUSY",
         -1},
        {"not past them",
         "\r\n" + std::string(27, '.') + "BUSY\r\n",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         true,
         std::string(27, '.') + "BUSY",
         -1},
        {"echo skipped", "ATH0\r\r\nOK\r\n", 0, {}, kEarlierSpeed, true, "OK", -1},
        {"two echoes skipped", "ATZ\rATE1\r\r\nOK\r\n", 0, {}, kEarlierSpeed, true, "OK", -1},
        {"blank line read as the result",
         "\r\n\r\nOK\r\n",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         true,
         "",
         -1},
    };
    for (const ResultCase& c : cases) Run(c);
}

TEST_F(ModemResultTest, NumericResults) {
    // A numeric result ends in a lone CR. The table is searched by the low byte, while LastCode
    // keeps the whole number: 266 is 256 + 10, so it connects at 2400 like code 10 and leaves 266.
    // A number without a row (42) leaves the plain ModemUnrecognised and its own value in
    // LastCode; text that is no number (7x), or one above 32767, leaves the raised code and -1.
    const ResultCase cases[] = {
        {"0 ok", "0\r", 0, {}, kEarlierSpeed, false, "", 0},
        {"1 connect without a speed", "1\r", ModemConnect, {}, 0, false, "", 1},
        {"5 connect 1200", "5\r", ModemConnect, {}, 1200, false, "", 5},
        {"10 connect 2400", "10\r", ModemConnect, {}, 2400, false, "", 10},
        {"2 ring", "2\r", ModemRing, {}, kEarlierSpeed, false, "", 2},
        {"3 no carrier",
         "3\r",
         Raised(ModemNoCarrier),
         {Raised(ModemNoCarrier)},
         kEarlierSpeed,
         false,
         "",
         3},
        {"4 error", "4\r", Raised(ModemError), {Raised(ModemError)}, kEarlierSpeed, false, "", 4},
        {"6 no dial tone",
         "6\r",
         Raised(ModemNoDialTone),
         {Raised(ModemNoDialTone)},
         kEarlierSpeed,
         false,
         "",
         6},
        {"7 busy", "7\r", Raised(ModemBusy), {Raised(ModemBusy)}, kEarlierSpeed, false, "", 7},
        {"8 no answer",
         "8\r",
         Raised(ModemNoAnswer),
         {Raised(ModemNoAnswer)},
         kEarlierSpeed,
         false,
         "",
         8},
        {"9 is in the table as unrecognised",
         "9\r",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         false,
         "",
         9},
        {"42 is not in the table",
         "42\r",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         false,
         "",
         42},
        {"255 ok", "255\r", 0, {}, kEarlierSpeed, false, "", 255},
        {"looked up by its low byte", "266\r", ModemConnect, {}, 2400, false, "", 266},
        {"echo skipped", "ATZ\r0\r", 0, {}, kEarlierSpeed, false, "", 0},
        {"no number",
         "7x\r",
         Raised(ModemUnrecognised),
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         false,
         "",
         -1},
        // LastCode holds 16 bits; a longer code is no number either.
        {"too large for the code",
         "40000\r",
         Raised(ModemUnrecognised),
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         false,
         "",
         -1},
    };
    for (const ResultCase& c : cases) Run(c);
}

TEST_F(ModemResultTest, ABlankLineIsSkippedWhenLinesLoseTheirEnd) {
    // Without option 0x0002 a blank line reads as a lone CR.
    comm::ClearOption(port, comm::kOptKeepTerminator);
    // The same bytes as the last verbal case: there the blank line is itself the result, here
    // reading goes on to OK.
    Run({"blank line skipped", "\r\n\r\nOK\r\n", 0, {}, kEarlierSpeed, true, "OK", -1});
}

TEST_F(ModemResultTest, AnUnreadableFirstCharacterFlushesTheInput) {
    // X begins neither an echoed command, a number nor the CR LF before a verbal result. The
    // raised code is expected in CommResult as well as in the log, unlike an unknown verbal line.
    Run({"unreadable",
         "X\r\nOK\r\n",
         Raised(ModemUnrecognised),
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         false,
         "",
         -1});
    EXPECT_EQ(comm::InUsed(port), 0);
}

TEST_F(ModemResultTest, ReliableFromTheMarkerInAVerbalConnect) {
    struct Case {
        const char* marker;
        const char* line;
        bool reliable;
    } cases[] = {
        {"ARQ", "\r\nCONNECT 14400/ARQ\r\n", true},
        {"ARQ", "\r\nCONNECT 2400\r\n", false},
        {"", "\r\nCONNECT 14400/ARQ\r\n", false},
        {"REL", "\r\nCONNECT 9600/REL\r\n", true},
    };
    // Nothing is flushed between these cases, so each call has to use up its whole line for the
    // next to read its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        rec->ReliableMarker = c.marker;
        // Starts at the opposite of the expected value, so a flag the call never writes fails the
        // case.
        rec->Reliable = !c.reliable;
        far.Wire.FarSend(c.line);
        ModemGetResponse(rec, rec->ShortWait);
        EXPECT_EQ(comm::CommResult, ModemConnect);
        EXPECT_EQ(rec->Reliable, c.reliable);
    }
}

TEST_F(ModemResultTest, TheRecordsTablesAreTheOnesSearched) {
    // A modem with codes of its own: 11 for CONNECT 14400 with error correction, and
    // "CARRIER" for connect.
    const std::uint8_t codes[] = {0, 0, 0, 0, 11, 0x02, 0x01, 1, 0, 0, 0, 0};
    const std::uint8_t responses[] = {8, 'C', 'A', 'R', 'R', 'I', 'E', 'R', 1, 0};
    // Both tables are replaced whole, not added to, which is why OK is no longer recognised below.
    rec->Codes = codes;
    rec->Responses = responses;
    Run({"own code", "11\r", ModemConnect, {}, 14400, false, "", 11});
    EXPECT_TRUE(rec->Reliable);
    // The row makes this a connect, so the earlier speed is cleared, but the 4800 after CARRIER is
    // not taken as a speed. LastCode has to go back to -1 from the 11 of the previous answer.
    Run({"own text", "\r\nCARRIER 4800\r\n", ModemConnect, {}, 0, true, "CARRIER 4800", -1});
    Run({"a row of the built-in table is gone",
         "\r\nOK\r\n",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         true,
         "OK",
         -1});
}

TEST_F(ModemResultTest, NothingAnsweredTimesOutAfterTheWait) {
    std::int64_t start = platform::clock::MonotonicMs();
    ModemGetResponse(rec, 18);
    EXPECT_EQ(comm::CommResult, Raised(comm::TimedOut));
    EXPECT_EQ(reports, Reports{Raised(comm::TimedOut)});
    std::int64_t waited = platform::clock::MonotonicMs() - start;
    // A tick lasts about 92/1675 s, so in whole milliseconds the 18 ticks are at least 988 and the
    // limit of 20 ticks is 1098. The two spare ticks allow for a wait that starts or ends partway
    // through a tick.
    EXPECT_GE(waited, 18 * 1000 * 92 / 1675);
    EXPECT_LE(waited, 20 * 1000 * 92 / 1675);
    EXPECT_EQ(rec->LastCode, -1);
}

TEST_F(ModemResultTest, FoldedCodesLeaveTheirLastFourDigits) {
    // Folding changes only what is left in CommResult: the hook still receives the raised code.
    // Without it the same NO CARRIER leaves the raised form in both places.
    port->FoldCodes = true;
    Run({"no carrier folded",
         "\r\nNO CARRIER\r\n",
         ModemNoCarrier,
         {Raised(ModemNoCarrier)},
         kEarlierSpeed,
         true,
         "NO CARRIER",
         -1});
    // An unknown line leaves a plain code even without folding, so the expectations match the
    // unfolded HELLO case.
    Run({"unknown folded",
         "\r\nHELLO\r\n",
         ModemUnrecognised,
         {Raised(ModemUnrecognised)},
         kEarlierSpeed,
         true,
         "HELLO",
         -1});
}

// --- the pieces on their own ---

TEST(ModemResultPieces, SpeedBitsOfANumericConnect) {
    // Exactly one of the bits 0x0004 to 0x0200 must be set to give a speed. 0x0018 holds those of
    // both 1200 and 2400 and gives 0. Bits outside that range are ignored: 0xFC11 is 0xFC00 +
    // 0x0010 + 0x0001 and still gives 2400.
    struct Case {
        std::uint16_t value;
        std::int32_t speed;
    } cases[] = {
        {0x0004, 600},  {0x0008, 1200},  {0x0010, 2400},  {0x0020, 4800}, {0x0040, 7200},
        {0x0080, 9600}, {0x0100, 12000}, {0x0201, 14400}, {0x0002, 0},    {0x0000, 0},
        {0x0018, 0},    {0x0400, 0},     {0xFC11, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SpeedOfConnectValue(c.value), c.speed);
    }
}

TEST(ModemResultPieces, CommandTableRows) {
    // Rows are found by code, not by position or text: 11 and 12 share the text S, and 18 is a gap
    // between two codes that exist.
    struct Case {
        std::uint8_t code;
        bool found;
        std::uint8_t flags;
        const char* text;
    } cases[] = {
        {1, true, 0x07, "A"},    {2, true, 0x00, "A/"},  {4, true, 0x0F, "D"},
        {7, true, 0x03, "H"},    {11, true, 0x03, "S"},  {12, true, 0x03, "S"},
        {17, true, 0x03, "T"},   {19, true, 0x03, "&C"}, {20, true, 0x03, "&D"},
        {21, true, 0x00, "+++"}, {18, false, 0, ""},     {0, false, 0, ""},
        {22, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        // No row here expects 0xEE, so flags left unwritten show up.
        std::uint8_t flags = 0xEE;
        platform::String255 text;
        EXPECT_EQ(FindCommand(HayesCommands, c.code, flags, text), c.found);
        // For a missing row only the return value is checked; the 0 and empty text in the cases
        // are fillers.
        if (!c.found) continue;
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(text.Str(), c.text);
    }
}

TEST(ModemResultPieces, DecimalNumbers) {
    // The whole text must be a number: an optional sign, then at least one digit, with no spaces
    // or trailing letters. Both bounds are inclusive, so 32767 and -32768 pass while 32768 and
    // -32769 fail.
    struct Case {
        const char* text;
        bool valid;
        std::int32_t value;
    } cases[] = {
        {"0", true, 0},      {"14400", true, 14400},   {"-5", true, -5},
        {"+7", true, 7},     {"", false, 0},           {"-", false, 0},
        {"12a", false, 0},   {" 1", false, 0},         {"32767", true, 32767},
        {"32768", false, 0}, {"-32768", true, -32768}, {"-32769", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects 99, so a success that stores nothing is caught. After a failure the
        // value is not looked at.
        std::int32_t value = 99;
        EXPECT_EQ(ParseDecimal(c.text, -32768, 32767, value), c.valid);
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
