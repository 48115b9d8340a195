/*
 * Turns colour codes written inside a text into ANSI sequences, or strips them when ANSI is off.
 * Pipe codes are worked out from their number as they are met, while @X codes are looked up in a
 * table built at compile time. Both passes rebuild the text from its plain pieces and the
 * sequences, then put the result in place of the argument. The board's own colours stand in the
 * table only as a number and are read from BoardConfig at each use. The order in which the table
 * is built and the index arithmetic of the lookup must stay in step.
 */
#include "door/colour_codes.h"

#include "door/board_records.h"
#include "door/door_state.h"

namespace door {

namespace {

constexpr char kEsc = '\x1B';
constexpr char kPipe = '|';
constexpr char kAt = '@';

// Only the 32 colours 0..15 and 128..143 are meant; anything else is kept inside the
// digit table instead of reading past it.
constexpr char ColourDigit(int colour) {
    // Colour 12 masks to 4, whose ANSI digit is 1 (red). Brightness and blinking are lost here, so
    // the caller has to write them itself.
    return AnsiColourDigit[colour & 7];
}

constexpr char HexDigit(int value) {
    return "0123456789ABCDEF"[value];
}

// --- building the @X table at compile time ---

struct EntryBuilder {
    AtXEntry Entry{};

    // Sequence has room for 12 characters and the longest one built takes 11, such as the 4 of a
    // reset plus 7 for a foreground. Since the table is a compile-time constant, a longer one
    // fails to compile instead of overrunning.
    constexpr void Add(char ch) { Entry.Sequence[Entry.Length++] = ch; }
    constexpr void Add(std::string_view text) {
        for (char ch : text) Add(ch);
    }
    // ESC "[" Parameters "m"
    constexpr void Sgr(std::string_view parameters) {
        Add(kEsc);
        Add('[');
        Add(parameters);
        Add('m');
    }
};

// ESC "[" Lead "3" d(fore) [";4" d(back)] "m"
constexpr void ColourSgr(EntryBuilder& b, std::string_view lead, int fore, int back) {
    b.Add(kEsc);
    b.Add('[');
    b.Add(lead);
    b.Add('3');
    b.Add(ColourDigit(fore));
    // Code 1E arrives with lead "1;", fore 6 and back 1 and becomes ESC[1;33;44m; with
    // kNoBackground the ";44" is left out.
    if (back >= 0) {
        b.Add(";4");
        b.Add(ColourDigit(back));
    }
    b.Add('m');
}

constexpr int kNoBackground = -1;

// First digit 0: reset, then the foreground on the terminal's background.
constexpr void ResetRow(EntryBuilder& b, int low) {
    // The bright half depends on this separate reset, as its lead "1;" would leave an earlier
    // background or blink standing.
    b.Sgr("0");
    if (low < 8) {
        ColourSgr(b, "0;", low, kNoBackground);
    } else {
        ColourSgr(b, "1;", low - 8, kNoBackground);
    }
}

// First digits 1..7: foreground on that background. The bright ones do not reset first.
constexpr void BackgroundRow(EntryBuilder& b, int high, int low) {
    if (low < 8) {
        ColourSgr(b, "0;", low, high);
    } else if (low < 15) {
        ColourSgr(b, "1;", low - 8, high);
    } else {
        // Names no foreground: 1F gives ESC[0;1;44m, the terminal's default foreground in bold on
        // blue.
        b.Add(kEsc);
        b.Add("[0;1;4");
        b.Add(ColourDigit(high));
        b.Add('m');
    }
}

// First digit 8: blinking on the default background. 89..8F repeat 81..87, not bright.
constexpr void BlinkRow(EntryBuilder& b, int low) {
    if (low == 8) {
        b.Sgr("1;30");
    } else {
        ColourSgr(b, "0;", low < 8 ? low : low - 8, kNoBackground);
    }
    // Blink has to come last, because the "0;" in the colour before it would switch it off again.
    b.Sgr("5");
}

constexpr AtXEntry MakeEntry(int high, int low) {
    EntryBuilder b;
    b.Entry.Code[0] = HexDigit(high);
    b.Entry.Code[1] = HexDigit(low);
    if (high == 0) {
        ResetRow(b, low);
    } else if (high <= 7) {
        BackgroundRow(b, high, low);
    } else if (high == 8) {
        BlinkRow(b, low);
    } else if (low == 0) {
        b.Sgr("00");
    } else {
        // Length stays 0 here; AtXSequence tests BoardColour first and does not look at Sequence.
        b.Entry.BoardColour = std::uint8_t(low);
    }
    return b.Entry;
}

constexpr std::size_t kFullRows = 9;  // 00..8F
// 149 - 9 * 16 = 5, the codes 90..94.
constexpr std::size_t kLastRowCodes = kAtXCodeCount - kFullRows * 16;

constexpr std::array<AtXEntry, kAtXCodeCount> BuildAtXTable() {
    std::array<AtXEntry, kAtXCodeCount> table{};
    std::size_t i = 0;
    for (int high = 0; high < int(kFullRows); ++high) {
        for (int low = 0; low < 16; ++low) table[i++] = MakeEntry(high, low);
    }
    for (int low = 0; low < int(kLastRowCodes); ++low) table[i++] = MakeEntry(9, low);
    return table;
}

// Position of a code in the table, or -1. Only upper-case letters are codes.
int AtXIndex(char first, char second) {
    if (first < '0' || first > '9') return -1;
    int high = first - '0';
    int low;
    if (second >= '0' && second <= '9') {
        low = second - '0';
    } else if (second >= 'A' && second <= 'F') {
        low = second - 'A' + 10;
    } else {
        return -1;
    }
    // Same order as BuildAtXTable: 1F is 1 * 16 + 15 = 31 and 93 is 144 + 3 = 147, while 95 has no
    // entry.
    if (high < int(kFullRows)) return high * 16 + low;
    if (low < int(kLastRowCodes)) return int(kFullRows) * 16 + low;
    return -1;
}

const ShortStr<10>& BoardColourText(int number) {
    switch (number) {
        case 1:
            return BoardConfig.BoardColour1;
        case 2:
            return BoardConfig.BoardColour2;
        case 3:
            return BoardConfig.BoardColour3;
        default:
            return BoardConfig.BoardColour4;
    }
}

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}
bool IsHexDigit(char ch) {
    return IsDigit(ch) || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

// The character at Index, or 0 past the end (0 is no digit and no letter).
char CharAt(std::string_view text, std::size_t index) {
    return index < text.size() ? text[index] : '\0';
}

// What pipe code N (00..59) adds to the text when ANSI is on.
ShortStr<255> PipeCodeSequence(int n) {
    if (n <= 15) return SgrFor(std::uint8_t(n)) + "m";
    if (n >= 20 && n <= 35) return SgrFor(std::uint8_t(n - 20 + 128)) + "m";
    if (n >= 40 && n <= 47) return BgFor(std::uint8_t(n - 40)) + "m";
    if (n >= 51 && n <= 54) return BoardColourText(n - 50);
    // The gaps 16..19, 36..39, 48..50 and 55..59 end here: such a code vanishes from the text and
    // changes no colour.
    return {};
}

}  // namespace

// constinit guarantees the table is ready before any start-up code runs, so lookups do not depend
// on initialisation order.
constinit const std::array<AtXEntry, kAtXCodeCount> AtXTable = BuildAtXTable();

ShortStr<255> SgrFor(std::uint8_t Colour) {
    ShortStr<255> sgr;
    sgr += kEsc;
    sgr += '[';
    // A blinking colour carries no reset, so the background set before it stays. Pipe code 32 asks
    // for 32 - 20 + 128 = 140 and gets ESC[5;1;31 here, then its "m".
    if (Colour >= 128) {
        sgr += "5;";
        Colour = std::uint8_t(Colour - 128);
    } else {
        sgr += "0;";
    }
    if (Colour > 7) {
        sgr += "1;";
        Colour = std::uint8_t(Colour - 8);
    }
    sgr += '3';
    sgr += ColourDigit(Colour);
    return sgr;
}

ShortStr<255> BgFor(std::uint8_t Colour) {
    ShortStr<255> sgr;
    sgr += kEsc;
    sgr += "[4";
    sgr += ColourDigit(Colour);
    return sgr;
}

const AtXEntry* FindAtXCode(char First, char Second) {
    int index = AtXIndex(First, Second);
    return index < 0 ? nullptr : &AtXTable[std::size_t(index)];
}

ShortStr<255> AtXSequence(const AtXEntry& Entry) {
    if (Entry.BoardColour != 0) return BoardColourText(Entry.BoardColour);
    return ShortStr<255>(std::string_view(Entry.Sequence, Entry.Length));
}

void ProcessPipeCodes(ShortStr<255>& Text) {
    // rest is a view into this copy, which must stay unchanged until the loop is done.
    const ShortStr<255> source = Text;
    std::string_view rest = source.View();
    ShortStr<255> result;
    for (std::size_t bar; (bar = rest.find(kPipe)) != std::string_view::npos;) {
        char d1 = CharAt(rest, bar + 1);
        char d2 = CharAt(rest, bar + 2);
        // A code cut off by the end of the text fails this test, since CharAt gives 0 there, and
        // stays as written; so does |60.
        if (d1 >= '0' && d1 <= '5' && IsDigit(d2)) {
            result += rest.substr(0, bar);
            rest.remove_prefix(bar + 3);
            // With ANSI off the code is still taken out, so the caller does not see its
            // characters.
            if (DoorState.AnsiOn) result += PipeCodeSequence((d1 - '0') * 10 + (d2 - '0'));
        } else {
            // Only the bar itself is passed over, so in "||07" the first bar is kept and the
            // second still starts a code.
            result += rest.substr(0, bar + 1);
            rest.remove_prefix(bar + 1);
        }
    }
    result += rest;
    Text = result;
}

void ProcessAtXCodes(ShortStr<255>& Text) {
    const ShortStr<255> source = Text;
    std::string_view rest = source.View();
    ShortStr<255> result;
    for (std::size_t at; (at = rest.find(kAt)) != std::string_view::npos;) {
        char c1 = CharAt(rest, at + 1);
        char c2 = CharAt(rest, at + 2);
        char c3 = CharAt(rest, at + 3);
        // Wider than the table: @X9A passes and is removed, but adds nothing because it has no
        // entry.
        if ((c1 == 'X' || c1 == 'x') && IsDigit(c2) && IsHexDigit(c3)) {
            result += rest.substr(0, at);
            rest.remove_prefix(at + 4);
            if (!DoorState.AnsiOn) continue;
            // Taken as written: a lower-case letter passes the test above but has no entry.
            if (const AtXEntry* entry = FindAtXCode(c2, c3)) result += AtXSequence(*entry);
        } else {
            result += rest.substr(0, at + 1);
            rest.remove_prefix(at + 1);
        }
    }
    result += rest;
    Text = result;
}

}  // namespace door
