// Outside bytes as the tools show them: nothing that acts on a terminal or on the line comes
// through raw, quotes cannot be closed from inside, and a long text is cut with a mark.
#include "tools/common/outside_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(EscapedOutsideText, EachKindOfByte) {
    const struct {
        const char* Name;
        std::string Text, Shown;
    } cases[] = {
        {"plain text", "Jane Q. Doe, 38400", "Jane Q. Doe, 38400"},
        {"a screen clear and a window title", "\x1b[2J\x1b]0;pwned\x07",
         "\\x1B[2J\\x1B]0;pwned\\x07"},
        {"NUL, CR, LF, tab, DEL", std::string("a\0b\r\n\t\x7F", 7), "a\\x00b\\x0D\\x0A\\x09\\x7F"},
        {"a raw 8-bit CSI",
         "\x9B"
         "2J",
         "\\x9B2J"},
        {"an 8-bit CSI written as UTF-8",
         "\xC2\x9B"
         "2J",
         "\\u009B2J"},
        {"a right-to-left override", "Mal\xE2\x80\xAElory", "Mal\\u202Elory"},
        {"an isolate and its end", "\xE2\x81\xA7x\xE2\x81\xA9", "\\u2067x\\u2069"},
        {"right-to-left and Arabic marks", "\xE2\x80\x8F\xD8\x9C", "\\u200F\\u061C"},
        {"a line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\\u2028b"},
        {"quotes and backslashes", "say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
        {"UTF-8 letters stay", "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80",
         "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a CP437 letter", "J\x81rgen", "J\\x81rgen"},
        {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"a sequence cut short", "ab\xE2\x80", "ab\\xE2\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tools::EscapedOutsideText(c.Text), c.Shown);
    }
    EXPECT_EQ(tools::QuotedOutsideText("a\"b"), "\"a\\\"b\"");
}

TEST(EscapedOutsideText, ALongTextIsCutWithAMark) {
    EXPECT_EQ(tools::EscapedOutsideText(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(tools::EscapedOutsideText(std::string(1 << 20, '9')),
              std::string(80, '9') + "...(1048576 bytes)");
    // Never inside a character: the euro sign that would straddle the limit goes whole.
    EXPECT_EQ(tools::EscapedOutsideText(std::string(79, 'a') + "\xE2\x82\xAC", 80),
              std::string(79, 'a') + "...(82 bytes)");
    EXPECT_EQ(tools::QuotedOutsideText(std::string(10, '\x1b'), 4),
              "\"\\x1B\\x1B\\x1B\\x1B...(10 bytes)\"");
}

// Whatever the bytes, what comes out is printable UTF-8 of bounded length: no C0 byte, no
// DEL, no C1 or bidirectional code point, and no quote without its backslash.
TEST(EscapedOutsideText, AnyBytesComeOutPrintable) {
    // Random bytes, with the sequences that matter mixed in often.
    const char* const pieces[] = {"\xE2\x80\xAE",     "\xC2\x9B", "\xE2\x81\xA6", "\xC3\xA9",
                                  "\xF0\x9F\x98\x80", "\"",       "\\",           "\x1b["};
    std::mt19937 random(25);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = random() % 200;
        while (text.size() < length) {
            if (random() % 3 == 0) {
                text += pieces[random() % std::size(pieces)];
            } else {
                text += char(random() % 4 == 0 ? 0x80 + random() % 0x40 : random());
            }
        }
        const std::string shown = tools::EscapedOutsideText(text, 64);
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_LE(shown.size(), 64u * 4 + 20);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const unsigned char c = shown[i];
            ASSERT_TRUE(c >= 0x20 && c != 0x7F) << i;
            if (c == '\\') {
                ++i;  // an escape: what follows it is its own
                continue;
            }
            ASSERT_NE(c, '"') << i;
            if (c < 0x80) continue;
            // A well-formed sequence whose code point does not act on the line.
            const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            ASSERT_GE(c, 0xC2) << i;
            ASSERT_LE(i + std::size_t(length), shown.size());
            char32_t code = c & (0x3F >> (length - 1));
            for (int k = 1; k < length; ++k) {
                ASSERT_EQ(static_cast<unsigned char>(shown[i + std::size_t(k)]) & 0xC0, 0x80);
                code = (code << 6) | (static_cast<unsigned char>(shown[i + std::size_t(k)]) & 0x3F);
            }
            ASSERT_FALSE(code >= 0x80 && code <= 0x9F) << i;
            ASSERT_FALSE(code >= 0x202A && code <= 0x202E) << i;
            ASSERT_FALSE(code >= 0x2066 && code <= 0x2069) << i;
            i += std::size_t(length - 1);
        }
    }
}

}  // namespace
