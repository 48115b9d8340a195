// Reading and classifying what the modem answers: skipping the echo of the command, a
// verbal line (CR LF, text, CR LF) or a numeric code ended by CR, matched against the
// record's response and code tables, with the line speed and error correction taken out of
// a CONNECT.
#pragma once

#include <cstdint>
#include <string_view>

#include "modem/modem_rec.h"
#include "platform/core/short_str.h"

namespace modem {

// Verbal results are matched on this many characters at most.
constexpr std::size_t kMatchedResponseLength = 30;

// Reads one result with waits of up to Timeout ticks each and classifies it: CommResult,
// LastResponse, LastCode, ConnectSpeed, Reliable, LastWasVerbal.
void ModemGetResponse(ModemRec* Modem, std::uint16_t Timeout);

// --- the pieces, on text already read ---

// Removes leading and trailing characters of code 32 or less.
void TrimControls(platform::String255& Text);
// A whole optionally signed decimal number within [Low, High]; false for anything else.
bool ParseDecimal(std::string_view Text, std::int32_t Low, std::int32_t High, std::int32_t& Value);

// The result number of a verbal line: the longest response row found in it, ties to the
// earlier row; ResultUnrecognised when none is.
std::uint8_t FindResponse(const ModemRec* Modem, const platform::String255& Text);
// The speed after "CONNECT", up to ResponseStart or SpeedEnd; 0 when there is none.
std::int32_t ParseConnectSpeed(const ModemRec* Modem, const platform::String255& Text);
// The speed of a numeric CONNECT's connection value.
std::int32_t SpeedOfConnectValue(std::uint16_t Value);

// Classify a verbal line or a numeric code into the record, returning the result number.
std::uint8_t ClassifyVerbal(ModemRec* Modem, const platform::String255& Text);
std::uint8_t ClassifyNumeric(ModemRec* Modem, std::int16_t Code);
// CommResult from a result number, failures raised through the port's error report.
void SetResultCode(ModemRec* Modem, std::uint8_t Result);

}  // namespace modem
