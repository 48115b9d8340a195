// The call log's fields and a door's standard error cut into lines.
#include "tools/common/call_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each field is checked inside a whole line, so the space before it and the line end after it are
// tested too. By these cases Plain adds quotes just for an empty value, a space or an equals sign,
// while Outside quotes even "Jo" and writes control and high bytes as \x and two hex digits.
TEST(CallLogLine, QuotesWhatMustBeAndEscapesOutsideBytes) {
    const struct {
        const char* Name;
        tools::LogField Field;
        const char* Written;
    } cases[] = {
        {"a number", tools::Plain("node", 7), "node=7"},
        {"a word", tools::Plain("outcome", "hung-up"), "outcome=hung-up"},
        {"a word with a space", tools::Plain("why", "no new calls"), "why=\"no new calls\""},
        {"nothing", tools::Plain("wire", ""), "wire=\"\""},
        {"an equals sign", tools::Plain("x", "a=b"), "x=\"a=b\""},
        {"a name", tools::Outside("name", "Jane Doe"), "name=\"Jane Doe\""},
        {"a name without a space", tools::Outside("name", "Jo"), "name=\"Jo\""},
        {"quotes and a backslash", tools::Outside("name", "Bob\" node=9 \\"),
         "name=\"Bob\\\" node=9 \\\\\""},
        {"a line end and ESC", tools::Outside("text", "a\nb\x1B[2J"), "text=\"a\\x0Ab\\x1B[2J\""},
        {"a CP437 letter", tools::Outside("name", "J\x81rgen"), "name=\"J\\x81rgen\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string line = tools::CallLogLine(0, "end", {c.Field});
        // The time before the event depends on the machine's zone, so the comparison starts after
        // it.
        const std::size_t fields = line.find(" event=end ");
        ASSERT_NE(fields, std::string::npos) << line;
        // " event=end " is 11 characters with both its spaces, so the rest begins at the field's
        // name.
        EXPECT_EQ(line.substr(fields + 11), std::string(c.Written) + "\n");
    }
}

TEST(CallLogLine, StartsWithTheLocalTimeAndItsZone) {
    // POSIX counts zones west of Greenwich as positive, so UTC-2 is two hours ahead: 86400,
    // midnight UTC on 2 January, reads 02:00 with +02:00.
    setenv("TZ", "UTC-2", 1);
    tzset();
    EXPECT_EQ(tools::CallLogLine(86400, "stop", {tools::Plain("running", 0)}),
              "time=1970-01-02T02:00:00+02:00 event=stop running=0\n");
    unsetenv("TZ");
    tzset();
}

TEST(CallOutcome, NamesHowTheDoorEnded) {
    const struct {
        int Exit;
        const char* Outcome;
    } cases[] = {{0, "ended"},  {1, "thrown-out"}, {99, "hung-up"},
                 {2, "failed"}, {127, "failed"},   {137, "killed"}};
    for (const auto& c : cases) EXPECT_STREQ(tools::CallOutcome(c.Exit), c.Outcome) << c.Exit;
}

// Each piece stands for one read. The same DoorLines takes them all, since it has to carry an
// unfinished line from one Feed to the next.
std::vector<std::string> Cut(const std::vector<std::string>& pieces) {
    tools::DoorLines lines;
    std::vector<std::string> got;
    const auto take = [&](std::string_view line) { got.emplace_back(line); };
    for (const std::string& p : pieces) lines.Feed(p, take);
    // Finish hands over a last line that had no end, such as "last words", and must add nothing
    // after "\n\n".
    lines.Finish(take);
    return got;
}

TEST(DoorLines, CutsAtLineEndsAcrossReadsAndLongLinesInPieces) {
    // A line of just the limit must not bring an empty one after it when its line end arrives.
    const std::string longLine(tools::kDoorLineBytes, 'x');
    const struct {
        const char* Name;
        std::vector<std::string> Pieces;
        std::vector<std::string> Lines;
    } cases[] = {
        {"one line", {"Seat: here\n"}, {"Seat: here"}},
        {"CR LF", {"No carrier...\r\n"}, {"No carrier..."}},
        {"split across reads", {"Se", "at: a\nb", "\n"}, {"Seat: a", "b"}},
        {"an empty line", {"\n\n"}, {"", ""}},
        {"no end at the last", {"a\nlast words"}, {"a", "last words"}},
        {"too long", {longLine + "yz\n"}, {longLine, "yz"}},
        {"exactly the limit", {longLine + "\n", "next\n"}, {longLine, "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Cut(c.Pieces), c.Lines);
    }
}

}  // namespace
