// Telnet framing and UTF-8 translation of a caller's bytes, fed whole, in two pieces at every
// split point, and byte by byte: the decoders keep their state between reads.
#include "platform/serial/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/cp437.h"
#include "platform/serial/utf8_codec.h"

namespace {

using platform::wires::TelnetCodec;
using platform::wires::Utf8Decoder;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// Converting each char to std::uint8_t keeps its bit pattern, so '\xFF' becomes 255 even where
// char is signed. A plain literal passed here ends at its first NUL, so text containing 00h must
// arrive as a std::string, which carries its length.
Bytes B(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Out collects the caller's data after framing is removed; Replies collects the option answers
// meant to go back to the caller.
struct Decoded {
    Bytes Out, Replies;
};

// Decodes Input cut at the given positions, with a codec that made its offers when Offered.
Decoded DecodeTelnet(const Bytes& input, const std::vector<std::size_t>& cuts, bool offered) {
    TelnetCodec codec;
    Decoded d;
    if (offered) {
        codec.Start(d.Replies);
        // The offers themselves are dropped, so Replies later holds just the answers Input
        // provoked, while the codec still remembers having offered.
        d.Replies.clear();
    }
    std::size_t from = 0;
    // Cuts must be ascending and no larger than the input size: cut - from is unsigned and would
    // wrap otherwise.
    for (std::size_t cut : cuts) {
        codec.Decode(input.data() + from, cut - from, d.Out, d.Replies);
        from = cut;
    }
    // The piece after the last cut, or the whole input when there are no cuts.
    codec.Decode(input.data() + from, input.size() - from, d.Out, d.Replies);
    return d;
}

// Every way of reading Input in two pieces, and one byte at a time.
std::vector<std::vector<std::size_t>> Splits(std::size_t size) {
    // The inner braces make one empty cut list, the uncut reading. Size 3 gives {}, {1}, {2} and
    // {1, 2}; sizes 0 and 1 just give the empty list twice.
    std::vector<std::vector<std::size_t>> splits{{}};
    for (std::size_t i = 1; i < size; ++i) splits.push_back({i});
    std::vector<std::size_t> each;
    for (std::size_t i = 1; i < size; ++i) each.push_back(i);
    splits.push_back(each);
    return splits;
}

struct TelnetCase {
    const char* Name;
    // Strings rather than pointers, so that 00h, the BINARY option and the NUL of CR NUL, can
    // stand inside a case; such literals need the s suffix or an explicit length.
    std::string Input;
    std::string Out;
    std::string Replies;
    bool Offered = false;  // our WILL ECHO / WILL SGA went out first
};

// Literals are broken before a letter such as b because a hex escape takes every hex digit after
// it: "\xFFb" would be one oversized character. In "refused offer asked for again", FF FE 03 gets
// no answer, then FF FD 03 draws FF FB 03.
const TelnetCase kTelnetCases[] = {
    {"plain text passes", "hello\x1B[A", "hello\x1B[A", ""},
    {"IAC IAC is one FFh",
     "a\xFF\xFF"
     "b",
     "a\xFF"
     "b",
     ""},
    {"CR NUL is CR", std::string("x\r\0y", 4), "x\ry", ""},
    {"CR LF is CR", "x\r\ny", "x\ry", ""},
    {"CR alone stays", "x\ry", "x\ry", ""},
    {"CR CR LF keeps both CRs", "\r\r\n", "\r\r", ""},
    {"LF alone is Enter", "x\n\ny", "x\r\ry", ""},
    {"command between CR and LF", "\r\xFF\xF1\n", "\r", ""},
    {"NOP, GA and AYT are stripped",
     "a\xFF\xF1"
     "b\xFF\xF9"
     "c\xFF\xF6",
     "abc", ""},
    {"sub-negotiation stripped",
     "a\xFF\xFA\x18\x00xterm\xFF\xF0"
     "b"s,
     "ab", ""},
    {"FFh inside a sub-negotiation",
     "\xFF\xFA\x1F\xFF\xFF\x10\xFF\xF0"
     "z",
     "z", ""},
    {"stray IAC x inside stays inside",
     "\xFF\xFA\x18\xFF\x01q\xFF\xF0"
     "z",
     "z", ""},
    {"DO BINARY accepted", "\xFF\xFD\x00"s, "", "\xFF\xFB\x00"s},
    {"WILL BINARY accepted", "\xFF\xFB\x00"s, "", "\xFF\xFD\x00"s},
    {"DO BINARY twice answered once", "\xFF\xFD\x00\xFF\xFD\x00"s, "", "\xFF\xFB\x00"s},
    {"DONT BINARY after it was on", "\xFF\xFD\x00\xFF\xFE\x00"s, "", "\xFF\xFB\x00\xFF\xFC\x00"s},
    {"DO NAWS refused", "\xFF\xFD\x1F", "", "\xFF\xFC\x1F"},
    {"WILL TTYPE refused", "\xFF\xFB\x18", "", "\xFF\xFE\x18"},
    {"WILL ECHO from the caller refused", "\xFF\xFB\x01", "", "\xFF\xFE\x01"},
    {"WONT and DONT of what is off: silence", "\xFF\xFC\x18\xFF\xFE\x1F", "", ""},
    {"DO ECHO acknowledges our offer",
     "\xFF\xFD\x01\xFF\xFD\x03"
     "k",
     "k", "", true},
    {"refused offer is not argued", "\xFF\xFE\x01", "", "", true},
    {"refused offer asked for again", "\xFF\xFE\x03\xFF\xFD\x03", "", "\xFF\xFB\x03", true},
    {"DONT ECHO after it was on", "\xFF\xFD\x01\xFF\xFE\x01", "", "\xFF\xFC\x01", true},
};

TEST(TelnetCodec, DecodesTheSameHoweverTheInputIsCut) {
    for (const TelnetCase& c : kTelnetCases) {
        SCOPED_TRACE(c.Name);
        const Bytes input = B(c.Input);
        for (const auto& cuts : Splits(input.size())) {
            SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                                          : std::to_string(cuts.size()) + " cuts");
            // A new codec for every cut list, so no state carries over from one reading to the
            // next.
            const Decoded d = DecodeTelnet(input, cuts, c.Offered);
            EXPECT_EQ(d.Out, B(c.Out));
            EXPECT_EQ(d.Replies, B(c.Replies));
        }
    }
}

TEST(TelnetCodec, OffersEchoAndSuppressGoAheadOnce) {
    TelnetCodec codec;
    Bytes replies;
    codec.Start(replies);
    // The second Start must add nothing: the six bytes expected below are one pair of offers.
    codec.Start(replies);
    EXPECT_EQ(replies, B("\xFF\xFB\x01\xFF\xFB\x03"));
    Bytes out;
    // The temporary from B lives until the full call ends, so its data() stays valid; 6 is two
    // three-byte commands.
    codec.Decode(B("\xFF\xFD\x01\xFF\xFD\x03").data(), 6, out, replies);
    EXPECT_TRUE(codec.OursEnabled(platform::wires::telnet::kEcho));
    EXPECT_TRUE(codec.OursEnabled(platform::wires::telnet::kSuppressGoAhead));
}

TEST(TelnetCodec, DoublesFFhTowardsTheCaller) {
    Bytes out;
    for (std::uint8_t b : B("a\xFF"
                            "b"))
        TelnetCodec::Encode(b, out);
    EXPECT_EQ(out, B("a\xFF\xFF"
                     "b"));
}

// The input is 5008 bytes with no closing IAC SE. The bounds on Out demand that the codec swallows
// some of it but gives up in time for "typed" to come through.
TEST(TelnetCodec, SubNegotiationThatNeverEndsGivesTheInputBack) {
    Bytes input = B("\xFF\xFA\x18");
    input.insert(input.end(), 5000, 'x');
    const std::string tail = "typed";
    input.insert(input.end(), tail.begin(), tail.end());
    const Decoded d = DecodeTelnet(input, {}, false);
    // Must stop the test on failure, since stepping back past the start of Out below would be
    // undefined.
    ASSERT_GE(d.Out.size(), tail.size());
    EXPECT_EQ(std::string(d.Out.end() - long(tail.size()), d.Out.end()), tail);
    EXPECT_LT(d.Out.size(), 5000u);
}

// --- UTF-8 ---

Bytes DecodeUtf8(const Bytes& input, const std::vector<std::size_t>& cuts) {
    Utf8Decoder decoder;
    Bytes out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        decoder.Decode(input.data() + from, cut - from, out);
        from = cut;
    }
    decoder.Decode(input.data() + from, input.size() - from, out);
    return out;
}

TEST(Utf8Codec, ControlsAndAsciiPassAndEveryHighByteComesBack) {
    // An int counter, because a std::uint8_t would wrap to 0 and never reach 256.
    for (int ch = 0; ch < 256; ++ch) {
        SCOPED_TRACE(ch);
        Bytes encoded;
        platform::wires::AppendUtf8(std::uint8_t(ch), encoded);
        // Bytes below 80h, controls included, must be sent as themselves and not as the page's
        // pictures for them. The rest are checked against the code page table and then decoded
        // back at every split.
        if (ch < 0x80) {
            EXPECT_EQ(encoded, Bytes{std::uint8_t(ch)});
            continue;
        }
        EXPECT_EQ(encoded, B(platform::cp437::Utf8(std::uint8_t(ch))));
        for (const auto& cuts : Splits(encoded.size())) {
            EXPECT_EQ(DecodeUtf8(encoded, cuts), Bytes{std::uint8_t(ch)});
        }
    }
}

struct Utf8Case {
    const char* Name;
    std::string Input;
    // Code page 437 bytes, not UTF-8: e acute is the single byte 82h.
    std::string Out;
};

// A broken sequence costs one question mark, and the byte that broke it still counts: E2 95 41
// gives "?A", and C3 C3 A9 gives "?" and then 82h. A surrogate's three bytes also give one mark.
const Utf8Case kUtf8Cases[] = {
    {"ANSI and line ends pass", "\x1B[1;31mA\r\n\b\x07", "\x1B[1;31mA\r\n\b\x07"},
    {"e acute", "caf\xC3\xA9", "caf\x82"},
    {"no-break space is FFh", "\xC2\xA0", "\xFF"},
    {"box drawing", "\xE2\x95\x94\xE2\x95\x90", "\xC9\xCD"},
    {"not in the page", "\xE2\x82\xAC", "?"},
    {"four-byte character", "\xF0\x9F\x98\x80!", "?!"},
    {"glyph of a control byte is no control", "\xE2\x98\xBA\xE2\x99\xA5", "??"},
    {"stray continuation",
     "a\x80"
     "b",
     "a?b"},
    {"overlong forms", "\xC0\x80\xE0\x80\x80", "???"},
    {"surrogate", "\xED\xA0\x80", "?"},
    {"cut short by ASCII",
     "\xE2\x95"
     "A",
     "?A"},
    {"cut short by a new character", "\xC3\xC3\xA9", "?\x82"},
    {"bytes UTF-8 never uses", "\xFE\xFF", "??"},
};

TEST(Utf8Codec, DecodesTheSameHoweverTheInputIsCut) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.Name);
        const Bytes input = B(c.Input);
        // The trace names the case but not the cut, so a failure here doesn't tell which split
        // caused it.
        for (const auto& cuts : Splits(input.size())) EXPECT_EQ(DecodeUtf8(input, cuts), B(c.Out));
    }
}

}  // namespace
