#include "platform/screen/terminal_renderer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/core/cp437.h"
#include "platform/core/host_settings.h"
#include "platform/core/host_signals.h"

namespace platform::screen {
namespace {

constexpr int kColumns = 80;
constexpr int kMaxRows = 50;
// Unchanged cells between two changed ones on a row are rewritten instead of moving the
// cursor when there are at most this many (a cursor move costs six to eight bytes).
constexpr int kGapFill = 3;
// Plain-line mode writes at every line feed and when this much is buffered.
constexpr std::size_t kPlainBufferLimit = 4096;
// How long a write may wait for a terminal that does not take output.
constexpr int kWriteWaitMs = 1000;

// PC colour number to ANSI colour number: the PC counts blue, green, cyan, red; ANSI
// counts red, green, yellow (the PC's brown), blue.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
    int R, G, B;
};
constexpr Rgb kVgaPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

int gTerminalFd = STDOUT_FILENO;

// --- restoring the terminal from anywhere, signal handlers included ---
// Only async-signal-safe calls on this path: write() of a prebuilt text, tcsetattr().

constexpr int kFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                 SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr int kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

struct SavedTerminal {
    volatile std::sig_atomic_t Active = 0;
    int Fd = -1;
    bool HasModes = false;
    termios Modes{};
    char Restore[96] = {};
    volatile std::sig_atomic_t RestoreLength = 0;
    struct sigaction OldActions[kFatalSignalCount];
    struct sigaction OldWinch;
    bool HandlersInstalled = false;
};
SavedTerminal gSaved;
volatile std::sig_atomic_t gResized = 0;
bool gAtExitRegistered = false;

void RestoreTerminalNow() {
    if (!gSaved.Active) return;
    gSaved.Active = 0;
    if (gSaved.RestoreLength > 0) {
        ssize_t ignored = write(gSaved.Fd, gSaved.Restore, std::size_t(gSaved.RestoreLength));
        (void)ignored;
    }
    if (gSaved.HasModes) tcsetattr(gSaved.Fd, TCSANOW, &gSaved.Modes);
}

void OnFatalSignal(int number) {
    RestoreTerminalNow();
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void OnResize(int) {
    gResized = 1;
}

void RestoreAtExit() {
    RestoreTerminalNow();
}

// The text that leaves the terminal usable: cursor below the screen, attributes reset,
// cursor shown, line wrap back on.
void PrepareRestoreText(int lastRow) {
    gSaved.RestoreLength = 0;
    int n = std::snprintf(gSaved.Restore, sizeof gSaved.Restore,
                          "\x1b[%d;1H\r\n\x1b[0m\x1b[?25h\x1b[?7h", lastRow);
    if (n > 0 && n < int(sizeof gSaved.Restore)) gSaved.RestoreLength = n;
}

// The machine's own handling of the host's termination signals ends the program through its
// exit chain, which gives the terminal back: those are left to it.
bool LeftToTheMachine(int number) {
    return signals::Installed() && (number == SIGHUP || number == SIGTERM || number == SIGINT);
}

void InstallHandlers() {
    if (gSaved.HandlersInstalled) return;
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kFatalSignalCount; ++i) {
        if (LeftToTheMachine(kFatalSignals[i])) {
            sigaction(kFatalSignals[i], nullptr, &gSaved.OldActions[i]);
        } else {
            sigaction(kFatalSignals[i], &action, &gSaved.OldActions[i]);
        }
    }
    struct sigaction winch {};
    winch.sa_handler = OnResize;
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, &gSaved.OldWinch);
    gSaved.HandlersInstalled = true;
    if (!gAtExitRegistered) {
        std::atexit(RestoreAtExit);
        gAtExitRegistered = true;
    }
}

void RemoveHandlers() {
    if (!gSaved.HandlersInstalled) return;
    for (int i = 0; i < kFatalSignalCount; ++i)
        sigaction(kFatalSignals[i], &gSaved.OldActions[i], nullptr);
    sigaction(SIGWINCH, &gSaved.OldWinch, nullptr);
    gSaved.HandlersInstalled = false;
}

// Keys must arrive one by one and unechoed; output processing stays as the shell had it.
// Ctrl+C, Ctrl+Z, Ctrl+S/Ctrl+Q and the other control keys reach the door as keys, as they
// reach a DOS program that reads the keyboard itself (stopping the process would also leave
// the terminal raw).
void EnterRawMode(int fd) {
    gSaved.Fd = fd;
    gSaved.HasModes = tcgetattr(fd, &gSaved.Modes) == 0;
    if (!gSaved.HasModes) return;
    termios raw = gSaved.Modes;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN | ISIG);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSADRAIN, &raw);
}

void AppendNumber(std::string& out, int value) {
    char digits[12];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

bool MonoInvisible(std::uint8_t attr) {
    return (attr & 0x77) == 0;
}

}  // namespace

ColourDepth ColourDepthFromEnvironment() {
    return settings::Current().TrueColour ? ColourDepth::TrueColour : ColourDepth::Sgr16;
}

void SetTerminalFd(int fd) {
    gTerminalFd = fd;
}
int TerminalFd() {
    return gTerminalFd;
}

TerminalRenderer::TerminalRenderer(int fd, ColourDepth depth) : fd_(fd), depth_(depth) {
    std::memset(shadow_, 0, sizeof shadow_);
    out_.reserve(16384);
}

TerminalRenderer::~TerminalRenderer() {
    if (taken_) {
        RestoreTerminalNow();
        RemoveHandlers();
    }
}

void TerminalRenderer::PlainChar(std::uint8_t ch) {
    switch (ch) {
        case '\r':
            out_ += '\r';
            break;
        case '\n':
            out_ += '\n';
            WriteOut();
            return;
        case '\b':
            out_ += '\b';
            break;
        case '\a':
            Bell();
            return;
        default:
            out_ += cp437::Utf8(ch);
            break;
    }
    if (out_.size() >= kPlainBufferLimit) WriteOut();
}

// The bell rings when it is written, not at the next line or draw.
void TerminalRenderer::Bell() {
    out_ += '\a';
    WriteOut();
}

void TerminalRenderer::Take(const Frame& frame) {
    if (taken_) return;
    WriteOut();
    if (isatty(fd_)) {
        EnterRawMode(fd_);
        PrepareRestoreText(frame.Rows);
        InstallHandlers();
        gSaved.Active = 1;
    }
    taken_ = true;
    QuerySize();
    gResized = 0;
    out_ += "\x1b[?7l";  // no line wrap: a narrow terminal clips instead of scrolling
    shadowValid_ = false;
    cursorHiddenShown_ = -1;
    Draw(frame);
}

void TerminalRenderer::Draw(const Frame& frame) {
    if (taken_) AppendDiff(frame);
    WriteOut();
}

void TerminalRenderer::Finish(const Frame& frame) {
    if (!taken_) {
        WriteOut();
        return;
    }
    AppendDiff(frame);
    AppendMoveTo(std::min(frame.Rows, termRows_) - 1, 0);
    out_ += "\r\n\x1b[0m\x1b[?25h\x1b[?7h";
    WriteOut();
    if (gSaved.Active && gSaved.Fd == fd_) {
        gSaved.Active = 0;
        if (gSaved.HasModes) tcsetattr(fd_, TCSADRAIN, &gSaved.Modes);
    }
    RemoveHandlers();
    taken_ = false;
}

void TerminalRenderer::WriteOut() {
    std::size_t done = 0;
    while (done < out_.size() && !broken_) {
        ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            bytesWritten_ += std::uint64_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, kWriteWaitMs) <= 0) break;  // a stuck terminal loses this draw
        } else {
            broken_ = true;
        }
    }
    if (done < out_.size()) shadowValid_ = false;  // what the terminal shows is unknown
    out_.clear();
}

void TerminalRenderer::QuerySize() {
    winsize size{};
    termRows_ = terminalRows_ = kMaxRows;
    termColumns_ = terminalColumns_ = kColumns;
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        terminalRows_ = size.ws_row;
        terminalColumns_ = size.ws_col;
        termRows_ = std::min<int>(size.ws_row, kMaxRows);
        termColumns_ = std::min<int>(size.ws_col, kColumns);
    }
}

void TerminalRenderer::AppendMoveTo(int row, int column) {
    out_ += "\x1b[";
    AppendNumber(out_, row + 1);
    out_ += ';';
    AppendNumber(out_, column + 1);
    out_ += 'H';
    atRow_ = row;
    atColumn_ = column;
}

void TerminalRenderer::AppendAttr(std::uint8_t attr, bool monochrome) {
    out_ += "\x1b[0";
    int fore = attr & 0x0F, back = (attr >> 4) & 0x07;
    if (monochrome) {
        if (fore & 0x08) out_ += ";1";
        if ((fore & 7) == 1 && back == 0) out_ += ";4";
        if ((fore & 7) == 0 && back == 7) out_ += ";7";
    } else if (depth_ == ColourDepth::Sgr16) {
        out_ += ';';
        AppendNumber(out_, fore < 8 ? 30 + kAnsiOf[fore] : 90 + kAnsiOf[fore - 8]);
        out_ += ';';
        AppendNumber(out_, 40 + kAnsiOf[back]);
    } else {
        const Rgb& f = kVgaPalette[fore];
        const Rgb& b = kVgaPalette[back];
        for (auto [lead, c] : {std::pair{";38;2;", f}, std::pair{";48;2;", b}}) {
            out_ += lead;
            AppendNumber(out_, c.R);
            out_ += ';';
            AppendNumber(out_, c.G);
            out_ += ';';
            AppendNumber(out_, c.B);
        }
    }
    if (attr & 0x80) out_ += ";5";
    out_ += 'm';
    attrShown_ = attr;
}

void TerminalRenderer::AppendCell(std::uint8_t ch, std::uint8_t attr) {
    if (attr != attrShown_) AppendAttr(attr, monochromeShown_);
    if (monochromeShown_ && MonoInvisible(attr)) ch = ' ';
    out_ += cp437::Utf8(ch);
}

int TerminalRenderer::StatusRowOverScreen(int rows, int drawRows) const {
    if (statusPlace_ != StatusPlace::BelowOrOver || status_.empty() || rows < terminalRows_) {
        return -1;
    }
    return drawRows - 1;
}

void TerminalRenderer::AppendStatusLine(int rows, bool all) {
    // A clear screen took the old line with it.
    if (all) statusDrawn_.clear();
    const int row = statusOverRow_ >= 0 ? statusOverRow_ : rows;
    if (row >= terminalRows_ || status_ == statusDrawn_) return;
    AppendMoveTo(row, 0);
    out_ += "\x1b[0m";
    attrShown_ = -1;
    out_.append(status_, 0, std::size_t(terminalColumns_));
    out_ += "\x1b[K";
    statusDrawn_ = status_;
    atRow_ = atColumn_ = -1;
}

void TerminalRenderer::AppendDiff(const Frame& frame) {
    if (gResized) {
        gResized = 0;
        QuerySize();
        shadowValid_ = false;
    }
    int rows = std::min(frame.Rows, kMaxRows);
    bool all = !shadowValid_ || rows != shadowRows_ || frame.Monochrome != monochromeShown_;
    if (all) {
        out_ += "\x1b[0m\x1b[H\x1b[2J";
        attrShown_ = -1;
        atRow_ = atColumn_ = 0;
        shadowRows_ = rows;
        monochromeShown_ = frame.Monochrome;
        shadowValid_ = true;
        if (gSaved.Active && gSaved.Fd == fd_) PrepareRestoreText(std::min(rows, termRows_));
    }
    int drawRows = std::min(rows, termRows_);
    if (const int over = StatusRowOverScreen(rows, drawRows); over != statusOverRow_) {
        // The row the line leaves is the screen's again; the line is drawn where it now goes.
        if (statusOverRow_ >= 0 && statusOverRow_ < drawRows) staleRow_ = statusOverRow_;
        statusOverRow_ = over;
        statusDrawn_.clear();
    }
    for (int r = 0; r < drawRows; ++r) {
        if (r == statusOverRow_) continue;
        const std::uint8_t* src = frame.Cells + r * kColumns * 2;
        std::uint8_t* seen = shadow_ + r * kColumns * 2;
        const bool whole = all || r == staleRow_;
        if (!whole && std::memcmp(src, seen, kColumns * 2) == 0) continue;
        for (int c = 0; c < termColumns_; ++c) {
            std::uint8_t ch = src[2 * c], attr = src[2 * c + 1];
            if (!whole && ch == seen[2 * c] && attr == seen[2 * c + 1]) continue;
            bool gapFillable =
                atRow_ == r && atColumn_ >= 0 && atColumn_ < c && c - atColumn_ <= kGapFill;
            for (int g = atColumn_; gapFillable && g < c; ++g)
                gapFillable = src[2 * g + 1] == attrShown_;
            if (gapFillable) {
                for (int g = atColumn_; g < c; ++g) AppendCell(src[2 * g], src[2 * g + 1]);
            } else if (atRow_ != r || atColumn_ != c) {
                AppendMoveTo(r, c);
            }
            AppendCell(ch, attr);
            seen[2 * c] = ch;
            seen[2 * c + 1] = attr;
            atRow_ = r;
            atColumn_ = c + 1;
            // At the right edge the terminal's cursor position is its own business.
            if (atColumn_ >= termColumns_) atRow_ = atColumn_ = -1;
        }
    }
    staleRow_ = -1;
    AppendStatusLine(rows, all);
    bool hidden = frame.CursorHidden;
    if (!hidden) {
        int row = std::clamp(frame.CursorRow - 1, 0, drawRows - 1);
        int column = std::clamp(frame.CursorColumn - 1, 0, termColumns_ - 1);
        if (atRow_ != row || atColumn_ != column) AppendMoveTo(row, column);
    }
    if (int(hidden) != cursorHiddenShown_) {
        out_ += hidden ? "\x1b[?25l" : "\x1b[?25h";
        cursorHiddenShown_ = hidden;
    }
}

}  // namespace platform::screen
