/*
 * Reads one reply from the modem and turns it into a result number and then into CommResult. The
 * first character decides whether the reply is an echo to skip, a verbal line or a numeric code,
 * and LastWasVerbal carries that choice to the matching classifier. Both classifiers yield the
 * same result numbers, so a single switch sets the outcome for either form. Lines are read into
 * the record's CmdBuf, which therefore no longer holds the command after a reply has been read.
 */
#include "modem/modem_results.h"

#include <limits>

#include "comm/comm_util.h"
#include "comm/port_services.h"
#include "modem/modem_tables.h"
#include "modem/modem_without_record.h"

namespace modem {

namespace {

using platform::String255;

// The mask leaves out bit 0, which tells of error correction, so that the speed bits can be
// compared on their own.
constexpr std::uint16_t kConnectSpeedMask = 0x03FE;
constexpr std::uint16_t kConnectReliable = 0x0001;

struct SpeedBit {
    std::uint16_t Bit;
    std::int32_t Speed;
};
constexpr SpeedBit kSpeedBits[] = {
    {0x0004, 600},  {0x0008, 1200}, {0x0010, 2400},  {0x0020, 4800},
    {0x0040, 7200}, {0x0080, 9600}, {0x0100, 12000}, {0x0200, 14400},
};

void Report(ModemRec* Modem, std::uint16_t Code) {
    comm::PortDriver.ReportError(Modem->Port, Code);
}

// The set is built for each read because the ending differs: CR closes an echo or a numeric code,
// LF a verbal line, and both can be changed in the record.
comm::TermSet EndingWith(char End) {
    comm::TermSet terms = comm::kNoTerms;
    comm::AddToSet(terms, std::uint8_t(End));
    return terms;
}

// One line up to End into CmdBuf, with a fresh wait of Timeout. False when the port
// service reported a failure.
bool ReadLineInto(ModemRec* Modem, char End, std::uint16_t Timeout) {
    comm::ReadLineTimeout(Modem->Port, Modem->CmdBuf, 0, EndingWith(End), Timeout);
    return comm::CommResult == 0;
}

// The result as the modem sent it: Text trimmed (verbal), Code its number (numeric, else
// -1). Ends with CommResult non-zero when nothing could be read.
void ReadResponse(ModemRec* Modem, std::uint16_t Timeout, String255& Text, std::int32_t& Code) {
    // Both outputs are emptied first, so a read that fails early hands back no text and no code.
    Text.SetLength(0);
    Code = -1;
    comm::DrainOutput(Modem->Port, Timeout);
    if (comm::CommResult != 0) return;
    // Only the echo branch goes round again, and each wait starts afresh, so the whole read can
    // take longer than one Timeout.
    for (;;) {
        std::uint8_t ch = 0;
        // The character is only peeked at, because the line read that follows needs it: the digit
        // 5 of a numeric reply has to be in CmdBuf when the number is parsed.
        comm::PeekCharTimeout(Modem->Port, ch, 1, Timeout);
        if (comm::CommResult != 0) return;
        // An empty prefix has no first character, so nothing is taken for an echo.
        if (!Modem->Prefix.Empty() && ch == Modem->Prefix.At(0)) {
            // For ATH0 the leading A matches the prefix, and the line up to the CR is read and
            // dropped. The next character then opens the reply itself.
            if (!ReadLineInto(Modem, Modem->ResponseStart, Timeout)) return;
            continue;
        }
        if (ch == std::uint8_t(Modem->ResponseStart)) {
            Modem->LastWasVerbal = true;
            if (!ReadLineInto(Modem, Modem->LineEnd, Timeout)) return;  // the opening CR LF
            if (!ReadLineInto(Modem, Modem->LineEnd, Timeout)) return;
            // A line of just a CR is a blank one between the opening CR LF and the text, so one
            // more line is read. For CR LF OK CR LF the second read already gives OK and a CR, and
            // trimming leaves OK.
            if (Modem->CmdBuf == std::string_view(&kCR, 1) &&
                !ReadLineInto(Modem, Modem->LineEnd, Timeout)) {
                return;
            }
            Text = Modem->CmdBuf;
            TrimControls(Text);
            return;
        }
        if (ch >= '0' && ch <= '9') {
            Modem->LastWasVerbal = false;
            if (!ReadLineInto(Modem, Modem->ResponseStart, Timeout)) return;
            Text = Modem->CmdBuf;
            TrimControls(Text);
            // A code that does not fit the record's 16-bit LastCode is no number either.
            if (!ParseDecimal(Text.View(), std::numeric_limits<std::int16_t>::min(),
                              std::numeric_limits<std::int16_t>::max(), Code)) {
                Code = -1;
                Report(Modem, ModemUnrecognised + comm::kReportedOffset);
            }
            Text.SetLength(0);
            return;
        }
        // The flush comes first: the driver's flush clears CommResult, which would lose the
        // failure if it were reported before.
        comm::FlushInput(Modem->Port);
        Report(Modem, ModemUnrecognised + comm::kReportedOffset);
        return;
    }
}

}  // namespace

// The end is found first and bounds the search for the start, so a text of nothing but blanks and
// controls becomes empty.
void TrimControls(String255& Text) {
    std::size_t end = Text.Len();
    while (end > 0 && Text.At(end - 1) <= ' ') --end;
    std::size_t start = 0;
    while (start < end && Text.At(start) <= ' ') ++start;
    Text.Assign(Text.View().substr(start, end - start));
}

// Value is written only on success. An empty text or a sign alone is refused.
bool ParseDecimal(std::string_view Text, std::int32_t Low, std::int32_t High, std::int32_t& Value) {
    std::size_t at = 0;
    bool negative = false;
    if (at < Text.size() && (Text[at] == '+' || Text[at] == '-')) negative = Text[at++] == '-';
    if (at == Text.size()) return false;
    std::int64_t magnitude = 0;
    for (; at < Text.size(); ++at) {
        if (Text[at] < '0' || Text[at] > '9') return false;
        magnitude = magnitude * 10 + (Text[at] - '0');
        // Stopping here keeps a long run of digits from overflowing the 64-bit sum. The limit is
        // the width of the range, which is wide enough only when the range includes 0, as the
        // callers' ranges do. For 16 bits it is 65535, so 40000 passes here and is refused by the
        // exact check below.
        if (magnitude > std::int64_t(High) - std::int64_t(Low)) return false;
    }
    std::int64_t number = negative ? -magnitude : magnitude;
    if (number < Low || number > High) return false;
    Value = std::int32_t(number);
    return true;
}

// Rows are looked for anywhere in the upper-cased line, so "Connect 9600" still finds CONNECT.
// Only a strictly longer row replaces the one held, which is what leaves ties with the earlier
// row.
std::uint8_t FindResponse(const ModemRec* Modem, const String255& Text) {
    String255 upper;
    comm::UpperCopy(Text, upper);
    std::size_t longest = 0;
    std::uint8_t result = ResultUnrecognised;
    ForEachResponse(Modem->Responses, [&](std::string_view row, std::uint8_t number) {
        if (upper.Find(row) == std::string_view::npos) return true;
        if (row.size() > longest) {
            longest = row.size();
            result = number;
        }
        // A row as long as the line is the whole line; no longer row could be found in it, so the
        // walk stops.
        return row.size() != upper.Len();
    });
    return result;
}

// In "CONNECT 9600/ARQ" the slash ends the figure, and " 9600" is trimmed and parsed to 9600. A
// plain CONNECT leaves an empty figure and gives 0, as does a figure followed by other words
// before either separator.
std::int32_t ParseConnectSpeed(const ModemRec* Modem, const String255& Text) {
    static constexpr std::string_view kConnect = "CONNECT";
    String255 upper;
    comm::UpperCopy(Text, upper);
    std::size_t at = upper.Find(kConnect);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = upper.View().substr(at + kConnect.size());
    std::size_t end = rest.find_first_of(std::string_view{&Modem->ResponseStart, 1});
    // A separator that is absent gives npos, the largest value, so the minimum picks the one that
    // was found; with neither, the rest of the line is taken.
    end = std::min(end, rest.find_first_of(std::string_view{&Modem->SpeedEnd, 1}));
    String255 figure(rest.substr(0, end));
    TrimControls(figure);
    std::int32_t speed = 0;
    if (!ParseDecimal(figure.View(), std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), speed)) {
        return 0;
    }
    return speed;
}

// The masked value must equal one entry exactly: 0x0011 becomes 0x0010 and gives 2400, while two
// speed bits together, or a bit without an entry, give 0.
std::int32_t SpeedOfConnectValue(std::uint16_t Value) {
    std::uint16_t bits = Value & kConnectSpeedMask;
    for (const SpeedBit& entry : kSpeedBits) {
        if (bits == entry.Bit) return entry.Speed;
    }
    return 0;
}

std::uint8_t ClassifyVerbal(ModemRec* Modem, const String255& Text) {
    String255 matched(Text.View().substr(0, kMatchedResponseLength));
    std::uint8_t result = FindResponse(Modem, matched);
    // Speed and Reliable change only on a CONNECT, so a later RING or NO CARRIER leaves those of
    // the last connection in place.
    if (result == ResultConnect) {
        Modem->ConnectSpeed = ParseConnectSpeed(Modem, matched);
        // An empty marker, the default of a new record, means not reliable. The marker is looked
        // for in the line as the modem sent it, not in upper case, and only within the part used
        // for matching.
        Modem->Reliable = !Modem->ReliableMarker.Empty() &&
                          matched.Find(Modem->ReliableMarker.View()) != std::string_view::npos;
    }
    // The whole line is kept, not only the part that was matched.
    Modem->LastResponse = Text;
    return result;
}

// Code 10 in the built-in table has the value 0x0010: the result is a CONNECT at 2400 with
// Reliable false, since bit 0 is clear.
std::uint8_t ClassifyNumeric(ModemRec* Modem, std::int16_t Code) {
    Modem->LastCode = Code;
    std::uint16_t value = 0;
    std::uint8_t result = LookupCode(Modem->Codes, std::uint8_t(Code & 0xFF), value);
    if (result == ResultConnect) {
        Modem->ConnectSpeed = SpeedOfConnectValue(value);
        Modem->Reliable = (value & kConnectReliable) != 0;
    }
    return result;
}

// OK, CONNECT and RING only set CommResult and return. The failures break out of the switch to be
// reported as well, NO CARRIER as 9943 and then 19943.
void SetResultCode(ModemRec* Modem, std::uint8_t Result) {
    switch (Result) {
        case ResultOk:
            comm::CommResult = 0;
            return;
        case ResultConnect:
            comm::CommResult = ModemConnect;
            return;
        case ResultRing:
            comm::CommResult = ModemRing;
            return;
        case ResultNoCarrier:
            comm::CommResult = ModemNoCarrier;
            break;
        case ResultError:
            comm::CommResult = ModemError;
            break;
        case ResultNoDialTone:
            comm::CommResult = ModemNoDialTone;
            break;
        case ResultBusy:
            comm::CommResult = ModemBusy;
            break;
        case ResultNoAnswer:
            comm::CommResult = ModemNoAnswer;
            break;
        // VOICE ends up here too, having no case of its own. CommResult is set after the report,
        // so that it holds the plain 9940 whatever the report left in it.
        default:
            Report(Modem, ModemUnrecognised + comm::kReportedOffset);
            comm::CommResult = ModemUnrecognised;
            return;
    }
    // The modem's failures are raised too, so that the port's error hook sees them.
    Report(Modem, std::uint16_t(comm::CommResult + comm::kReportedOffset));
}

void ModemGetResponse(ModemRec* Modem, std::uint16_t Timeout) {
    if (NoRecord(Modem)) return;
    // The previous reply is wiped before reading, so after a failed read the record does not show
    // an old answer as the new one.
    Modem->LastResponse.SetLength(0);
    Modem->LastCode = -1;
    String255 text;
    std::int32_t code = -1;
    ReadResponse(Modem, Timeout, text, code);
    // A failed read keeps its own error as the outcome; classifying would put a modem result in
    // its place.
    if (comm::CommResult != 0) return;
    // The narrowing loses nothing, because ReadResponse accepts only numbers that fit 16 bits.
    std::uint8_t result = Modem->LastWasVerbal ? ClassifyVerbal(Modem, text)
                                               : ClassifyNumeric(Modem, std::int16_t(code));
    SetResultCode(Modem, result);
}

}  // namespace modem
