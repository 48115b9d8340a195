// The layer's three built-in tables, packed as the modem record's pointers expect them and
// searched from their start:
//   commands  rows of length L, flags, text (L - 2 bytes), command code; L = 0 ends;
//   responses rows of length L, upper-case text (L - 1 bytes), result number; L = 0 ends;
//   codes     rows of four bytes: numeric code, connection value (high byte, then low
//             byte), result number; the first row is always examined, after it a row whose
//             code byte is 0 ends.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace modem {

extern const std::uint8_t* const HayesCommands;   // "hayes commands"
extern const std::uint8_t* const HayesResponses;  // "hayes responses"
extern const std::uint8_t* const HayesCodes;      // "hayes codes"

constexpr std::uint8_t kHookCommand = 7;     // ATH: hangs up
constexpr std::uint8_t kEscapeCommand = 21;  // "+++": back to command mode

// The first command row with Code: its flags and text. False when the table has none.
bool FindCommand(const std::uint8_t* Commands, std::uint8_t Code, std::uint8_t& Flags,
                 platform::String255& Text);

// The first code row for the numeric code Code: its result number and connection value.
// No row gives ResultUnrecognised and value 0.
std::uint8_t LookupCode(const std::uint8_t* Codes, std::uint8_t Code, std::uint16_t& Value);

// Walks the response table: calls Visit(text, result) for each row in order until it
// returns false.
template <typename Visitor>
void ForEachResponse(const std::uint8_t* Responses, Visitor Visit) {
    for (const std::uint8_t* row = Responses; row[0] != 0; row += row[0] + 1) {
        std::string_view text(reinterpret_cast<const char*>(row + 1), row[0] - 1u);
        if (!Visit(text, row[row[0]])) return;
    }
}

}  // namespace modem
