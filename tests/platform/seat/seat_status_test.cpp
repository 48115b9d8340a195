// A node's status as the seat's socket carries it, and what the machine tells a seat that
// attaches.
#include <gtest/gtest.h>

#include <string>

#include "platform/seat/seat_protocol.h"

namespace {

namespace seat = platform::seat;

std::string PayloadOf(const std::string& message) {
    std::size_t pos = 0;
    seat::Message type{};
    std::string_view payload;
    EXPECT_EQ(seat::NextMessage(message, pos, type, payload), seat::Parse::Ok);
    EXPECT_EQ(type, seat::Message::Status);
    return std::string(payload);
}

TEST(SeatStatus, ReadsBackWhatWasWrittenTextsCut) {
    const struct {
        const char* Name;
        seat::NodeStatus Status;
        std::string Who;  // as read back
    } cases[] = {
        {"a caller", {4, 1798243200, 25, 1, "Ada Lovelace", "at the question"}, "Ada Lovelace"},
        {"no limit, node 255", {255, 0, seat::kNoMinutesLeft, 0, "", "in the door"}, ""},
        {"a CP437 name", {1, 7, 0, 3, "Bo \x84rjan", "in chat"}, "Bo \x84rjan"},
        {"a name too long",
         {2, 7, 999, 0, std::string(200, 'n'), "in the editor"},
         std::string(seat::kMaxStatusText, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        seat::NodeStatus back;
        ASSERT_TRUE(seat::ParseStatus(PayloadOf(seat::StatusMessage(c.Status)), back));
        EXPECT_EQ(back.Node, c.Status.Node);
        EXPECT_EQ(back.Since, c.Status.Since);
        EXPECT_EQ(back.MinutesLeft, c.Status.MinutesLeft);
        EXPECT_EQ(back.OtherSeats, c.Status.OtherSeats);
        EXPECT_EQ(back.Who, c.Who);
        EXPECT_EQ(back.Doing, c.Status.Doing);
    }
}

TEST(SeatStatus, TheLayoutIsLittleEndianWithLengthBytes) {
    const std::string payload =
        PayloadOf(seat::StatusMessage({0x0102, 0x0A0B0C0D, -2, 1, "A", "bc"}));
    EXPECT_EQ(payload, std::string("\x02\x01"
                                   "\x0D\x0C\x0B\x0A\0\0\0\0"
                                   "\xFE\xFF"
                                   "\x01"
                                   "\x01"
                                   "A"
                                   "\x02"
                                   "bc",
                                   18));
}

TEST(SeatStatus, RefusesAPayloadThatIsCutShort) {
    const std::string whole = PayloadOf(seat::StatusMessage({1, 2, 3, 0, "Who", "doing"}));
    for (std::size_t size = 0; size < whole.size(); ++size) {
        seat::NodeStatus status;
        EXPECT_FALSE(seat::ParseStatus(std::string_view(whole).substr(0, size), status)) << size;
    }
}

// A text over the status's limit comes from no writer of statuses, which cuts every text to
// it: the payload is refused, not taken as a status that reads back otherwise.
TEST(SeatStatus, RefusesATextLongerThanAStatusCarries) {
    for (std::size_t length : {seat::kMaxStatusText, seat::kMaxStatusText + 1, std::size_t(255)}) {
        SCOPED_TRACE(length);
        std::string payload = PayloadOf(seat::StatusMessage({1, 2, 3, 0, "", "doing"}));
        // Who's length byte follows the 13 bytes of numbers.
        payload.replace(13, 1, 1, char(length));
        payload.insert(14, std::string(length, 'w'));
        seat::NodeStatus status;
        EXPECT_EQ(seat::ParseStatus(payload, status), length <= seat::kMaxStatusText);
    }
}

}  // namespace
