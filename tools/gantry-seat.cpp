// gantry-seat: the sysop's seat at a door that runs without a terminal. Attaches this
// terminal to the door's local screen and keyboard over the door's seat socket: the whole
// screen at once, then its changes as they happen; the keys typed here are the door's local
// keys. Ctrl+] detaches and Ctrl+\ takes the keyboard from another watcher; the door sees
// neither. While the sysop's shell runs (Alt+J), the screen is the shell's and what is typed
// here goes to it as the terminal sends it.
//
//   gantry-seat PATH    the socket the door named on standard error at its start
//   gantry-seat NODE    the node's default socket
//   gantry-seat [--list]  the list of the nodes that publish a seat
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard/key_decoder.h"
#include "platform/screen/terminal_renderer.h"
#include "platform/seat/seat_path.h"
#include "platform/seat/seat_protocol.h"
#include "tools/common/node_list.h"
#include "tools/common/number_parser.h"
#include "tools/common/outside_text.h"
#include "tools/common/program_info.h"

namespace {

using platform::keyboard::Key;
using platform::seat::Message;
using Clock = std::chrono::steady_clock;

// The seat's own keys, as the decoder gives them: Ctrl+] and Ctrl+Backslash.
constexpr std::uint8_t kDetachAscii = 0x1D, kDetachScan = 0x1B;
constexpr std::uint8_t kTakeAscii = 0x1C, kTakeScan = 0x2B;
constexpr const char* kKeysHelp = "Ctrl+] detaches, Ctrl+\\ takes the keyboard";
// A lone ESC is the Esc key when nothing follows it for this long, as on the door's terminal.
constexpr auto kLoneEscWait = std::chrono::milliseconds(50);
constexpr std::size_t kReadChunk = 16384;
// Keys not yet taken by the door's socket; typing beyond that is dropped.
constexpr std::size_t kMaxUnsent = 4096;

constexpr const char* kUsage =
    "usage: gantry-seat PATH|NODE\n"
    "       gantry-seat [--list]\n"
    "       gantry-seat --help | --version\n";

std::string HelpText() {
    return std::string(kUsage) +
           "\nAttaches this terminal to the screen and keyboard of a door that runs without one:\n"
           "NODE is the node's default socket, PATH the one the door named at its start.\n" +
           "Without one, or with --list, lists the nodes that publish a seat: node, caller,\n"
           "since when, minutes left, what the caller is doing, and the seats attached.\n" +
           kKeysHelp + ". See gantry-seat(1).\n";
}

// The nodes of this user that publish a seat in the seat directory, on standard output.
int ListNodes() {
    std::string error;
    const std::string any = platform::seat::DefaultSeatPath(0, error);
    if (any.empty()) {
        std::fprintf(stderr, "gantry-seat: no seat directory: %s\n", error.c_str());
        return 1;
    }
    const std::string dir = any.substr(0, any.rfind('/'));
    const auto nodes = tools::AskNodes(tools::SeatSockets(dir));
    if (nodes.empty()) {
        std::printf("no node of this user publishes a seat in %s\n",
                    tools::EscapedOutsideText(dir, 200).c_str());
    } else {
        std::fputs(tools::NodeTable(nodes, std::time(nullptr)).c_str(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "gantry-seat: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// A node's number in place of a path: up to three digits, as the door's seat names go.
bool NodeNumber(std::string_view text, int& node) {
    return text.size() <= 3 && !text.starts_with('-') && tools::ParseInt(text, 0, 999, node);
}

int Connect(const std::string& path) {
    sockaddr_un address{};
    if (path.size() > platform::seat::kMaxSocketPath) {
        std::fprintf(stderr, "gantry-seat: %s: the path is too long for a socket\n", path.c_str());
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        const char* why = error == ENOENT || error == ECONNREFUSED
                              ? "no door publishes its screen there"
                          : error == EACCES ? "permission denied: the seat is another user's"
                                            : std::strerror(error);
        std::fprintf(stderr, "gantry-seat: %s: %s\n", path.c_str(), why);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The terminal's own size; 0 where it cannot be asked.
struct TerminalSize {
    int Rows = 0, Columns = 0;
};

struct Session {
    int Sock = -1;
    std::string Path;
    platform::screen::TerminalRenderer Renderer{STDOUT_FILENO,
                                                platform::screen::ColourDepthFromEnvironment()};
    platform::seat::ScreenCopy Screen;
    bool Attached = false;  // the door said hello
    bool Taken = false;     // the terminal shows the door's screen
    bool Holder = false;
    bool InShell = false;  // the screen is the sysop's shell's
    std::string In, Out, Typed;
    Clock::time_point TypedAt;
    TerminalSize Size;
    // A word for the sysop that stands in the status line's place for a while.
    std::vector<std::string> Notice;  // its forms, the longest first
    Clock::time_point NoticeUntil;
    std::string End;  // why the session ended; empty while it goes on
    int ExitCode = 0;
};

void Fail(Session& s, const std::string& why) {
    s.End = why;
    s.ExitCode = 1;
}

// --- the seat's own line on the terminal ---
// On the terminal's row below the door's screen, in the longest form that fits its width.
// A terminal without that row gets a hint over the screen's last row for a while; one too
// small for the screen is told so there, for as long as it is.

// How long a notice stands in the status line's place.
constexpr auto kNoticeTime = std::chrono::seconds(5);
constexpr const char* kNotHolder = "another watcher holds the keyboard";

TerminalSize QueryTerminalSize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
}

bool NoticeShowing(const Session& s) {
    return !s.Notice.empty() && Clock::now() < s.NoticeUntil;
}

// The first of Forms that fits Columns, else the last one (the terminal cuts it).
std::string Fitting(const std::vector<std::string>& forms, int columns) {
    for (const std::string& form : forms) {
        if (int(form.size()) <= columns) return form;
    }
    return forms.empty() ? std::string() : forms.back();
}

std::vector<std::string> KeyboardForms(const Session& s) {
    const std::string keyboard =
        std::string(" | keyboard: ") + (s.Holder ? "yours" : "another watcher's");
    if (s.InShell) {
        return {std::string("gantry-seat: sysop's shell, EXIT returns | ") + kKeysHelp + keyboard,
                "gantry-seat: sysop's shell, EXIT returns | Ctrl+] detaches" + keyboard,
                "sysop's shell, EXIT returns" + keyboard, "shell | Ctrl+] detach" + keyboard};
    }
    return {std::string("gantry-seat: ") + kKeysHelp + keyboard, kKeysHelp + keyboard,
            std::string("Ctrl+] detach, Ctrl+\\ take") + keyboard};
}

std::vector<std::string> TooSmallForms(const Session& s) {
    const std::string size = std::to_string(s.Size.Columns) + "x" + std::to_string(s.Size.Rows);
    const std::string screen =
        std::to_string(platform::seat::kColumns) + "x" + std::to_string(s.Screen.Rows);
    const std::string what =
        "terminal " + size + " is smaller than the door's " + screen + " screen";
    return {"gantry-seat: " + what + " | " + kKeysHelp, what + " | Ctrl+] detaches", what,
            "terminal too small: " + size + " < " + screen};
}

bool TooSmall(const Session& s) {
    return s.Size.Rows > 0 &&
           (s.Size.Rows < s.Screen.Rows || s.Size.Columns < platform::seat::kColumns);
}

bool HasRowBelow(const Session& s) {
    return s.Size.Rows == 0 || s.Size.Rows > s.Screen.Rows;
}

// Puts the line the renderer draws at its next draw.
void ShowStatus(Session& s) {
    using Place = platform::screen::TerminalRenderer::StatusPlace;
    const int columns = s.Size.Columns > 0 ? s.Size.Columns : platform::seat::kColumns;
    if (NoticeShowing(s)) {
        s.Renderer.SetStatusLine(Fitting(s.Notice, columns), Place::BelowOrOver);
    } else if (TooSmall(s)) {
        s.Renderer.SetStatusLine(Fitting(TooSmallForms(s), columns), Place::BelowOrOver);
    } else if (HasRowBelow(s)) {
        s.Renderer.SetStatusLine(Fitting(KeyboardForms(s), columns));
    } else {
        s.Renderer.SetStatusLine("");
    }
}

// Says Forms for a while in the status line's place, and draws it at once.
void Notify(Session& s, std::vector<std::string> forms) {
    s.Notice = std::move(forms);
    s.NoticeUntil = Clock::now() + kNoticeTime;
    ShowStatus(s);
    if (s.Taken) s.Renderer.Draw(s.Screen.AsFrame());
}

// A terminal with no row for the status line learns the seat's keys when it is taken.
void HintWithoutARowBelow(Session& s) {
    if (HasRowBelow(s) || TooSmall(s)) return;
    Notify(s, {std::string("gantry-seat: ") + kKeysHelp + " (a row more keeps this line)",
               std::string(kKeysHelp) + " (a row more keeps this line)", kKeysHelp});
}

// A key typed at a seat that does not hold the keyboard goes nowhere: the first of a run
// says who holds it and how to take it.
void SayWhoHoldsTheKeyboard(Session& s) {
    if (NoticeShowing(s)) return;
    Notify(s, {std::string("gantry-seat: ") + kNotHolder + "; Ctrl+\\ takes it for this seat",
               std::string(kNotHolder) + "; Ctrl+\\ takes it", "keyboard: another's; Ctrl+\\"});
}

// The keyboard went to this seat or from it: a notice about who held it is out of date, and
// a terminal without the status line's row is told for a while.
void KeyboardChangedHands(Session& s) {
    s.Notice.clear();
    if (s.Taken && !HasRowBelow(s)) {
        Notify(s, KeyboardForms(s));
    } else {
        ShowStatus(s);
    }
}

// The notice's time is up: the status line comes back.
void EndNoticeWhenDue(Session& s) {
    if (s.Notice.empty() || Clock::now() < s.NoticeUntil) return;
    s.Notice.clear();
    ShowStatus(s);
    if (s.Taken) s.Renderer.Draw(s.Screen.AsFrame());
}

// The terminal's size or the door's rows changed: the line fits anew, and a terminal that
// has just lost the status line's row is given the hint.
void Refit(Session& s, bool hadRowBelow) {
    if (s.Taken && hadRowBelow && !HasRowBelow(s)) {
        HintWithoutARowBelow(s);
    } else {
        ShowStatus(s);
    }
}

void FitStatusToTerminal(Session& s) {
    const bool hadRowBelow = HasRowBelow(s);
    s.Size = QueryTerminalSize();
    Refit(s, hadRowBelow);
}

void Send(Session& s, Message type, std::string_view payload) {
    if (s.Out.size() >= kMaxUnsent) return;
    platform::seat::AppendMessage(s.Out, type, payload);
}

void FlushOut(Session& s) {
    while (!s.Out.empty()) {
        ssize_t n = send(s.Sock, s.Out.data(), s.Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            s.Out.erase(0, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) s.End = "the door has ended";
            return;
        }
    }
}

void TakeKey(Session& s, const Key& key) {
    if (key.Ascii == kDetachAscii && key.Scan == kDetachScan) {
        s.End = "detached";
    } else if (key.Ascii == kTakeAscii && key.Scan == kTakeScan) {
        Send(s, Message::Take, {});
    } else if (s.Holder) {
        Send(s, Message::Key, platform::seat::KeyPayload(key));
    } else {
        SayWhoHoldsTheKeyboard(s);
    }
}

// Decodes what was typed; Force gives up a sequence that is not whole (a lone Esc).
void DecodeTyped(Session& s, bool force) {
    std::size_t done = 0;
    while (done < s.Typed.size() && s.End.empty()) {
        std::string_view rest(s.Typed.data() + done, s.Typed.size() - done);
        Key key;
        std::size_t consumed = 1;
        auto result = platform::keyboard::DecodeNext(rest, key, consumed);
        if (result == platform::keyboard::Decoded::Incomplete) {
            if (!force) break;
            key = platform::keyboard::KeyForByte(std::uint8_t(rest[0]));
            consumed = 1;
            result = platform::keyboard::Decoded::Key;
        }
        if (result == platform::keyboard::Decoded::Key) TakeKey(s, key);
        done += consumed;
    }
    s.Typed.erase(0, done);
}

// The shell takes the bytes as typed; only the seat's own two keys are the seat's.
void TypeIntoShell(Session& s, std::string_view bytes) {
    std::string plain;
    for (char c : bytes) {
        if (std::uint8_t(c) == kDetachAscii) {
            s.End = "detached";
            break;
        }
        if (std::uint8_t(c) == kTakeAscii) {
            Send(s, Message::Take, {});
            continue;
        }
        plain += c;
    }
    if (!plain.empty() && !s.Holder) SayWhoHoldsTheKeyboard(s);
    for (std::size_t at = 0; s.Holder && at < plain.size(); at += platform::seat::kMaxPayload)
        Send(s, Message::Typed, std::string_view(plain).substr(at, platform::seat::kMaxPayload));
}

void ReadTerminal(Session& s) {
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0 && s.InShell) {
        TypeIntoShell(s, std::string_view(buffer, std::size_t(n)));
    } else if (n > 0) {
        s.Typed.append(buffer, std::size_t(n));
        s.TypedAt = Clock::now();
        DecodeTyped(s, false);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        s.End = "detached: the terminal closed";
    }
}

void TakeMessage(Session& s, Message type, std::string_view payload, bool& redraw) {
    switch (type) {
        case Message::Hello:
            if (payload.empty() || std::uint8_t(payload[0]) != platform::seat::kProtocolVersion) {
                Fail(s, "the door speaks another version of the seat");
                return;
            }
            s.Attached = true;
            std::fprintf(stderr, "gantry-seat: attached to %s; %s.\n", s.Path.c_str(), kKeysHelp);
            break;
        case Message::Refused:
            Fail(s, "refused: " + std::string(payload));
            break;
        case Message::Screen: {
            const int rowsWere = s.Screen.Rows;
            const bool hadRowBelow = HasRowBelow(s);
            if (!platform::seat::ApplyScreen(payload, s.Screen))
                Fail(s, "the door sent a screen this seat cannot read");
            if (s.Screen.Rows != rowsWere) Refit(s, hadRowBelow);
            redraw = true;
            break;
        }
        case Message::Keyboard: {
            const bool held = s.Holder;
            s.Holder = !payload.empty() && payload[0] == 1;
            if (s.Holder != held) {
                KeyboardChangedHands(s);
            } else {
                ShowStatus(s);
            }
            redraw = true;
            break;
        }
        case Message::Bell:
            if (s.Taken) s.Renderer.Bell();
            break;
        case Message::ShellBegins:
        case Message::ShellEnds:
            s.InShell = type == Message::ShellBegins;
            s.Typed.clear();  // a key begun for one is no key for the other
            ShowStatus(s);
            redraw = true;
            break;
        case Message::Notice: {
            std::string text;
            for (char c : payload.substr(0, 200))
                text += std::uint8_t(c) < 0x20 || c == 0x7F ? '?' : c;
            Notify(s, {"gantry-seat: " + text, text});
            break;
        }
        default:
            break;  // what a later door may send
    }
}

void ReadDoor(Session& s) {
    char buffer[kReadChunk];
    ssize_t n = recv(s.Sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        if (s.End.empty()) s.End = s.Attached ? "the door has ended" : "the door closed the seat";
        return;
    }
    if (n < 0) return;
    s.In.append(buffer, std::size_t(n));
    std::size_t pos = 0;
    bool redraw = false;
    while (s.End.empty()) {
        Message type{};
        std::string_view payload;
        auto parse = platform::seat::NextMessage(s.In, pos, type, payload);
        if (parse == platform::seat::Parse::Bad)
            Fail(s, "the door sent what this seat cannot read");
        if (parse != platform::seat::Parse::Ok) break;
        TakeMessage(s, type, payload, redraw);
    }
    s.In.erase(0, pos);
    if (!redraw || !s.Screen.Whole || !s.End.empty()) return;
    if (!s.Taken) {
        FitStatusToTerminal(s);
        s.Renderer.Take(s.Screen.AsFrame());
        s.Taken = true;
        HintWithoutARowBelow(s);
    } else {
        s.Renderer.Draw(s.Screen.AsFrame());
    }
}

// A stop asked from outside (kill -TSTP; Ctrl+Z itself is a key of the door's): the terminal
// is given back while stopped and the door's screen drawn whole after.
volatile std::sig_atomic_t gStopAsked = 0;
void OnStopAsked(int) {
    gStopAsked = 1;
}

void StopForAWhile(Session& s) {
    gStopAsked = 0;
    if (s.Taken) {
        s.Renderer.SetStatusLine("");
        s.Renderer.Finish(s.Screen.AsFrame());
    }
    // SIGSTOP, not the default of SIGTSTP: that is dropped in a group without a shell's
    // job control, and the stop would not happen.
    std::raise(SIGSTOP);
    if (s.Taken) {
        FitStatusToTerminal(s);
        s.Renderer.Take(s.Screen.AsFrame());
    }
}

int MillisecondsUntil(Clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return int(std::max<std::int64_t>(0, left.count()));
}

// Until a lone Esc counts as the Esc key, or a notice's time is up; -1: no time of its own.
int PollTimeout(const Session& s) {
    int timeout = s.Typed.empty() ? -1 : MillisecondsUntil(s.TypedAt + kLoneEscWait);
    if (!s.Notice.empty()) {
        const int notice = MillisecondsUntil(s.NoticeUntil);
        timeout = timeout < 0 ? notice : std::min(timeout, notice);
    }
    return timeout;
}

bool LoneEscDue(const Session& s) {
    return !s.Typed.empty() && MillisecondsUntil(s.TypedAt + kLoneEscWait) == 0;
}

void Run(Session& s) {
    while (s.End.empty()) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0},
                         {s.Sock, short(POLLIN | (s.Out.empty() ? 0 : POLLOUT)), 0}};
        int ready = poll(fds, 2, PollTimeout(s));
        if (ready < 0) {
            if (gStopAsked) StopForAWhile(s);
            // A resized terminal: the renderer asks its size again at the next draw.
            if (errno == EINTR && s.Taken) {
                FitStatusToTerminal(s);
                s.Renderer.Draw(s.Screen.AsFrame());
            }
            continue;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadDoor(s);
        if (s.End.empty() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) ReadTerminal(s);
        if (s.End.empty() && LoneEscDue(s)) DecodeTyped(s, true);
        if (s.End.empty()) EndNoticeWhenDue(s);
        FlushOut(s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) tools::AnswerHelpOrVersion(argv[1], argv[0], HelpText());
    if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--list") == 0)) return ListNodes();
    if (argc != 2) return Usage("give one node or socket");
    if (std::string_view(argv[1]).starts_with("--"))
        return Usage("unknown option " + tools::QuotedOutsideText(argv[1]));
    Session s;
    s.Path = argv[1];
    if (int node = 0; NodeNumber(s.Path, node)) {
        std::string error;
        s.Path = platform::seat::DefaultSeatPath(node, error);
        if (s.Path.empty()) {
            std::fprintf(stderr, "gantry-seat: no seat directory: %s\n", error.c_str());
            return 1;
        }
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "gantry-seat: standard input and output must be a terminal\n");
        return 2;
    }
    s.Sock = Connect(s.Path);
    if (s.Sock < 0) return 1;
    std::signal(SIGTSTP, OnStopAsked);
    Run(s);
    if (s.Taken) {
        s.Renderer.SetStatusLine("");
        s.Renderer.Finish(s.Screen.AsFrame());
    }
    close(s.Sock);
    std::fprintf(stderr, "gantry-seat: %s\n", s.End.c_str());
    return s.ExitCode;
}
