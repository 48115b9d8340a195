// The screen's listeners: who is told what (text as it is written, the taking of the screen,
// frames, the bell, a host program's turn, the end), where the machine's waits flush, and
// long output shown between yields to those who ask for it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/core/events.h"
#include "platform/extensions.h"
#include "platform/machine.h"
#include "platform/screen/screen.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace screen = platform::screen;
namespace events = platform::events;
using Clock = std::chrono::steady_clock;

// A listener that writes down what it is told, in one log that several may share.
struct Recorder {
    std::string Name;
    std::vector<std::string>* Log = nullptr;
    int Frames = 0;
    std::string LastRow1;  // the first row of the last frame it was given
    int Id = -1;

    static Recorder& Of(void* context) { return *static_cast<Recorder*>(context); }
    void Note(const std::string& what) { Log->push_back(Name + " " + what); }
    void Saw(const screen::Frame& frame) {
        LastRow1.assign(reinterpret_cast<const char*>(frame.Cells), 160);
        std::string text;
        for (std::size_t i = 0; i < LastRow1.size(); i += 2) text += LastRow1[i];
        LastRow1 = text.substr(0, text.find_last_not_of(' ') + 1);
    }

    void Register(screen::ListenerWants wants) {
        Id = screen::AddListener(
            screen::Listener{
                .Context = this,
                .Text =
                    [](void* c, std::uint8_t ch, bool asLine) {
                        Of(c).Note(std::string("text ") + char(ch) + (asLine ? " as a line" : ""));
                    },
                .Taken = [](void* c, const screen::Frame&) { Of(c).Note("taken"); },
                .Changed =
                    [](void* c, const screen::Frame& frame) {
                        ++Of(c).Frames;
                        Of(c).Saw(frame);
                    },
                .Bell = [](void* c) { Of(c).Note("bell"); },
                .PutAside = [](void* c, const screen::Frame&) { Of(c).Note("put aside"); },
                .TakenBack = [](void* c, const screen::Frame&) { Of(c).Note("taken back"); },
                .Ended =
                    [](void* c, const screen::Frame& frame) {
                        Of(c).Saw(frame);
                        Of(c).Note("ended on \"" + Of(c).LastRow1 + "\"");
                    }},
            wants);
    }
};

// The recorders live as long as the fixture: the machine's stop after each case tells them
// the end.
class ScreenListenersTest : public testsupport::MachineTest {
  protected:
    Recorder& Listen(const char* name, screen::ListenerWants wants = {}) {
        Recorder& r = recorders_.emplace_back();
        r.Name = name;
        r.Log = &log_;
        r.Register(wants);
        return r;
    }
    std::vector<std::string> log_;
    std::deque<Recorder> recorders_;  // stays put as recorders are added
};

TEST_F(ScreenListenersTest, EachIsToldWhatEveryListenerIsAndTextOnlyWhenItAsks) {
    Recorder& lines = Listen("lines", {.Text = true});
    Recorder& seat = Listen("seat");
    screen::WriteString("a");
    screen::TakeScreen();
    screen::WriteString("b");
    screen::WriteStandardOutput("c");
    screen::WriteChar(7);
    screen::ExitChainStarts();
    screen::WriteString("d");
    EXPECT_EQ(log_,
              (std::vector<std::string>{"lines text a as a line", "lines taken", "seat taken",
                                        "lines text b", "lines text c as a line", "lines text \a",
                                        "lines bell", "seat bell", "lines text d as a line"}));

    // Wants change as the listener goes.
    log_.clear();
    screen::SetListenerWants(lines.Id, {});
    screen::SetListenerWants(seat.Id, {.Text = true});
    screen::WriteString("e");
    EXPECT_EQ(log_, std::vector<std::string>{"seat text e as a line"});
}

// A listener that wants text only as lines hears exactly the characters that go out as lines
// (before the screen is taken, from standard output, in the exit chain), beside one that wants
// every character; alone, it is asked nothing while the program draws on a taken screen.
struct LinesOnlyCase {
    const char* name;
    bool withAll;
    std::vector<std::string> want;
};

class LinesOnlyListenerTest : public ScreenListenersTest,
                              public ::testing::WithParamInterface<LinesOnlyCase> {};

TEST_P(LinesOnlyListenerTest, HearsOnlyWhatGoesOutAsLines) {
    if (GetParam().withAll) Listen("all", {.Text = true});
    Listen("lines", {.Text = true, .LinesOnly = true});
    screen::WriteString("a");
    screen::TakeScreen();
    screen::WriteString("b");
    screen::WriteStandardOutput("c");
    screen::ExitChainStarts();
    screen::WriteString("d");
    EXPECT_EQ(log_, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinesOnlyListenerTest,
    ::testing::Values(LinesOnlyCase{"BesideAListenerToEveryCharacter",
                                    true,
                                    {"all text a as a line", "lines text a as a line", "all taken",
                                     "lines taken", "all text b", "all text c as a line",
                                     "lines text c as a line", "all text d as a line",
                                     "lines text d as a line"}},
                      LinesOnlyCase{"Alone",
                                    false,
                                    {"lines text a as a line", "lines taken",
                                     "lines text c as a line", "lines text d as a line"}}),
    [](const ::testing::TestParamInfo<LinesOnlyCase>& info) { return info.param.name; });

// Whatever the program is doing when the machine waits or gives the processor away, what it
// wrote is shown then, without a flush of its own.
TEST_F(ScreenListenersTest, WhereTheMachineWaitsTheListenersAreShownTheScreen) {
    struct Case {
        const char* name;
        void (*wait)();
    } cases[] = {
        {"a yield", [] { events::Yield(); }},
        {"a BIOS wait of no length", [] { screen::Delay(0); }},
        {"a BIOS wait", [] { screen::Delay(5); }},
        {"a loop of safe points that finds nothing",
         [] {
             for (int i = 0; i < 200; ++i) events::SafePoint();
         }},
    };
    Recorder& r = Listen("r");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen::GotoXY(1, 1);
        screen::ClrEol();
        screen::WriteString(c.name);
        EXPECT_NE(r.LastRow1, c.name);  // nothing shown while it is written
        c.wait();
        EXPECT_EQ(r.LastRow1, c.name);
    }
}

// Output without a yield is flushed now and then once a listener asks for it (a terminal the
// program has taken, a seat somebody watches); a flush is for every listener.
TEST_F(ScreenListenersTest, LongOutputIsFlushedBetweenYieldsOnceSomebodyAsks) {
    Recorder& follower = Listen("follower");
    Recorder& other = Listen("other");
    auto writeFor = [](std::chrono::milliseconds span, auto done) {
        auto end = Clock::now() + span;
        while (!done() && Clock::now() < end) screen::WriteString("output ");
    };
    // Well past the interval of those flushes.
    writeFor(std::chrono::milliseconds(60), [] { return false; });
    EXPECT_EQ(follower.Frames + other.Frames, 0);

    screen::SetListenerWants(follower.Id, {.LongOutput = true});
    writeFor(std::chrono::seconds(2), [&] { return follower.Frames > 0; });
    EXPECT_GT(follower.Frames, 0);
    EXPECT_EQ(other.Frames, follower.Frames);
}

TEST_F(ScreenListenersTest, AHostProgramsTurnIsToldOnceEachWay) {
    Listen("r");
    screen::TakeBack();  // never put aside: nothing to take back
    screen::PutAside();
    screen::PutAside();
    screen::TakeBack();
    screen::TakeBack();
    EXPECT_EQ(log_, (std::vector<std::string>{"r put aside", "r taken back"}));
}

TEST_F(ScreenListenersTest, OneListenerIsShownAloneAndARemovedOneIsToldNothing) {
    Recorder& a = Listen("a");
    Recorder& b = Listen("b");
    screen::WriteString("now");
    screen::ShowTo(a.Id);
    EXPECT_EQ(a.LastRow1, "now");
    EXPECT_EQ(b.Frames, 0);
    screen::RemoveListener(a.Id);
    screen::Flush();
    screen::WriteChar(7);
    EXPECT_EQ(a.Frames, 1);
    EXPECT_EQ(b.Frames, 1);
    EXPECT_EQ(log_, std::vector<std::string>{"b bell"});
}

// At the machine's stop each listener gets the last screen, the newest first (the seat's
// watchers see the end before the terminal is given back), and nothing after it.
TEST_F(ScreenListenersTest, TheEndComesNewestFirstWithTheLastScreen) {
    Listen("terminal");
    Listen("seat");
    screen::WriteString("last words");
    platform::Shutdown();
    screen::Flush();
    EXPECT_EQ(log_, (std::vector<std::string>{"seat ended on \"last words\"",
                                              "terminal ended on \"last words\""}));
}

}  // namespace
