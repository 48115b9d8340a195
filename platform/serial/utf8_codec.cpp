/*
 * Translates between the chip's CP437 bytes and a UTF-8 terminal. When decoding, a lead byte sets
 * how many continuation bytes are missing and the smallest code point its length may carry, and
 * Finish judges the result once the last one arrives. That state lives in the decoder, so a
 * character may be split between calls.
 */
#include "platform/serial/utf8_codec.h"

#include "platform/core/cp437.h"

namespace platform::wires {

namespace {
constexpr std::uint8_t kUnknown = '?';

bool IsContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}
}  // namespace

void AppendUtf8(std::uint8_t cp437, std::vector<std::uint8_t>& out) {
    if (cp437 < 0x80) {
        out.push_back(cp437);
        return;
    }
    for (char c : cp437::Utf8(cp437)) out.push_back(std::uint8_t(c));
}

void Utf8Decoder::Finish(std::vector<std::uint8_t>& out) {
    std::uint8_t ch = kUnknown;
    // The bytes E0 80 AF assemble to 2Fh, below the 800h least for three bytes, so this overlong
    // slash becomes '?'; surrogates are refused too.
    const bool wellFormed = codePoint_ >= least_ && codePoint_ <= 0x10FFFF &&
                            !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
    if (!wellFormed || !cp437::FromUnicode(codePoint_, ch) || ch < 0x20 || ch == 0x7F) {
        ch = kUnknown;
    }
    out.push_back(ch);
}

void Utf8Decoder::Decode(const std::uint8_t* input, std::size_t count,
                         std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = input[i];
        if (missing_ > 0) {
            if (IsContinuation(byte)) {
                codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
                if (--missing_ == 0) Finish(out);
                continue;
            }
            // Cut short: the broken character is one unknown, and this byte starts afresh.
            missing_ = 0;
            out.push_back(kUnknown);
        }
        if (byte < 0x80) {
            out.push_back(byte);
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            // For C3 A9 this keeps 03h; the next byte makes it (03h << 6) | 29h = E9h.
            missing_ = 1, codePoint_ = byte & 0x1F, least_ = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            missing_ = 2, codePoint_ = byte & 0x0F, least_ = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            missing_ = 3, codePoint_ = byte & 0x07, least_ = 0x10000;
        } else {
            out.push_back(kUnknown);  // a stray continuation, or a byte UTF-8 never uses
        }
    }
}

}  // namespace platform::wires
