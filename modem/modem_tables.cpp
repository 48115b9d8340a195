/*
 * Keeps the built-in commands, verbal responses and numeric codes as readable rows and packs them
 * at compile time into the byte layouts the modem record points to. For the two tables with rows
 * of varying length, one function works out the size and another fills the array, so the two have
 * to change together. The searches take the table as a parameter and rely only on the layout, so
 * they work on any table packed the same way.
 */
#include "modem/modem_tables.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "modem/modem_rec.h"

namespace modem {

namespace {

struct CommandRow {
    std::uint8_t Code;
    std::string_view Text;
    std::uint8_t Flags;
};

// There is no code 18; codes 11 and 12 both send S.
constexpr CommandRow kCommandRows[] = {
    {1, "A", 0x07},  {2, "A/", 0x00}, {3, "C", 0x03},   {4, "D", 0x0F},   {5, "E", 0x03},
    {6, "F", 0x03},  {7, "H", 0x03},  {8, "M", 0x03},   {9, "O", 0x03},   {10, "Q", 0x03},
    {11, "S", 0x03}, {12, "S", 0x03}, {13, "P", 0x03},  {14, "V", 0x03},  {15, "X", 0x03},
    {16, "Z", 0x03}, {17, "T", 0x03}, {19, "&C", 0x03}, {20, "&D", 0x03}, {21, "+++", 0x00},
};

// The text has to be in upper case, because the modem's line is converted to upper case before the
// rows are looked for in it.
struct ResponseRow {
    std::string_view Text;
    std::uint8_t Result;
};

// The order decides ties between rows of equal length.
constexpr ResponseRow kResponseRows[] = {
    {"CONNECT", ResultConnect},    {"NO CARRIER", ResultNoCarrier},
    {"ERROR", ResultError},        {"NO DIAL", ResultNoDialTone},
    {"NO TONE", ResultNoDialTone}, {"BUSY", ResultBusy},
    {"NO ANSWER", ResultNoAnswer}, {"VOICE", ResultVoice},
    {"RING", ResultRing},          {"OK", ResultOk},
};

struct CodeRow {
    std::uint8_t Code;
    std::uint16_t Value;  // speed bit and error-correction bit 0x0001 of a CONNECT
    std::uint8_t Result;
};

// The row for code 0 has to stay first: in any later place its zero code byte would be taken for
// the end of the table, hiding the rows after it.
constexpr CodeRow kCodeRows[] = {
    {0, 0x0000, ResultOk},           {1, 0x0002, ResultConnect},  {2, 0x0000, ResultRing},
    {3, 0x0000, ResultNoCarrier},    {4, 0x0000, ResultError},    {5, 0x0008, ResultConnect},
    {6, 0x0000, ResultNoDialTone},   {7, 0x0000, ResultBusy},     {8, 0x0000, ResultNoAnswer},
    {9, 0x0000, ResultUnrecognised}, {10, 0x0010, ResultConnect}, {255, 0x0000, ResultOk},
};

// Three bytes go with each text, for length, flags and code; the initial 1 is for the closing
// zero.
constexpr std::size_t PackedCommandsSize() {
    std::size_t size = 1;
    for (const CommandRow& row : kCommandRows) size += row.Text.size() + 3;
    return size;
}

constexpr auto PackCommands() {
    std::array<std::uint8_t, PackedCommandsSize()> table{};
    std::size_t at = 0;
    for (const CommandRow& row : kCommandRows) {
        // The length counts the bytes after itself, so it is also the offset of the code, and
        // length + 1 leads to the next row. The command A is packed as 3, 0x07, 'A', 1.
        table[at++] = std::uint8_t(row.Text.size() + 2);
        table[at++] = row.Flags;
        for (char c : row.Text) table[at++] = std::uint8_t(c);
        table[at++] = row.Code;
    }
    table[at] = 0;
    return table;
}

// There is no flags byte here, so each text takes two more bytes, its length and its result
// number.
constexpr std::size_t PackedResponsesSize() {
    std::size_t size = 1;
    for (const ResponseRow& row : kResponseRows) size += row.Text.size() + 2;
    return size;
}

constexpr auto PackResponses() {
    std::array<std::uint8_t, PackedResponsesSize()> table{};
    std::size_t at = 0;
    for (const ResponseRow& row : kResponseRows) {
        table[at++] = std::uint8_t(row.Text.size() + 1);
        for (char c : row.Text) table[at++] = std::uint8_t(c);
        // The result of OK is 0, which does not end the table early, since the walk tests only the
        // length byte for zero.
        table[at++] = row.Result;
    }
    table[at] = 0;
    return table;
}

constexpr int kCodeRowSize = 4;

constexpr auto PackCodes() {
    // A closing row of zeros ends the table.
    std::array<std::uint8_t, (std::size(kCodeRows) + 1) * kCodeRowSize> table{};
    std::size_t at = 0;
    for (const CodeRow& row : kCodeRows) {
        table[at++] = row.Code;
        // The value is split by hand, high byte first, so the layout does not depend on the
        // machine's byte order. Code 10 becomes 10, 0x00, 0x10, 1.
        table[at++] = std::uint8_t(row.Value >> 8);
        table[at++] = std::uint8_t(row.Value & 0xFF);
        table[at++] = row.Result;
    }
    return table;
}

// Being constexpr, the packing runs in the compiler, and a write past the end of an array would
// stop the build.
constexpr auto kPackedCommands = PackCommands();
constexpr auto kPackedResponses = PackResponses();
constexpr auto kPackedCodes = PackCodes();

}  // namespace

const std::uint8_t* const HayesCommands = kPackedCommands.data();
const std::uint8_t* const HayesResponses = kPackedResponses.data();
const std::uint8_t* const HayesCodes = kPackedCodes.data();

// When no row has Code, Flags and Text are left as the caller set them.
bool FindCommand(const std::uint8_t* Commands, std::uint8_t Code, std::uint8_t& Flags,
                 platform::String255& Text) {
    for (const std::uint8_t* row = Commands; row[0] != 0; row += row[0] + 1) {
        std::uint8_t length = row[0];
        // For code 7 the row is 3, 0x03, 'H', 7: the byte at offset 3 matches, and the text is the
        // 3 - 2 = 1 byte after the flags.
        if (row[length] != Code) continue;
        // A row too short to hold its flags and code has no text.
        Flags = length >= 1 ? row[1] : 0;
        Text.Assign(std::string_view(reinterpret_cast<const char*>(row + 2),
                                     length >= 2 ? length - 2u : 0u));
        return true;
    }
    return false;
}

std::uint8_t LookupCode(const std::uint8_t* Codes, std::uint8_t Code, std::uint16_t& Value) {
    // The first row is exempt from the end test so that code 0, the numeric OK, can be found at
    // all.
    for (const std::uint8_t* row = Codes; row == Codes || row[0] != 0; row += kCodeRowSize) {
        if (row[0] != Code) continue;
        // The bytes 0x00 and 0x08 of code 5 join to 0x0008, which the caller reads as 1200.
        Value = std::uint16_t(row[1] << 8 | row[2]);
        return row[3];
    }
    Value = 0;
    return ResultUnrecognised;
}

}  // namespace modem
