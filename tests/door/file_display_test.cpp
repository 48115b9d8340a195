// Display files to the caller: which version is shown, the More prompt after a screenful,
// what a file's bytes become, files other holders have open, and the sysop's file prompt.
#include "door/file_display.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/port_table.h"
#include "door/board_records.h"
#include "door/door_state.h"
#include "door/status_bar.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/dos/dos.h"
#include "platform/keyboard/keyboard.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"
#include "tests/support/scripted_keys.h"
#include "tests/support/temp_dir.h"

namespace {

using door::DoorState;
using doortest::Line;
namespace dos = platform::dos;

constexpr const char* kMore = "More [Y/n] >";

// Global because CountingFlush gets no pointer to the test; SetUp sets it back to 0.
int OutputFlushes = 0;
// Dropping input empties what the caller typed ahead. Dropping output is only counted and
// Line.received is kept, so a test can still read everything that was sent.
void CountingFlush(comm::CommPort*, bool input, bool output) {
    if (input) Line.toDoor.clear();
    if (output) ++OutputFlushes;
}

class FileDisplayTest : public doortest::DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        GoRemote();
        // Set after GoRemote, so that installing the test line cannot replace it.
        comm::PortDriver.FlushBuffers = CountingFlush;
        OutputFlushes = 0;
    }
    std::string Path(const std::string& name) const { return dir_ / name; }
    void Write(const std::string& name, const std::string& bytes) const {
        // Binary mode keeps CR, LF and 1Ah as given. The temporary stream closes at the end of the
        // statement, so the file is complete before the door opens it.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    // Answers are queued before the display starts, because the call does not return between
    // prompts.
    static void Answer(const std::string& keys) {
        for (char c : keys) Line.toDoor.push_back(std::uint8_t(c));
    }
    testsupport::TempDir dir_;
};

std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

// The numbers of the lines after which the More prompt came.
std::vector<int> PromptsAfter(const std::string& sent) {
    std::vector<int> after;
    for (auto at = sent.find(kMore); at != std::string::npos; at = sent.find(kMore, at + 1)) {
        auto lineAt = sent.rfind("line ", at);
        after.push_back(lineAt == std::string::npos ? 0 : std::stoi(sent.substr(lineAt + 5)));
    }
    return after;
}

TEST_F(FileDisplayTest, TheVersionShownFollowsTheCallersAnsi) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        const char* asked;
        bool ansi;
        const char* shown;  // the content of the file shown; each holds its own name
    } cases[] = {
        {"both, with ANSI", {"X.ANS", "X.ASC"}, "X", true, "X.ANS"},
        {"both, without ANSI", {"X.ANS", "X.ASC"}, "X", false, "X.ASC"},
        {"only .ANS, without ANSI", {"X.ANS"}, "X", false, ""},
        {"only .ASC, with ANSI", {"X.ASC"}, "X", true, "X.ASC"},
        {"the name as given", {"X", "X.ANS"}, "X", true, "X"},
        {"a name with its extension", {"X.ANS", "X.ASC"}, "X.ANS", false, "X.ANS"},
        {"nothing there", {}, "X", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const char* f : c.files) Write(f, std::string(f) + "\r\n");
        DoorState.AnsiOn = c.ansi;
        door::DisplayFile(Path(c.asked), false);
        EXPECT_EQ(Line.received, *c.shown ? std::string(c.shown) + "\r\n" : "");
        // The directory belongs to the fixture object and outlives the TearDown and SetUp above,
        // so a file left here would change which version the next row finds.
        for (const char* f : c.files) std::filesystem::remove(Path(f));
    }
}

TEST_F(FileDisplayTest, TheMorePromptAfterEachScreenful) {
    struct Case {
        const char* name;
        std::uint16_t pageLength;
        bool pause;
        std::string answers;
        std::vector<int> promptsAfter;
        int lastLineShown;
    } cases[] = {
        {"24 lines", 24, true, "yy", {23, 46}, 50},
        {"any key goes on", 24, true, " \r", {23, 46}, 50},
        {"N stops", 24, true, "n", {23}, 23},
        {"n stops too", 24, true, "nyyy", {23}, 23},
        {"a page of one line", 1, true, std::string(50, 'y'), {}, 50},
        {"page length 0 never stops", 0, true, "", {}, 50},
        {"without pause", 24, false, "", {}, 50},
    };
    // Index 4 is the page of one line, whose list is 1 to 50; a row added above it must move this
    // index too.
    cases[4].promptsAfter.clear();
    for (int i = 1; i <= 50; ++i) cases[4].promptsAfter.push_back(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Write("LONG.ASC", Lines(1, 50));
        door::CallerInfo.PageLength = c.pageLength;
        Answer(c.answers);
        door::DisplayFile(Path("LONG"), c.pause);
        EXPECT_EQ(PromptsAfter(Line.received), c.promptsAfter);
        EXPECT_NE(Line.received.find(Lines(c.lastLineShown, c.lastLineShown)), std::string::npos);
        EXPECT_EQ(Line.received.find(Lines(c.lastLineShown + 1, c.lastLineShown + 1)),
                  std::string::npos);
        bool stopped = c.lastLineShown < 50;
        if (stopped) {
            // The answer's line end, then what was queued for the caller and typed ahead is
            // dropped.
            EXPECT_EQ(Line.received.substr(Line.received.size() - 17),
                      std::string("\x1b[s") + kMore + "\r\n");
            EXPECT_EQ(OutputFlushes, 1);
            EXPECT_TRUE(Line.toDoor.empty());
        } else {
            EXPECT_EQ(OutputFlushes, 0);
            // The text after an answer overwrites the prompt on the screen.
            if (!c.promptsAfter.empty() && c.promptsAfter.back() < 50) {
                EXPECT_EQ(platform::screen::ScreenText().find(kMore), std::string::npos);
            }
        }
    }
}

// Only a CR ends a line, so a file with bare LFs is one unfinished line and gets a single CR LF at
// its very end. Text cut off by the end of the file or by 1Ah is finished the same way, but
// nothing is added when no text is pending.
TEST_F(FileDisplayTest, WhatAFilesBytesBecome) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string sent;
    } cases[] = {
        {"CR LF lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"the last line without a line end", "one\r\ntwo", "one\r\ntwo\r\n"},
        {"a lone CR ends a line", "one\rtwo\r", "one\r\ntwo\r\n"},
        {"an empty line is copied through", "one\r\n\r\ntwo\r\n", "one\r\n\r\ntwo\r\n"},
        {"LF-only lines pass unchanged", "one\ntwo\n", "one\ntwo\n\r\n"},
        {"nothing after the 1Ah mark", std::string("art\r\n\x1A") + "SAUCE00 trailer\r\n",
         "art\r\n"},
        {"a mark right after text ends the line", std::string("art\x1A") + "SAUCE00", "art\r\n"},
        {"an empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line.received.clear();
        Write("F.ASC", c.bytes);
        door::ShowTextFile(Path("F.ASC"), false);
        EXPECT_EQ(Line.received, c.sent);
    }
}

TEST_F(FileDisplayTest, LinesAreCountedOnlyAtTheirEnds) {
    // An empty line is not counted: with a page of 3 the prompt comes after two real lines.
    Write("F.ASC", "a\r\n\r\nb\r\nc\r\n");
    door::CallerInfo.PageLength = 3;
    Answer("y");
    door::ShowTextFile(Path("F.ASC"), true);
    // As with 24 and 23, a page of 3 stops after two counted lines, here a and b. The cursor
    // position saved before the prompt is restored after the answer, so c is written over the
    // prompt.
    EXPECT_EQ(Line.received, std::string("a\r\n\r\nb\r\n\x1b[s") + kMore + "\x1b[uc\r\n");
}

TEST_F(FileDisplayTest, FilesOtherHoldersHaveOpen) {
    Write("SHARED.ASC", "held by another node\r\n");
    struct Case {
        const char* name;
        // A DOS open mode with sharing in the high digit and access in the low one: 0x42 is
        // deny-none with read/write, 0x20 deny-write with read, 0x12 deny-all with read/write. The
        // first row also needs the display's own open not to deny writing, since the other holder
        // can write.
        std::uint8_t otherMode;
        bool shown;
    } cases[] = {
        {"written with deny-none", 0x42, true},
        {"read with deny-write", 0x20, true},
        {"held exclusively", 0x12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line.received.clear();
        std::uint16_t other = 0;
        ASSERT_EQ(dos::Open(Path("SHARED.ASC"), c.otherMode, other), dos::kNoError);
        door::DisplayFile(Path("SHARED"), false);
        EXPECT_EQ(Line.received, c.shown ? "held by another node\r\n" : "");
        dos::Close(other);
        // The display closed its file: an exclusive open succeeds now.
        ASSERT_EQ(dos::Open(Path("SHARED.ASC"), 0x12, other), dos::kNoError);
        dos::Close(other);
    }
}

TEST_F(FileDisplayTest, ALostCarrierEndsTheDisplayQuietly) {
    Write("F.ASC", Lines(1, 5));
    // GoRemote turned the carrier check on, so the loss is noticed before the first byte goes out.
    // The exclusive open below shows that the file was closed on this way out too.
    Line.carrier = false;
    door::ShowTextFile(Path("F.ASC"), false);
    EXPECT_EQ(Line.received, "");
    std::uint16_t other = 0;
    ASSERT_EQ(dos::Open(Path("F.ASC"), 0x12, other), dos::kNoError);
    dos::Close(other);
}

// The sysop's file prompt, typed at the local keyboard; the bar's rows are noted as the
// last key goes in.
class TypeFilePromptTest : public FileDisplayTest {
  protected:
    void Type(const std::vector<platform::keyboard::Key>& keys) {
        keys_ = keys;
        next_ = 0;
        // The hook runs while the prompt waits for a key. It pushes one key, and only when the
        // keyboard buffer's head and tail are equal, so each key has been taken before the next
        // goes in.
        platform::events::SetYieldHook(
            [](void* self) {
                auto* t = static_cast<TypeFilePromptTest*>(self);
                using namespace platform;
                bool empty = memory::ReadWord(bda::kSegment, bda::kKeyboardHead) ==
                             memory::ReadWord(bda::kSegment, bda::kKeyboardTail);
                if (!empty || t->next_ >= t->keys_.size()) return;
                // The rows are copied before the last key goes in, because Enter or Esc closes the
                // prompt and the bar changes again.
                if (t->next_ + 1 == t->keys_.size()) {
                    t->row1_ = platform::screen::RowText(1);
                    t->row2_ = platform::screen::RowText(2);
                }
                keyboard::PushKey(t->keys_[t->next_++]);
            },
            this);
    }
    static std::vector<platform::keyboard::Key> Keys(const std::string& text) {
        std::vector<platform::keyboard::Key> keys;
        for (char c : text) keys.push_back({testsupport::ScanCodeOf(c), std::uint8_t(c), 0});
        return keys;
    }
    // Hides the ScriptedKeys member of the same name in DoorTest; within this class the name means
    // this list.
    std::vector<platform::keyboard::Key> keys_;
    std::size_t next_ = 0;
    std::string row1_, row2_;
};

TEST_F(TypeFilePromptTest, TheSysopNamesAFileOrLeaves) {
    // An extended key has character 0 and only a scan code. Here that is 0x4B, the letter K, so
    // NOTE becomes NOTEK.
    const platform::keyboard::Key left{0x4B, 0, 0};
    struct Case {
        const char* name;
        std::string typed;  // after the directory
        bool extendedLeftLast;
        bool barRemoved;
        std::string end;      // Enter or Esc
        std::string barName;  // the name on the bar as the last key goes in
        std::string sent;
    } cases[] = {
        {"a name and Enter", "NOTEA", false, false, "\r", "NOTEA", "\r\nnote a\r\n"},
        {"Backspace takes a character back", "NOTEB\bA", false, false, "\r", "NOTEA",
         "\r\nnote a\r\n"},
        {"an extended key adds its scan code", "NOTE", true, false, "\r", "NOTEK",
         "\r\nnote k\r\n"},
        {"Esc", "NOTEA", false, false, "\x1b", "NOTEA", ""},
        {"a missing file", "NOTEZ", false, false, "\r", "NOTEZ", ""},
        {"Esc with the bar removed", "NOTEA", false, true, "\x1b", "NOTEA", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Write("NOTEA", "note a\r\n");
        Write("NOTEK", "note k\r\n");
        door::ShowStatusPage(5);
        const std::string page5 = platform::screen::RowText(1);
        // Page 10 takes the bar away, so the prompt has to bring it up by itself.
        if (c.barRemoved) door::ShowStatusPage(10);
        std::vector<platform::keyboard::Key> keys = Keys(dir_ / c.typed);
        if (c.extendedLeftLast) keys.push_back(left);
        for (auto k : Keys(c.end)) keys.push_back(k);
        Type(keys);

        door::TypeFilePrompt();

        EXPECT_NE(row1_.find("Enter path + filename to display or Esc to quit"), std::string::npos);
        // What was typed stands from column 3 of the second row, dots after it.
        const std::string name = dir_ / c.barName;
        EXPECT_EQ(row2_.substr(2, name.size()), name);
        // A dot straight after the name shows that a character taken back with Backspace has left
        // the row.
        EXPECT_EQ(row2_[2 + name.size()], '\xFA');
        EXPECT_EQ(Line.received, c.sent);
        // The page from before comes back, also when the bar had been removed.
        EXPECT_TRUE(DoorState.StatusBarShown);
        EXPECT_EQ(platform::screen::RowText(1), page5);
        // The bar holds rows 1 and 2, so the caller's text must start at row 3 again.
        EXPECT_EQ(platform::screen::GetWindow().Top, 3);
    }
}

}  // namespace
