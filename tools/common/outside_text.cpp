#include "tools/common/outside_text.h"

#include <cstdint>
#include <cstdio>

namespace tools {

namespace {

// The length of the well-formed UTF-8 sequence at the start of Text and its code point;
// 0 when none starts there (a stray continuation byte, an overlong form, a surrogate, a
// sequence cut short).
std::size_t Utf8Sequence(std::string_view text, char32_t& code) {
    const auto byte = [&](std::size_t i) { return std::uint8_t(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Code points a terminal or a reader of the line takes as more than a character.
bool ActsOnTheLine(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) ||      // C1 controls: 9Bh is a CSI
           code == 0x061C ||                      // Arabic letter mark
           code == 0x200E || code == 0x200F ||    // left-to-right, right-to-left marks
           (code >= 0x202A && code <= 0x202E) ||  // embeddings and overrides
           (code >= 0x2066 && code <= 0x2069) ||  // isolates
           code == 0x2028 || code == 0x2029;      // line and paragraph separators
}

void AppendByteEscape(std::string& out, std::uint8_t byte) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(byte));
    out += escape;
}

void AppendCodeEscape(std::string& out, char32_t code) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(code));
    out += escape;
}

}  // namespace

std::string EscapedOutsideText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(text.substr(at), code);
        if (at + (length == 0 ? 1 : length) > maxBytes) break;
        if (length == 0) {
            AppendByteEscape(out, std::uint8_t(text[at]));
            at += 1;
            continue;
        }
        if (code == '\\' || code == '"') {
            out += '\\';
            out += char(code);
        } else if (code < 0x20 || code == 0x7F) {
            AppendByteEscape(out, std::uint8_t(code));
        } else if (ActsOnTheLine(code)) {
            AppendCodeEscape(out, code);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    if (at < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string QuotedOutsideText(std::string_view text, std::size_t maxBytes) {
    return "\"" + EscapedOutsideText(text, maxBytes) + "\"";
}

}  // namespace tools
