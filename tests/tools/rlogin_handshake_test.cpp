// The rlogin handshake as it arrives: in one piece or in many, with the caller's first
// bytes behind it, and every way it is refused.
#include "tools/common/rlogin_handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tools::RloginState;

// What a run of pieces came to: the state after the last piece fed, and the login and error as
// FeedRlogin left them.
struct Outcome {
    RloginState State = RloginState::NeedMore;
    std::size_t Taken = 0;  // over all pieces
    tools::RloginLogin Login;
    std::string Error;
};

// One RloginHandshake lives through all the pieces, as it would for one connection, so what an
// earlier piece held must be remembered there. Feeding stops at the first state other than
// NeedMore; later pieces are not offered.
Outcome Feed(const std::vector<std::string>& pieces) {
    tools::RloginHandshake shake;
    Outcome out;
    for (const std::string& piece : pieces) {
        // FeedRlogin reports the bytes taken from this piece alone, so they are added up here.
        std::size_t taken = 0;
        out.State = tools::FeedRlogin(shake, piece, taken, out.Login, out.Error);
        out.Taken += taken;
        if (out.State != RloginState::NeedMore) break;
    }
    return out;
}

// The count-and-character constructor makes a string of length one even for a zero byte, which a C
// string would lose.
std::vector<std::string> Bytewise(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return pieces;
}

// The length is given because the text starts with a zero byte and would otherwise end there: 1 +
// 4 + 9 + 11 = 25, each field counted with its closing zero.
const std::string kComplete = std::string("\0bbs\0Jane Doe\0ansi/38400\0", 25);

TEST(RloginHandshake, Accepted) {
    const struct {
        const char* Name;
        std::vector<std::string> Pieces;
        // Bytes the handshake itself used. With "y\r" behind it, 25 of the 27 are taken and the
        // last two stay for the door.
        std::size_t Taken;
        // An empty User marks the row with names of 64 letters; its expected strings are built in
        // the loop instead.
        const char* User;
        const char* Terminal;
        // 0 stands both for no speed and for one that is no number; neither is a reason to refuse.
        long Speed;
    } cases[] = {
        {"complete", {kComplete}, kComplete.size(), "Jane Doe", "ansi", 38400},
        {"split across segments",
         {kComplete.substr(0, 3), kComplete.substr(3, 10), kComplete.substr(13)},
         kComplete.size(),
         "Jane Doe",
         "ansi",
         38400},
        {"a byte at a time", Bytewise(kComplete), kComplete.size(), "Jane Doe", "ansi", 38400},
        {"the caller's first keys behind it stay the caller's",
         {kComplete + "y\r"},
         kComplete.size(),
         "Jane Doe",
         "ansi",
         38400},
        {"a board's door name as the terminal",
         {std::string("\0sbbs\0Neo\0xtrn=OTHERDOOR/115200\0", 32)},
         32,
         "Neo",
         "xtrn=OTHERDOOR",
         115200},
        {"no speed", {std::string("\0\0Neo\0vt100\0", 12)}, 12, "Neo", "vt100", 0},
        {"a speed that is no number",
         {std::string("\0\0Neo\0vt100/fast\0", 17)},
         17,
         "Neo",
         "vt100",
         0},
        {"names at their limits",
         {std::string(1, '\0') + std::string(64, 'c') + '\0' + std::string(64, 'u') + '\0' +
          std::string(64, 't') + '\0'},
         196,
         "",
         "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome out = Feed(c.Pieces);
        ASSERT_EQ(out.State, RloginState::Done) << out.Error;
        EXPECT_EQ(out.Taken, c.Taken);
        if (*c.User != '\0') {
            EXPECT_EQ(out.Login.ServerUser, c.User);
            EXPECT_EQ(out.Login.Terminal, c.Terminal);
        } else {
            EXPECT_EQ(out.Login.ServerUser, std::string(64, 'u'));
            EXPECT_EQ(out.Login.Terminal, std::string(64, 't'));
        }
        EXPECT_EQ(out.Login.Speed, c.Speed);
    }
    EXPECT_EQ(Feed({kComplete}).Login.ClientUser, "bbs");
}

TEST(RloginHandshake, NotYetComplete) {
    // The cut stops short of the full length. The last one, 24 bytes, lacks only the closing zero,
    // and even that must not count as done.
    for (std::size_t cut = 0; cut < kComplete.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Outcome out = Feed({kComplete.substr(0, cut)});
        EXPECT_EQ(out.State, RloginState::NeedMore);
        // Bytes of an unfinished handshake are taken too, so the caller must not feed them again
        // with the next piece.
        EXPECT_EQ(out.Taken, cut);
    }
}

// The rows for names that are too long hold 65 letters and no closing zero: the refusal must come
// as soon as the limit is passed, not once the name ends, or a caller could send letters without
// end.
TEST(RloginHandshake, Refused) {
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Error;
    } cases[] = {
        {"no leading zero byte", std::string("bbs\0Jane\0ansi/9600\0", 19),
         "it does not begin with a zero byte"},
        {"a telnet client instead", "\xff\xfb\x01", "it does not begin with a zero byte"},
        {"no server user name", std::string("\0bbs\0\0ansi/9600\0", 16),
         "no server user name: the caller has no name"},
        {"client user name too long", std::string(1, '\0') + std::string(65, 'c'),
         "the client user name is longer than 64 bytes"},
        {"server user name too long", std::string("\0b\0", 3) + std::string(65, 'u'),
         "the server user name is longer than 64 bytes"},
        {"terminal type too long", std::string("\0b\0u\0", 5) + std::string(65, 't'),
         "the terminal type is longer than 64 bytes"},
        {"a control character in a name", std::string("\0b\0Ja\rne\0ansi\0", 14),
         "the server user name holds a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome out = Feed({c.Bytes});
        EXPECT_EQ(out.State, RloginState::Refused);
        // The texts are compared whole, so a change of wording in the parser has to be made here
        // as well.
        EXPECT_EQ(out.Error, c.Error);
    }
}

}  // namespace
