#include "platform/keyboard/key_decoder.h"

#include <algorithm>
#include <array>

#include "platform/core/cp437.h"

namespace platform::keyboard {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAnyShift = kLeftShift | kRightShift;

// --- single bytes: the key of the US layout that types them ---

struct ByteKey {
    std::uint8_t Scan = 0;
    std::uint8_t Shift = 0;
};

struct KeyCap {
    char Lower, Upper;
    std::uint8_t Scan;
};
constexpr KeyCap kKeyCaps[] = {
    {'1', '!', 0x02}, {'2', '@', 0x03},  {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07}, {'7', '&', 0x08},  {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C}, {'=', '+', 0x0D},  {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
    {'r', 'R', 0x13}, {'t', 'T', 0x14},  {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
    {'o', 'O', 0x18}, {'p', 'P', 0x19},  {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
    {'s', 'S', 0x1F}, {'d', 'D', 0x20},  {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
    {'j', 'J', 0x24}, {'k', 'K', 0x25},  {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
    {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
    {'v', 'V', 0x2F}, {'b', 'B', 0x30},  {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
    {'.', '>', 0x34}, {'/', '?', 0x35},  {' ', ' ', 0x39},
};

constexpr std::array<ByteKey, 128> BuildByteKeys() {
    std::array<ByteKey, 128> keys{};
    for (const KeyCap& cap : kKeyCaps) {
        keys[std::uint8_t(cap.Lower)] = {cap.Scan, 0};
        if (cap.Upper != cap.Lower) keys[std::uint8_t(cap.Upper)] = {cap.Scan, kLeftShift};
    }
    for (int c = 1; c <= 26; ++c) keys[c] = {keys['a' + c - 1].Scan, kCtrl};
    keys[0x00] = {0x03, kCtrl};  // Ctrl+2
    keys[0x08] = {0x0E, 0};      // Backspace (Ctrl+H on the terminal cannot be told apart)
    keys[0x09] = {0x0F, 0};      // Tab
    keys[0x0A] = {0x1C, kCtrl};  // Ctrl+Enter
    keys[0x0D] = {0x1C, 0};      // Enter
    keys[0x1B] = {0x01, 0};      // Esc
    keys[0x1C] = {0x2B, kCtrl};  // Ctrl+Backslash
    keys[0x1D] = {0x1B, kCtrl};  // Ctrl+]
    keys[0x1E] = {0x07, kCtrl};  // Ctrl+6
    keys[0x1F] = {0x0C, kCtrl};  // Ctrl+Minus
    keys[0x7F] = {0x0E, 0};      // the terminal's Backspace
    return keys;
}
constexpr std::array<ByteKey, 128> kByteKeys = BuildByteKeys();

// --- keys without a character: scan codes alone, by the modifier held ---

enum class Named {
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Home,
    Up,
    PgUp,
    Left,
    Right,
    End,
    Down,
    PgDn,
    Ins,
    Del,
    BackTab,
};

struct Scans {
    std::uint8_t Plain, Shift, Ctrl, Alt;
};
constexpr Scans kScans[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},  // F1-F3
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},  // F4-F6
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},  // F7-F9
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},  // F10-F12
    {0x47, 0x47, 0x77, 0x97},                                                      // Home
    {0x48, 0x48, 0x8D, 0x98},                                                      // Up
    {0x49, 0x49, 0x84, 0x99},                                                      // PgUp
    {0x4B, 0x4B, 0x73, 0x9B},                                                      // Left
    {0x4D, 0x4D, 0x74, 0x9D},                                                      // Right
    {0x4F, 0x4F, 0x75, 0x9F},                                                      // End
    {0x50, 0x50, 0x91, 0xA0},                                                      // Down
    {0x51, 0x51, 0x76, 0xA1},                                                      // PgDn
    {0x52, 0x52, 0x92, 0xA2},                                                      // Ins
    {0x53, 0x53, 0x93, 0xA3},                                                      // Del
    {0x0F, 0x0F, 0x94, 0xA5},                                                      // Shift+Tab
};

// ASCII is 0 for all of them, grey keys included: functions 00h and 10h answer alike here,
// as the old BIOS's 00h does (no E0h marker).
Key NamedKey(Named name, std::uint8_t shift) {
    const Scans& s = kScans[int(name)];
    std::uint8_t scan = (shift & kAlt)        ? s.Alt
                        : (shift & kCtrl)     ? s.Ctrl
                        : (shift & kAnyShift) ? s.Shift
                                              : s.Plain;
    return Key{scan, 0, shift};
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta); Meta counts as Alt.
std::uint8_t ShiftOfModifier(int parameter) {
    if (parameter < 2) return 0;
    int bits = parameter - 1;
    std::uint8_t shift = 0;
    if (bits & 1) shift |= kLeftShift;
    if (bits & (2 | 8)) shift |= kAlt;
    if (bits & 4) shift |= kCtrl;
    return shift;
}

// Final letters shared by the CSI and SS3 forms.
struct LetterKey {
    char Final;
    Named Name;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', Named::Up},   {'B', Named::Down}, {'C', Named::Right}, {'D', Named::Left},
    {'H', Named::Home}, {'F', Named::End},  {'P', Named::F1},    {'Q', Named::F2},
    {'R', Named::F3},   {'S', Named::F4},
};

bool NamedOfLetter(char final, Named& name) {
    for (const LetterKey& k : kLetterKeys) {
        if (k.Final != final) continue;
        name = k.Name;
        return true;
    }
    return false;
}

// rxvt's arrows with a modifier as a small letter.
bool NamedOfSmallLetter(char final, Named& name) {
    if (final < 'a' || final > 'd') return false;
    return NamedOfLetter(char(final - 'a' + 'A'), name);
}

// The VT220 forms ESC [ n ~ by their number n. rxvt sends Shift+F3..F10 as numbers of their
// own, which carry the Shift with them.
struct TildeKey {
    int Number;
    Named Name;
    std::uint8_t Shift;
};
constexpr TildeKey kTildeKeys[] = {
    {1, Named::Home, 0},          {2, Named::Ins, 0},          {3, Named::Del, 0},
    {4, Named::End, 0},           {5, Named::PgUp, 0},         {6, Named::PgDn, 0},
    {7, Named::Home, 0},          {8, Named::End, 0},          {11, Named::F1, 0},
    {12, Named::F2, 0},           {13, Named::F3, 0},          {14, Named::F4, 0},
    {15, Named::F5, 0},           {17, Named::F6, 0},          {18, Named::F7, 0},
    {19, Named::F8, 0},           {20, Named::F9, 0},          {21, Named::F10, 0},
    {23, Named::F11, 0},          {24, Named::F12, 0},         {25, Named::F3, kLeftShift},
    {26, Named::F4, kLeftShift},  {28, Named::F5, kLeftShift}, {29, Named::F6, kLeftShift},
    {31, Named::F7, kLeftShift},  {32, Named::F8, kLeftShift}, {33, Named::F9, kLeftShift},
    {34, Named::F10, kLeftShift},
};

// The key of ESC [ n ~; its own Shift is added to the one the form already has.
bool NamedOfTilde(int number, Named& name, std::uint8_t& shift) {
    for (const TildeKey& k : kTildeKeys) {
        if (k.Number != number) continue;
        name = k.Name;
        shift |= k.Shift;
        return true;
    }
    return false;
}

constexpr int kMaxParameters = 4;
constexpr int kMaxParameterValue = 9999;

struct Parameters {
    int Value[kMaxParameters] = {-1, -1, -1, -1};
    int Count = 0;
    int operator[](int i) const { return i < Count ? Value[i] : -1; }
};

// Reads parameter bytes from bytes[i]; returns the index of the final byte (may be size).
std::size_t ReadParameters(std::string_view bytes, std::size_t i, Parameters& p) {
    p.Count = 1;
    for (; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c >= '0' && c <= '9') {
            int& v = p.Value[p.Count - 1];
            v = std::min((v < 0 ? 0 : v) * 10 + (c - '0'), kMaxParameterValue);
        } else if (c == ';') {
            if (p.Count == kMaxParameters) return i;
            ++p.Count;
        } else {
            return i;
        }
    }
    return i;
}

bool Finish(bool known, Named name, std::uint8_t shift, Key& key) {
    if (known) key = NamedKey(name, shift);
    return known;
}

Decoded Csi(std::string_view bytes, Key& key, std::size_t& consumed) {
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (bytes.size() >= 3 && bytes[2] == '[') {
        if (bytes.size() < 4) return Decoded::Incomplete;
        consumed = 4;
        char f = bytes[3];
        if (f < 'A' || f > 'E') return Decoded::NoKey;
        key = NamedKey(Named(int(Named::F1) + (f - 'A')), 0);
        return Decoded::Key;
    }
    Parameters p;
    std::size_t i = ReadParameters(bytes, 2, p);
    if (i >= kMaxSequence) {
        consumed = i;
        return Decoded::NoKey;
    }
    if (i >= bytes.size()) return Decoded::Incomplete;
    char final = bytes[i];
    if (final < 0x20 || final > 0x7E) {
        consumed = i;  // the byte that broke it is read on its own
        return Decoded::NoKey;
    }
    consumed = i + 1;
    Named name{};
    std::uint8_t shift = 0;
    bool known = false;
    switch (final) {
        case '~':
            shift = ShiftOfModifier(p[1]);
            known = NamedOfTilde(p[0], name, shift);
            break;
        case '$':
        case '^':
        case '@':  // rxvt: Shift, Ctrl, Ctrl+Shift
            shift = final == '$' ? kLeftShift : final == '^' ? kCtrl : (kCtrl | kLeftShift);
            known = NamedOfTilde(p[0], name, shift);
            break;
        case 'Z':
            name = Named::BackTab;
            shift = std::uint8_t(kLeftShift | ShiftOfModifier(p[1]));
            known = true;
            break;
        default:
            if (NamedOfSmallLetter(final, name)) {
                shift = kLeftShift;
                known = true;
            } else {
                shift = ShiftOfModifier(p[1]);
                known = NamedOfLetter(final, name);
            }
            break;
    }
    return Finish(known, name, shift, key) ? Decoded::Key : Decoded::NoKey;
}

Decoded Ss3(std::string_view bytes, Key& key, std::size_t& consumed) {
    // ESC O final, or with a modifier in front of the final (ESC O 2 P from older xterms).
    std::size_t i = 2;
    int modifier = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i < kMaxSequence)
        modifier = std::min(modifier * 10 + (bytes[i++] - '0'), kMaxParameterValue);
    // As long as the longest sequence and no final yet: no key, as for CSI.
    if (i >= kMaxSequence) {
        consumed = i;
        return Decoded::NoKey;
    }
    if (i >= bytes.size()) return Decoded::Incomplete;
    char final = bytes[i];
    consumed = i + 1;
    if (final == 'M') {  // Enter on the keypad
        key = KeyForByte('\r');
        return Decoded::Key;
    }
    Named name{};
    if (NamedOfSmallLetter(final, name)) {  // rxvt's Ctrl+arrows
        key = NamedKey(name, kCtrl);
        return Decoded::Key;
    }
    if (!NamedOfLetter(final, name)) return Decoded::NoKey;
    key = NamedKey(name, ShiftOfModifier(modifier));
    return Decoded::Key;
}

// Alt+key sent as ESC and the key: letters (with Shift when capital), the digit row.
bool AltKey(std::uint8_t ch, Key& key) {
    std::uint8_t scan = 0;
    if (ch >= '1' && ch <= '9')
        scan = std::uint8_t(0x78 + (ch - '1'));
    else if (ch == '0')
        scan = 0x81;
    else if (ch == '-')
        scan = 0x82;
    else if (ch == '=')
        scan = 0x83;
    else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
        scan = kByteKeys[ch].Scan;
    if (scan == 0) return false;
    key = Key{scan, 0, std::uint8_t(kAlt | kByteKeys[ch].Shift)};
    return true;
}

Decoded Utf8Char(std::string_view bytes, Key& key, std::size_t& consumed) {
    std::uint8_t lead = std::uint8_t(bytes[0]);
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    char32_t cp = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return Decoded::Incomplete;
        std::uint8_t b = std::uint8_t(bytes[i]);
        if ((b & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (length == 0) {  // not UTF-8: the byte is taken as a CP437 character as it stands
        consumed = 1;
        key = KeyForByte(lead);
        return Decoded::Key;
    }
    consumed = length;
    std::uint8_t ch = 0;
    if (!cp437::FromUnicode(cp, ch)) return Decoded::NoKey;
    key = Key{0, ch, 0};  // as typed on the numeric pad with Alt: no scan code
    return Decoded::Key;
}

}  // namespace

Key KeyForByte(std::uint8_t byte) {
    if (byte >= 0x80) return Key{0, byte, 0};
    if (byte == 0x7F) return Key{0x0E, 0x08, 0};
    return Key{kByteKeys[byte].Scan, byte, kByteKeys[byte].Shift};
}

Decoded DecodeNext(std::string_view bytes, Key& key, std::size_t& consumed) {
    std::uint8_t first = std::uint8_t(bytes[0]);
    if (first >= 0x80) return Utf8Char(bytes, key, consumed);
    consumed = 1;
    if (first != kEsc) {
        key = KeyForByte(first);
        return Decoded::Key;
    }
    if (bytes.size() < 2) return Decoded::Incomplete;
    std::uint8_t second = std::uint8_t(bytes[1]);
    if (second == '[') return Csi(bytes, key, consumed);
    if (second == 'O') return Ss3(bytes, key, consumed);
    if (AltKey(second, key)) {
        consumed = 2;
        return Decoded::Key;
    }
    // ESC before anything else is the Esc key; what follows is read on its own.
    key = KeyForByte(kEsc);
    return Decoded::Key;
}

}  // namespace platform::keyboard
