// The caller's VT keys on their way to the door: each form of Home, End and the arrows in
// the door's own, every other key's sequence dropped, the door's own forms and what is no
// key left as they are, and a sequence cut anywhere across reads taken whole.
#include "platform/serial/caller_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::wires::CallerKeys;

std::string Through(CallerKeys& keys, const std::string& bytes) {
    std::vector<std::uint8_t> out;
    keys.Translate(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
    return std::string(out.begin(), out.end());
}

// What Bytes become when nothing follows them in time.
std::string Translated(const std::string& bytes) {
    CallerKeys keys;
    std::string out = Through(keys, bytes);
    std::vector<std::uint8_t> rest;
    keys.Release(rest);
    return out + std::string(rest.begin(), rest.end());
}

struct Case {
    const char* name;
    std::string sent, door;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // Home and End as today's terminals send them.
        {"Home, VT220 and PuTTY", "\x1b[1~", "\x1b[H"},
        {"Home, rxvt", "\x1b[7~", "\x1b[H"},
        {"Home, application mode", "\x1bOH", "\x1b[H"},
        {"Home, xterm", "\x1b[H", "\x1b[H"},
        {"End, VT220 and PuTTY", "\x1b[4~", "\x1b[K"},
        {"End, rxvt", "\x1b[8~", "\x1b[K"},
        {"End, application mode", "\x1bOF", "\x1b[K"},
        {"End, xterm", "\x1b[F", "\x1b[K"},
        {"arrows, application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"Delete, as the door's Del key", "\x1b[3~", "\xD3"},
        // Keys the door has no form for leave nothing.
        {"Insert, PgUp, PgDn", "\x1b[2~\x1b[5~\x1b[6~", ""},
        {"F1-F4, application mode and xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", ""},
        {"F1-F12, VT220", "\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[24~", ""},
        {"F1-F5, the Linux console", "\x1b[[A\x1b[[E", ""},
        {"keys with modifiers", "\x1b[1;5C\x1b[1;2H\x1b[3;5~\x1b[1;2P\x1bO2P\x1b[2$", ""},
        {"the keypad in application mode", "\x1bOp\x1bOM\x1bOx", ""},
        // The door's own decoding, and what is no key at all, go on as they are.
        {"the door's arrows, in either case", "\x1b[A\x1b[b\x1b[K", "\x1b[A\x1b[b\x1b[K"},
        {"ESC [ Z gives Z at the door", "\x1b[Z", "\x1b[Z"},
        {"ESC x gives x at the door", "\x1bx\x1bO\r", "\x1bx\x1bO\r"},
        {"a lone Esc", "\x1b", "\x1b"},
        {"two Escs", "\x1b\x1b", "\x1b\x1b"},
        {"Alt with a key, as PuTTY sends it", "\x1b\x1b[A\x1b\x1bOD\x1b\x1b[4~", ""},
        {"Escs before a character", "\x1b\x1b\x1bx", "\x1b\x1b\x1bx"},
        {"an Esc before a broken sequence", "\x1b\x1b[1\r", "\x1b\x1b[1\r"},
        {"a sequence broken by a control byte", "\x1b[1\r", "\x1b[1\r"},
        {"a sequence broken by another key's", "\x1b[1\x1b[4~x", "\x1b[Kx"},
        {"plain text, CP437 and controls", "world \x82\xD3\x08\x7F\r", "world \x82\xD3\x08\x7F\r"},
        {"a sequence too long to be a key", "\x1b[" + std::string(20, '1') + "~",
         "\x1b[" + std::string(20, '1') + "~"},
    };
    return cases;
}

TEST(CallerKeys, TurnsTheVtFormsIntoTheDoorsAndDropsTheRest) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Translated(c.sent), c.door);
        EXPECT_EQ(Translated("a" + c.sent + "b"), "a" + c.door + "b");
    }
}

TEST(CallerKeys, ASequenceCutAcrossReadsIsTakenWhole) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 1; cut < c.sent.size(); ++cut) {
            CallerKeys keys;
            std::string out = Through(keys, c.sent.substr(0, cut));
            out += Through(keys, c.sent.substr(cut));
            std::vector<std::uint8_t> rest;
            keys.Release(rest);
            EXPECT_EQ(out + std::string(rest.begin(), rest.end()), c.door) << "cut at " << cut;
        }
    }
}

TEST(CallerKeys, HoldsOnlyTheStartOfASequenceAndGivesItUpAsItCame) {
    CallerKeys keys;
    EXPECT_EQ(Through(keys, "ab\x1b["), "ab");
    EXPECT_TRUE(keys.Holding());
    std::vector<std::uint8_t> rest;
    keys.Release(rest);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "\x1b[");
    EXPECT_FALSE(keys.Holding());
    // What comes after the release is new: no key is made of the old start.
    EXPECT_EQ(Through(keys, "4~"), "4~");
    EXPECT_FALSE(keys.Holding());
}

}  // namespace
