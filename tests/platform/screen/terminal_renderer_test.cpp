// The terminal renderer: what reaches the terminal, byte for byte, through a pipe or a pty.
#include "platform/screen/terminal_renderer.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/core/cp437.h"
#include "platform/extensions.h"
#include "platform/screen/screen.h"
#include "tests/support/machine_fixture.h"

namespace {
namespace cp437 = platform::cp437;

// Collects what is waiting and returns at once, with an empty string if there is nothing. That
// lets a test state that no output came, where a blocking read would hang.
std::string Drain(int fd) {
    std::string all;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // An empty pipe gives -1 in non-blocking mode and a closed one gives 0; both end the loop.
        if (n <= 0) break;
        all.append(buffer, std::size_t(n));
    }
    fcntl(fd, F_SETFL, flags);
    return all;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The cells have room for 50 rows whatever the frame's row count, so a test can raise Rows without
// setting up more. The frame points into this object's own array, so a Screen must not be copied:
// the copy's frame would still show the first one's cells.
struct Screen {
    std::uint8_t cells[80 * 50 * 2];
    platform::screen::Frame frame;
    explicit Screen(int rows = 25, std::uint8_t attr = 0x07) {
        for (int i = 0; i < 80 * 50; ++i) {
            cells[2 * i] = ' ';
            cells[2 * i + 1] = attr;
        }
        frame.Cells = cells;
        frame.Rows = rows;
    }
    // The attribute defaults to 0x07 and not to the one given to the constructor, so a test that
    // fills the screen with another colour has to pass it here.
    void Put(int column, int row, std::uint8_t ch, std::uint8_t attr = 0x07) {
        cells[((row - 1) * 80 + column - 1) * 2] = ch;
        cells[((row - 1) * 80 + column - 1) * 2 + 1] = attr;
    }
};

// The test writes and reads on the same thread, so the output between two reads has to fit in the
// pipe's buffer. The object owns both descriptors, and a copy would close them a second time.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe(fds_), 0); }
    ~Pipe() {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Named from the writer's side: this is the end that the renderer or console is given, while
    // Read empties the other.
    int In() const { return fds_[1]; }
    std::string Read() const { return Drain(fds_[0]); }

  private:
    int fds_[2];
};

TEST(Cp437, EveryByteHasItsOwnGlyph) {
    // Going to Unicode and back finds two bytes that share a code point, because the way back can
    // return just one of them and the other fails.
    for (int ch = 0; ch < 256; ++ch) {
        std::uint8_t back = 0;
        ASSERT_TRUE(cp437::FromUnicode(cp437::ToUnicode(std::uint8_t(ch)), back)) << ch;
        EXPECT_EQ(back, ch);
    }
    struct Case {
        std::uint8_t ch;
        const char* utf8;
    };
    // Byte 0x00 comes out as a plain space here although it has a code point of its own in the
    // round trip above, since a NUL in the output would not take up a cell.
    const Case cases[] = {{0x00, " "}, {0x01, "☺"},     {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"},
                          {0x0F, "☼"}, {0x10, "►"},     {0x1F, "▼"}, {'A', "A"},  {0x7F, "⌂"},
                          {0x80, "Ç"}, {0x9E, "₧"},     {0xB0, "░"}, {0xB3, "│"}, {0xC9, "╔"},
                          {0xDB, "█"}, {0xE1, "ß"},     {0xE3, "π"}, {0xF9, "∙"}, {0xFA, "·"},
                          {0xFE, "■"}, {0xFF, "\u00A0"}};
    for (const Case& c : cases) EXPECT_EQ(cp437::Utf8(c.ch), c.utf8) << int(c.ch);
}

// A renderer in 16 colours writing into a pipe, and a screen for it to draw.
class RendererTest : public ::testing::Test {
  protected:
    // The order of the members matters: the renderer is built from the pipe's descriptor, and as
    // members are destroyed in reverse, it is gone before the pipe closes.
    Pipe pipe;
    platform::screen::TerminalRenderer renderer{pipe.In(), platform::screen::ColourDepth::Sgr16};
    Screen screen;
};

TEST_F(RendererTest, DrawsGlyphsAsUtf8) {
    const std::uint8_t glyphs[] = {0x01, 0x03, 0x7F, 0xB3, 0xDB, 0x82, 0xC4};
    // The glyphs are put in neighbouring cells of one colour, so their UTF-8 forms must follow
    // each other in the output with no escape sequence between them.
    for (int i = 0; i < 7; ++i) screen.Put(i + 1, 1, glyphs[i]);
    renderer.Take(screen.frame);
    std::string out = pipe.Read();
    EXPECT_TRUE(Contains(out, "☺♥⌂│█é─")) << out;
    EXPECT_TRUE(Contains(out, "\x1b[2J"));
}

TEST(TerminalRenderer, MapsAttributesToSgr) {
    struct Case {
        const char* name;
        platform::screen::ColourDepth depth;
        bool mono;
        std::uint8_t attr;
        const char* sgr;
    };
    // PC colours have blue in bit 0 and red in bit 2, the reverse of SGR. In 0x1E the background 1
    // becomes 44, and the foreground 14, which is bright 6, becomes 93. Bit 7 adds the 5 for
    // blinking. In true colour brown is 170, 85, 0, with the green halved.
    const Case cases[] = {
        {"light grey on black", platform::screen::ColourDepth::Sgr16, false, 0x07,
         "\x1b[0;37;40mX"},
        {"yellow on blue", platform::screen::ColourDepth::Sgr16, false, 0x1E, "\x1b[0;93;44mX"},
        {"brown", platform::screen::ColourDepth::Sgr16, false, 0x06, "\x1b[0;33;40mX"},
        {"blue on cyan", platform::screen::ColourDepth::Sgr16, false, 0x31, "\x1b[0;34;46mX"},
        {"white on red", platform::screen::ColourDepth::Sgr16, false, 0x4F, "\x1b[0;97;41mX"},
        {"blinking light red", platform::screen::ColourDepth::Sgr16, false, 0x8C,
         "\x1b[0;91;40;5mX"},
        {"true brown", platform::screen::ColourDepth::TrueColour, false, 0x06,
         "\x1b[0;38;2;170;85;0;48;2;0;0;0mX"},
        {"true blinking yellow on blue", platform::screen::ColourDepth::TrueColour, false, 0x9E,
         "\x1b[0;38;2;255;255;85;48;2;0;0;170;5mX"},
        {"mono intense", platform::screen::ColourDepth::Sgr16, true, 0x0F, "\x1b[0;1mX"},
        {"mono underline", platform::screen::ColourDepth::Sgr16, true, 0x01, "\x1b[0;4mX"},
        {"mono reverse", platform::screen::ColourDepth::Sgr16, true, 0x70, "\x1b[0;7mX"},
        {"mono blinking intense", platform::screen::ColourDepth::Sgr16, true, 0x8F, "\x1b[0;1;5mX"},
        {"mono invisible", platform::screen::ColourDepth::Sgr16, true, 0x00, "\x1b[0m "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        platform::screen::TerminalRenderer renderer(pipe.In(), c.depth);
        // With other colours all around, the renderer has to set the attribute right before the X,
        // so the expected string can hold the sequence and the character together.
        Screen screen(25, 0x5A);  // an attribute no case uses
        screen.frame.Monochrome = c.mono;
        screen.Put(40, 12, 'X', c.attr);
        renderer.Take(screen.frame);
        EXPECT_TRUE(Contains(pipe.Read(), c.sgr));
    }
}

TEST_F(RendererTest, UnchangedScreenEmitsNothingAndChangesOnlyTheirCells) {
    renderer.Take(screen.frame);
    // A whole draw sends at least one byte for each of the 80 * 25 = 2000 cells, plus its escape
    // sequences.
    EXPECT_GT(pipe.Read().size(), 2000u);
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "");

    // The colour is the one last sent, so no SGR sequence is expected: a move, the character, and
    // a move back to where the frame has its cursor.
    screen.Put(40, 10, 'Q');
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "\x1b[10;40HQ\x1b[1;1H");

    screen.Put(40, 10, 'R');  // near cells on a row: the gap is rewritten, no second move
    // Columns 41 and 42 did not change, but sending their two blanks is shorter than the eight
    // bytes of another cursor move.
    screen.Put(43, 10, 'S');
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "\x1b[10;40HR  S\x1b[1;1H");

    screen.Put(1, 20, 'T', 0x1F);
    // These two are at opposite ends of the row, so here a second move is expected and not 78
    // blanks. The colour is sent once, as it still holds for the U.
    screen.Put(80, 20, 'U', 0x1F);
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "\x1b[20;1H\x1b[0;97;44mT\x1b[20;80HU\x1b[1;1H");
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "");
}

TEST_F(RendererTest, CursorPositionAndVisibility) {
    renderer.Take(screen.frame);
    EXPECT_TRUE(Contains(pipe.Read(), "\x1b[?25h"));
    screen.frame.CursorColumn = 7;
    screen.frame.CursorRow = 5;
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "\x1b[5;7H");
    screen.frame.CursorHidden = true;
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "\x1b[?25l");
    screen.frame.CursorColumn = 9;  // a hidden cursor is not moved
    renderer.Draw(screen.frame);
    EXPECT_EQ(pipe.Read(), "");
    screen.frame.CursorHidden = false;
    renderer.Draw(screen.frame);
    // The move comes before the show sequence, so the cursor does not appear for a moment at
    // column 7, where it stood when it was hidden.
    EXPECT_EQ(pipe.Read(), "\x1b[5;9H\x1b[?25h");
}

TEST_F(RendererTest, RowCountChangeRedrawsWholeScreen) {
    renderer.Take(screen.frame);
    pipe.Read();
    // A new row count makes the earlier picture useless for comparing, so Draw has to clear and
    // send all 50 * 80 = 4000 cells, changed or not.
    screen.frame.Rows = 50;
    screen.Put(1, 50, 'Z');
    renderer.Draw(screen.frame);
    std::string out = pipe.Read();
    EXPECT_TRUE(Contains(out, "\x1b[2J"));
    EXPECT_GT(out.size(), 4000u);
    EXPECT_TRUE(Contains(out, "Z"));
}

TEST_F(RendererTest, PlainCharactersBeforeTaking) {
    // Before Take there are no moves and no colours: CR, LF and BEL pass as they are, and other
    // bytes become glyphs, even 0x01. The hex escape ends before the t, which is no hex digit, so
    // the bytes are 0x82 and then t.
    for (char c : std::string("Usage:\r\n\x82t\x01\a\r\n")) renderer.PlainChar(std::uint8_t(c));
    EXPECT_EQ(pipe.Read(), "Usage:\r\nét☺\a\r\n");
}

// A pty of a given size, as the sysop's terminal.
struct Pty {
    // The renderer is given the slave side, as a program has its terminal, and the test reads from
    // the master side. The size goes in with openpty, so it is there before a renderer asks for
    // it.
    int master = -1, slave = -1;
    Pty(int rows, int columns) {
        winsize size{};
        size.ws_row = std::uint16_t(rows);
        size.ws_col = std::uint16_t(columns);
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    }
    ~Pty() {
        close(master);
        close(slave);
    }
    termios Modes() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

// The fields are compared one by one because termios may hold padding, whose bytes would make a
// memcmp of the whole structure unreliable.
bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TerminalRenderer, RawWhileTakenThenModesRestoredAndCursorBelow) {
    Pty pty(40, 100);
    termios before = pty.Modes();
    // If the terminal were not in line mode to begin with, finding ICANON off later would prove
    // nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        platform::screen::TerminalRenderer renderer(pty.slave,
                                                    platform::screen::ColourDepth::Sgr16);
        Screen screen;
        screen.Put(1, 25, 'L');
        renderer.Take(screen.frame);
        termios raw = pty.Modes();
        EXPECT_FALSE(raw.c_lflag & ICANON);
        EXPECT_FALSE(raw.c_lflag & ECHO);
        EXPECT_EQ(raw.c_oflag, before.c_oflag);  // output processing as the shell had it
        // The drawing is thrown away here, so what is read next is the output of Finish alone.
        Drain(pty.master);
        // Finish goes to the last row and steps below it, then resets the colour, shows the cursor
        // and turns automatic wrap back on, so that the shell's prompt comes under the picture.
        renderer.Finish(screen.frame);
        std::string out = Drain(pty.master);
        // The pty's output processing turns LF into CR LF.
        EXPECT_EQ(out, "\x1b[25;1H\r\r\n\x1b[0m\x1b[?25h\x1b[?7h");
        EXPECT_TRUE(SameModes(pty.Modes(), before));
    }
    // Finish has already given the modes back, and the destructor that has run since must leave
    // them that way.
    EXPECT_TRUE(SameModes(pty.Modes(), before));
}

TEST(TerminalRenderer, SmallTerminalIsClippedNotScrolled) {
    Pty pty(10, 40);
    platform::screen::TerminalRenderer renderer(pty.slave, platform::screen::ColourDepth::Sgr16);
    Screen screen;
    // R is one column too far right and B one row too low for a terminal of 40 by 10, while C is
    // in its last visible cell. Sent anyway, R or B would wrap or scroll the picture.
    screen.Put(41, 1, 'R');
    screen.Put(1, 11, 'B');
    screen.Put(40, 10, 'C');
    screen.frame.CursorRow = 20;
    renderer.Take(screen.frame);
    std::string out = Drain(pty.master);
    EXPECT_TRUE(Contains(out, "C"));
    EXPECT_FALSE(Contains(out, "R"));
    EXPECT_FALSE(Contains(out, "B"));
    EXPECT_FALSE(Contains(out, "\x1b[11;"));
    EXPECT_TRUE(Contains(out, "\x1b[10;1H"));  // the cursor is kept on the terminal
    renderer.Finish(screen.frame);
    // The way out starts from the terminal's own last row, 10, and not from the screen's row 25.
    EXPECT_TRUE(Contains(Drain(pty.master), "\x1b[10;1H\r"));
}

TEST(TerminalRenderer, ResizedTerminalIsRedrawnToItsNewSize) {
    Pty pty(25, 80);
    platform::screen::TerminalRenderer renderer(pty.slave, platform::screen::ColourDepth::Sgr16);
    Screen screen;
    screen.Put(1, 20, 'B');
    renderer.Take(screen.frame);
    EXPECT_TRUE(Contains(Drain(pty.master), "B"));
    winsize smaller{};
    smaller.ws_row = 10;
    smaller.ws_col = 40;
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &smaller), 0);
    // The pty is not this process's controlling terminal, so the kernel sends no signal for the
    // new size and the test raises it itself. The handler has run by the time raise returns, so
    // the Draw that follows already knows of the change.
    raise(SIGWINCH);
    renderer.Draw(screen.frame);
    std::string out = Drain(pty.master);
    EXPECT_TRUE(Contains(out, "\x1b[2J"));
    EXPECT_FALSE(Contains(out, "B"));
    renderer.Finish(screen.frame);
}

// The renderer's user's own line: on the row below the screen, as wide as the terminal is
// (not cut at the screen's 80 columns); with no such row, only where it may go over the
// screen's last row, which it gives back when it is cleared.
TEST(TerminalRenderer, StatusLineFitsTheTerminalItIsDrawnOn) {
    using Place = platform::screen::TerminalRenderer::StatusPlace;
    // The line is 7 + 100 + 1 = 108 characters long: it fits whole on 132 columns and is cut on
    // 100 and on 80. The bar at its end shows whether the whole of it came through.
    const std::string wide = "status " + std::string(100, '=') + "|";
    struct Case {
        const char* name;
        int rows, columns;
        Place place;
        const char* drawnAt;  // where the line starts, or nullptr: not drawn
        std::size_t shown;    // how much of it
    } cases[] = {
        {"132 columns, a row below", 30, 132, Place::Below, "\x1b[26;1H", wide.size()},
        {"80 columns, a row below", 30, 80, Place::Below, "\x1b[26;1H", 80},
        {"no row below, not over the screen", 25, 132, Place::Below, nullptr, 0},
        {"no row below, over the screen", 25, 100, Place::BelowOrOver, "\x1b[25;1H", 100},
        {"a short terminal, over its last row", 20, 80, Place::BelowOrOver, "\x1b[20;1H", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty(c.rows, c.columns);
        platform::screen::TerminalRenderer renderer(pty.slave,
                                                    platform::screen::ColourDepth::Sgr16);
        Screen screen;
        // L and T stand in the first cell of the two rows the line may cover: row 25, or row 20 on
        // the short terminal. The status text has no capitals, so finding one of them means the
        // screen's cell was drawn.
        screen.Put(1, 25, 'L');
        screen.Put(1, 20, 'T');
        // With the cursor on row 1, a move to the line's row can only come from drawing there and
        // not from placing the cursor.
        screen.frame.CursorRow = 1;
        renderer.SetStatusLine(wide, c.place);
        renderer.Take(screen.frame);
        const std::string out = Drain(pty.master);
        const std::string line = wide.substr(0, c.shown);
        if (c.drawnAt == nullptr) {
            EXPECT_FALSE(Contains(out, "status")) << out;
            renderer.Finish(screen.frame);
            continue;
        }
        // The line starts with a colour reset, so it does not take on the colour of the last cell
        // drawn, and ends by erasing the rest of its row, which removes what an earlier, longer
        // text would leave.
        EXPECT_TRUE(Contains(out, std::string(c.drawnAt) + "\x1b[0m" + line + "\x1b[K")) << out;
        if (c.shown < wide.size()) {
            // One character more than fits must not be found, so the line is cut exactly at the
            // terminal's width.
            EXPECT_FALSE(Contains(out, wide.substr(0, c.shown + 1)));
        }
        // The screen's cell under the line is not drawn while the line covers it...
        const bool covered = std::string(c.drawnAt) != "\x1b[26;1H";
        EXPECT_EQ(Contains(out, c.rows == 20 ? "T" : "L"), !covered) << out;
        // ...and comes back when the line goes.
        renderer.SetStatusLine("", c.place);
        renderer.Draw(screen.frame);
        const std::string after = Drain(pty.master);
        if (covered) {
            // The search for the letter starts at the move to the line's row, so it has to be
            // drawn after that move and not somewhere before it.
            const std::size_t at = after.find(c.drawnAt);
            ASSERT_NE(at, std::string::npos) << after;
            EXPECT_NE(after.find(c.rows == 20 ? "T" : "L", at), std::string::npos) << after;
        }
        renderer.Finish(screen.frame);
    }
}

TEST(TerminalRenderer, FatalSignalRestoresTerminal) {
    Pty pty(25, 80);
    termios before = pty.Modes();
    // The signal ends the process that receives it, so the renderer runs in a child, and the
    // parent, which holds the same pty, looks at what is left behind.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::screen::TerminalRenderer renderer(pty.slave,
                                                    platform::screen::ColourDepth::Sgr16);
        Screen screen;
        // The cursor is hidden so that the show sequence at the end has something to undo.
        screen.frame.CursorHidden = true;
        renderer.Take(screen.frame);
        raise(SIGTERM);
        _exit(0);  // not reached
    }
    int status = 0;
    // The parent reads the pty after the child has ended, so the child's output has to fit in the
    // pty's buffer.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must still die of SIGTERM after restoring the terminal, so that its parent sees a
    // signal and not an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    EXPECT_TRUE(SameModes(pty.Modes(), before));
    std::string out = Drain(pty.master);
    EXPECT_TRUE(Contains(out, "\x1b[?25l"));
    // The last 15 bytes are the three sequences of 4, 6 and 5 bytes that reset the colour, show
    // the cursor and turn wrap on.
    EXPECT_EQ(out.substr(out.size() - 15), "\x1b[0m\x1b[?25h\x1b[?7h");
}

// The console with its standard output on a pipe, drawn as Kind says.
template <platform::screen::ScreenKind Kind>
class ConsoleOnPipeTest : public testsupport::MachineTest {
  protected:
    Pipe pipe;
    // The pipe takes the place of standard output here, together with the choice of screen kind,
    // so that a test can read even the first line written.
    void Configure(platform::MachineConfig& config) override {
        platform::screen::SetTerminalFd(pipe.In());
        config.Screen = Kind;
    }
    void TearDown() override {
        // The machine is taken down while the console still writes to the pipe. Standard output is
        // put back afterwards, before the fixture's pipe closes and leaves the console with a dead
        // descriptor.
        testsupport::MachineTest::TearDown();
        platform::screen::SetTerminalFd(STDOUT_FILENO);
    }
};

// A terminal renderer on the pipe.
using TtyConsoleTest = ConsoleOnPipeTest<platform::screen::ScreenKind::Tty>;

TEST_F(TtyConsoleTest, PlainLinesUntilScreenIsTakenThenDrawnInPlace) {
    platform::screen::WriteString("Usage: ONELINER [switches]\r\n");
    platform::screen::WriteString("bad switch \x82\r\n");
    EXPECT_EQ(pipe.Read(), "Usage: ONELINER [switches]\r\nbad switch é\r\n");
    EXPECT_EQ(platform::screen::RowText(2).substr(0, 12),
              "bad switch \x82");  // the model follows too
    EXPECT_FALSE(platform::screen::ScreenTaken());

    platform::screen::TakeScreen();
    EXPECT_TRUE(platform::screen::ScreenTaken());
    std::string drawn = pipe.Read();
    // The 26 bytes turn wrap off, reset the colour, go home, clear, and set the first cell's
    // colour: 5 + 4 + 3 + 4 + 10.
    EXPECT_EQ(drawn.substr(0, 26), "\x1b[?7l\x1b[0m\x1b[H\x1b[2J\x1b[0;37;40m");
    EXPECT_TRUE(Contains(drawn, "Usage: ONELINER"));

    platform::screen::GotoXY(10, 5);
    platform::screen::TextColor(14);
    platform::screen::WriteString("hi");
    platform::screen::Flush();
    // No move follows the text, because writing two characters from column 10 leaves the
    // terminal's cursor at column 12, where the console's own cursor is.
    EXPECT_EQ(pipe.Read(), "\x1b[5;10H\x1b[0;93;40mhi");
    platform::screen::Flush();
    EXPECT_EQ(pipe.Read(), "");

    // A pipe has no output processing, so the line feed arrives as it was sent, without the extra
    // CR that the pty test sees.
    platform::Shutdown();
    EXPECT_EQ(pipe.Read(), "\x1b[25;1H\r\n\x1b[0m\x1b[?25h\x1b[?7h");
}

TEST_F(TtyConsoleTest, LongOutputReachesTerminalWithoutWaitingForYield) {
    platform::screen::TakeScreen();
    pipe.Read();
    auto start = std::chrono::steady_clock::now();
    // The loop runs on the host's clock and calls neither Flush nor anything that yields, so
    // whatever reaches the pipe was sent from within WriteString.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40))
        platform::screen::WriteString("output without a yield ");
    EXPECT_GT(pipe.Read().size(), 0u);
}

TEST_F(TtyConsoleTest, BellRingsTerminal) {
    platform::screen::WriteString("\a");
    EXPECT_EQ(pipe.Read(), "\a");
    platform::screen::TakeScreen();
    pipe.Read();
    platform::screen::WriteString("\a");
    platform::screen::Flush();
    EXPECT_EQ(pipe.Read(), "\a");
    // Each of the two bells logs a tone and the silence after it, whether it rang before or after
    // the screen was taken.
    EXPECT_EQ(platform::screen::ToneLog().size(), 4u);
}

// A host program's turn at the terminal: the screen is left as it stands with the modes given
// back, what is written meanwhile reads as plain text, and afterwards it is drawn whole again.
// Before the program took the screen there is nothing to give back or take again.
TEST_F(TtyConsoleTest, AHostProgramGetsTheTerminalAndTheScreenComesBackWhole) {
    // Neither call may write anything or take the screen here, so the line that follows still
    // comes out as plain text.
    platform::screen::PutAside();
    platform::screen::TakeBack();
    platform::screen::WriteString("still lines\r\n");
    EXPECT_EQ(pipe.Read(), "still lines\r\n");

    platform::screen::TakeScreen();
    pipe.Read();
    platform::screen::PutAside();
    EXPECT_EQ(pipe.Read(), "\x1b[25;1H\r\n\x1b[0m\x1b[?25h\x1b[?7h");
    platform::screen::WriteString("meanwhile\r\n");
    EXPECT_EQ(pipe.Read(), "meanwhile\r\n");
    platform::screen::TakeBack();
    std::string drawn = pipe.Read();
    // These 16 bytes are the start of a whole draw, as after a first TakeScreen. A comparison with
    // the earlier picture would miss what the other program wrote over it.
    EXPECT_EQ(drawn.substr(0, 16), "\x1b[?7l\x1b[0m\x1b[H\x1b[2J");
    EXPECT_TRUE(Contains(drawn, "still lines")) << drawn;
    // The screen is already back, so a second call has to send nothing.
    platform::screen::TakeBack();
    EXPECT_EQ(pipe.Read(), "");
}

// The console on a standard output that is no terminal: plain lines of what is written before
// the screen is taken, of the program's standard output, and of its exit chain.
using PlainConsoleTest = ConsoleOnPipeTest<platform::screen::ScreenKind::Plain>;

TEST_F(PlainConsoleTest, LinesBeforeTheScreenIsTakenAndStandardOutputAfter) {
    // For a file or a pipe the CR and the bell are dropped, while the line bytes 0xC4 still turn
    // into UTF-8.
    platform::screen::WriteString("Usage:\r\n \xC4\xC4[Gantry]\a\r\n");
    EXPECT_EQ(pipe.Read(), "Usage:\n \u2500\u2500[Gantry]\n");
    platform::screen::TakeScreen();
    platform::screen::WriteString("the wall, drawn\r\n");
    platform::screen::Flush();
    EXPECT_EQ(pipe.Read(), "");  // the screen itself stays in memory
    platform::screen::WriteStandardOutput("No carrier...\r\n");
    EXPECT_EQ(pipe.Read(), "No carrier...\n");
    // From here on WriteString reaches the output again although the screen was taken, so an error
    // message written on the way out is not lost in memory. Shutdown adds no line end to it.
    platform::screen::ExitChainStarts();
    platform::screen::WriteString("  FATAL ERROR: Range check");
    platform::Shutdown();
    EXPECT_EQ(pipe.Read(), "  FATAL ERROR: Range check");
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 6), "Usage:");  // the model follows too
}

}  // namespace
