#include "platform/seat/seat_server.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "platform/core/events.h"
#include "platform/core/host_terminal.h"
#include "platform/extensions.h"
#include "platform/keyboard/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/seat/seat_path.h"
#include "platform/seat/seat_protocol.h"
#include "platform/seat/shell_screen.h"

namespace platform::seat {

namespace {

// While somebody is attached and the machine is busy (it does not sleep, so no wait reports
// the sockets), they are looked at this often from the screen's flushes...
constexpr std::int64_t kWatchedCheckMicros = 10000;
// ...and while nobody is, this often, so that a seat can attach to a door that never idles.
constexpr std::int64_t kUnwatchedCheckMicros = 100000;
constexpr std::size_t kReadChunk = 4096;
// Input a watcher may have sent that is not yet taken (keys while the BIOS ring is full);
// beyond it the rest waits in the socket.
constexpr std::size_t kMaxHeldInput = 4096;
constexpr int kListenBacklog = 8;
// What one turn of the shell's relay reads of its output at most before it shows the screen.
constexpr std::size_t kShellReadPerTurn = 64 * 1024;
// What the shell wrote after its end is read up to this much.
constexpr std::size_t kShellLastOutput = 1024 * 1024;

struct Watcher {
    bool Used = false;
    int Fd = -1;
    int SourceId = -1;
    std::uint64_t Order = 0;  // when it attached
    std::deque<std::string> Queue;
    std::size_t FrontSent = 0;  // bytes of the first message already sent
    std::size_t Queued = 0;
    bool Blocked = false;    // the socket took no more: wait until it is writable
    bool NeedsWhole = true;  // owed the keyboard's state and a whole screen
    bool Gone = false;
    bool InShell = false;  // what the watcher was last told: the shell's screen is shown
    std::string In;
};

// The sysop's shell on a pseudo-terminal while it runs: its screen as a terminal keeps it,
// what the watchers were last sent of it, and what is to be typed into it.
struct ShellRelay {
    bool Running = false;
    int Master = -1;
    ShellScreen Screen;
    ScreenCopy Shown;
    bool HaveShown = false;
    std::string ToShell;
};

struct SeatState {
    bool Publish = false;
    std::string ConfiguredPath;
    int ListenFd = -1;
    int ListenSourceId = -1;
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    int ListenerId = -1;   // with the screen
    bool Watched = false;  // somebody is attached: the screen is worth sending during long output
    std::array<Watcher, kMaxWatchers> Watchers;
    std::uint64_t NextOrder = 1;
    Watcher* Holder = nullptr;
    ScreenCopy Shown;
    bool HaveShown = false;
    bool CheckDue = false;
    bool News = false;
    std::int64_t LastCheckMicros = 0;
    int PretendUid = -1;
    NodeStatus Status;  // what each watcher is told when it attaches
    ShellRelay Shell;
};
SeatState Seat;

void Say(const std::string& text) {
    std::fputs(("Seat: " + text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

std::size_t Attached() {
    std::size_t n = 0;
    for (const Watcher& w : Seat.Watchers) n += w.Used ? 1 : 0;
    return n;
}

void SetWatched(bool watched) {
    if (watched == Seat.Watched) return;
    Seat.Watched = watched;
    screen::SetListenerWants(Seat.ListenerId, screen::ListenerWants{.LongOutput = watched});
}

// --- what a watcher is owed ---

void DropBehind(Watcher& w) {
    // A message begun on the socket must be finished, or the stream falls out of step.
    while (w.Queue.size() > (w.FrontSent > 0 ? 1u : 0u)) {
        w.Queued -= w.Queue.back().size();
        w.Queue.pop_back();
    }
    w.NeedsWhole = true;
}

void Enqueue(Watcher& w, std::string message) {
    if (w.NeedsWhole || message.empty()) return;
    if (w.Queued + message.size() > kQueueLimit) {
        DropBehind(w);
        return;
    }
    w.Queued += message.size();
    w.Queue.push_back(std::move(message));
}

std::string KeyboardMessage(const Watcher& w) {
    std::string out;
    AppendMessage(out, Message::Keyboard, std::string(1, char(Seat.Holder == &w ? 1 : 0)));
    return out;
}

// The keyboard's state and the screen whole: the shell's while it runs, else the door's.
void QueueWhole(Watcher& w) {
    w.NeedsWhole = false;
    std::string whole = KeyboardMessage(w);
    bool shell = Seat.Shell.Running;
    if (shell != w.InShell)
        AppendMessage(whole, shell ? Message::ShellBegins : Message::ShellEnds, {});
    w.InShell = shell;
    whole += ScreenMessage(shell ? Seat.Shell.Screen.AsFrame() : Seat.Shown.AsFrame(), nullptr);
    w.Queued += whole.size();
    w.Queue.push_back(std::move(whole));
}

bool WholeAvailable() {
    return Seat.Shell.Running || Seat.HaveShown;
}

// Sends as much as the socket takes without waiting.
void SendQueue(Watcher& w) {
    while (!w.Gone && !w.Blocked) {
        if (w.Queue.empty()) {
            if (!w.NeedsWhole || !WholeAvailable()) return;
            QueueWhole(w);
        }
        const std::string& front = w.Queue.front();
        ssize_t n = send(w.Fd, front.data() + w.FrontSent, front.size() - w.FrontSent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            w.FrontSent += std::size_t(n);
            if (w.FrontSent == front.size()) {
                w.Queued -= front.size();
                w.Queue.pop_front();
                w.FrontSent = 0;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            w.Blocked = true;
        } else {
            w.Gone = true;
        }
    }
}

void SendToAll() {
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) SendQueue(w);
    }
}

// --- the keyboard ---

void GiveKeyboard(Watcher* holder) {
    Seat.Holder = holder;
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) Enqueue(w, KeyboardMessage(w));
    }
}

// The keyboard passes to the watcher that has waited longest.
Watcher* Longest() {
    Watcher* first = nullptr;
    for (Watcher& w : Seat.Watchers) {
        if (w.Used && !w.Gone && (first == nullptr || w.Order < first->Order)) first = &w;
    }
    return first;
}

// Takes what a watcher sent. Keys count only from the keyboard's holder; they wait in In
// until the program asks for a key.
void TakeInput(Watcher& w) {
    std::size_t pos = 0;
    for (;;) {
        Message type{};
        std::string_view payload;
        Parse parse = NextMessage(w.In, pos, type, payload);
        if (parse == Parse::Bad) {
            w.Gone = true;
            break;
        }
        if (parse == Parse::NeedMore) break;
        if (Seat.Shell.Running && type == Message::Key) {
            continue;  // the shell takes what was typed, not the door's keys
        }
        if (type == Message::Typed) {
            if (Seat.Holder == &w && Seat.Shell.Running &&
                Seat.Shell.ToShell.size() < kMaxHeldInput)
                Seat.Shell.ToShell += Seat.Shell.Screen.KeysForShell(payload);
            continue;
        }
        if (type == Message::Key && payload.size() == 3 && Seat.Holder == &w) {
            keyboard::Key key{std::uint8_t(payload[0]), std::uint8_t(payload[1]),
                              std::uint8_t(payload[2])};
            // A key when the program asks for one, as a typist gives them: a door drops
            // what is typed ahead of the key it takes, and a seat's keys come in bursts.
            if (!keyboard::ProgramAwaitsKey() || !keyboard::PushKey(key)) {
                pos -= kHeaderBytes + payload.size();
                break;
            }
            Seat.News = true;
        } else if (type == Message::Take && Seat.Holder != &w) {
            GiveKeyboard(&w);
            Seat.News = true;
        }
    }
    w.In.erase(0, pos);
    // Keys held back: the socket is not waited on until the ring has room.
    events::SetSourceFd(w.SourceId, w.In.size() >= kHeaderBytes ? -1 : w.Fd);
}

void ReadFrom(Watcher& w) {
    if (w.In.size() >= kMaxHeldInput) return;
    char buffer[kReadChunk];
    ssize_t n =
        recv(w.Fd, buffer, std::min(sizeof buffer, kMaxHeldInput - w.In.size()), MSG_DONTWAIT);
    if (n > 0) {
        w.In.append(buffer, std::size_t(n));
        TakeInput(w);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        w.Gone = true;
    }
}

// --- attaching and leaving ---

void RemoveGone() {
    bool holderLeft = false;
    for (Watcher& w : Seat.Watchers) {
        if (!w.Used || !w.Gone) continue;
        close(w.Fd);
        events::SetSourceFd(w.SourceId, -1);
        int source = w.SourceId;
        holderLeft = holderLeft || Seat.Holder == &w;
        w = Watcher{};
        w.SourceId = source;
        Seat.News = true;
    }
    if (holderLeft) GiveKeyboard(Longest());
    SetWatched(Attached() > 0);
}

void Refuse(int fd, const std::string& why) {
    std::string out;
    AppendMessage(out, Message::Refused, why);
    ssize_t ignored = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    close(fd);
}

// The peer must be this machine's user: the socket's mode keeps others out, and this keeps
// them out should the mode or the directory be opened up.
bool PeerIsOwner(int fd, uid_t& uid) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    uid = Seat.PretendUid >= 0 ? uid_t(Seat.PretendUid) : cred.uid;
    return uid == geteuid();
}

void Attach(int fd) {
    Watcher* slot = nullptr;
    for (Watcher& w : Seat.Watchers) {
        if (!w.Used) {
            slot = &w;
            break;
        }
    }
    if (slot == nullptr) {
        Refuse(fd, "this node already has " + std::to_string(kMaxWatchers) + " watchers");
        return;
    }
    slot->Used = true;
    slot->Fd = fd;
    slot->Order = Seat.NextOrder++;
    std::string hello;
    AppendMessage(hello, Message::Hello, std::string(1, char(kProtocolVersion)));
    NodeStatus status = Seat.Status;
    status.OtherSeats = int(Attached()) - 1;
    hello += StatusMessage(status);
    slot->Queued = hello.size();
    slot->Queue.push_back(std::move(hello));
    events::SetSourceFd(slot->SourceId, fd);
    if (Seat.Holder == nullptr) Seat.Holder = slot;
    SetWatched(true);
    Seat.News = true;
}

void AcceptAll() {
    for (;;) {
        int fd = accept4(Seat.ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        uid_t uid = 0;
        if (!PeerIsOwner(fd, uid)) {
            Say("refused a watcher of user " + std::to_string(uid) + ": not this door's user");
            Refuse(fd, "this seat belongs to another user");
            continue;
        }
        Attach(fd);
    }
}

// One look at every socket of the seat, without waiting.
void CheckSockets() {
    std::array<pollfd, kMaxWatchers + 1> fds{};
    std::array<Watcher*, kMaxWatchers + 1> owners{};
    std::size_t n = 0;
    fds[n++] = pollfd{Seat.ListenFd, POLLIN, 0};
    for (Watcher& w : Seat.Watchers) {
        if (!w.Used) continue;
        short events = w.In.size() < kMaxHeldInput ? POLLIN : 0;
        if (w.Blocked) events |= POLLOUT;
        owners[n] = &w;
        fds[n++] = pollfd{w.Fd, events, 0};
    }
    if (poll(fds.data(), n, 0) <= 0) return;
    if (fds[0].revents & POLLIN) AcceptAll();
    for (std::size_t i = 1; i < n; ++i) {
        Watcher& w = *owners[i];
        if (fds[i].revents & (POLLOUT | POLLERR)) w.Blocked = false;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(w);
    }
}

// A look at the sockets; a watcher that attached gets the screen as it stands.
void Check() {
    Seat.CheckDue = false;
    Seat.LastCheckMicros = events::NowMicros();
    bool wasWatched = Attached();
    std::uint64_t order = Seat.NextOrder;
    CheckSockets();
    RemoveGone();
    if (Seat.NextOrder != order) {
        screen::ShowTo(Seat.ListenerId);
    } else if (wasWatched) {
        SendToAll();
        RemoveGone();
    }
}

// --- the screen's listener ---

// The screen as it stands now: what changed goes to every watcher (at each of the screen's
// flushes). Also where the sockets are looked at while the machine is busy.
void Publish(const screen::Frame& frame) {
    if (Seat.ListenFd < 0) return;
    std::int64_t now = events::NowMicros();
    if (Seat.CheckDue || now - Seat.LastCheckMicros >=
                             (Seat.Watched ? kWatchedCheckMicros : kUnwatchedCheckMicros)) {
        Seat.CheckDue = false;
        Seat.LastCheckMicros = now;
        CheckSockets();
        RemoveGone();
    }
    if (!Seat.Watched) return;
    std::string changed = ScreenMessage(frame, Seat.HaveShown ? &Seat.Shown : nullptr);
    CopyFrame(frame, Seat.Shown);
    Seat.HaveShown = true;
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) Enqueue(w, changed);
    }
    SendToAll();
    RemoveGone();
}

void Bell() {
    if (!Seat.Watched) return;
    std::string bell;
    AppendMessage(bell, Message::Bell, {});
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) Enqueue(w, bell);
    }
}

void ScreenChanged(void*, const screen::Frame& frame) {
    Publish(frame);
}

void ScreenBell(void*) {
    Bell();
}

// Watchers see the last screen before the seat closes.
void ScreenEnded(void*, const screen::Frame& frame) {
    Publish(frame);
    Close();
}

// --- the sysop's shell ---

// The shell's screen as it stands, what changed to every watcher.
void PublishShell() {
    ShellRelay& shell = Seat.Shell;
    if (shell.Screen.TakeBell()) Bell();
    std::string changed =
        ScreenMessage(shell.Screen.AsFrame(), shell.HaveShown ? &shell.Shown : nullptr);
    CopyFrame(shell.Screen.AsFrame(), shell.Shown);
    shell.HaveShown = true;
    for (Watcher& w : Seat.Watchers) {
        if (w.Used && w.InShell) Enqueue(w, changed);
    }
}

// What the shell wrote, through its screen; what the screen answers goes back to it. False
// once the shell's side is closed.
bool ReadShell(std::size_t most) {
    ShellRelay& shell = Seat.Shell;
    char buffer[kReadChunk];
    std::size_t taken = 0;
    while (taken < most) {
        ssize_t n = read(shell.Master, buffer, sizeof buffer);
        if (n > 0) {
            shell.Screen.Feed(std::string_view(buffer, std::size_t(n)));
            taken += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;  // end of file, or EIO when nobody holds the shell's side
    }
    std::string answers = shell.Screen.TakeAnswers();
    if (shell.ToShell.size() + answers.size() <= kMaxHeldInput) shell.ToShell += answers;
    return true;
}

void WriteShell() {
    ShellRelay& shell = Seat.Shell;
    while (!shell.ToShell.empty()) {
        ssize_t n = write(shell.Master, shell.ToShell.data(), shell.ToShell.size());
        if (n > 0) {
            shell.ToShell.erase(0, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) shell.ToShell.clear();
            return;
        }
    }
}

bool RelayReady(void*, std::string& why) {
    if (Seat.Holder != nullptr) return true;
    why = "nobody is attached at the seat (gantry-seat " + Seat.Path + ")";
    return false;
}

// Every watcher is owed the shell's screen whole, its state told first.
void RelayBegin(void*, int master) {
    Seat.Shell = ShellRelay{};
    Seat.Shell.Running = true;
    Seat.Shell.Master = master;
    winsize size{};
    size.ws_row = kShellRows;
    size.ws_col = kShellColumns;
    ioctl(master, TIOCSWINSZ, &size);
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) w.NeedsWhole = true;
    }
    SendToAll();
}

void RelayPump(void*, int stop, int ms) {
    ShellRelay& shell = Seat.Shell;
    std::array<pollfd, kMaxWatchers + 3> fds{};
    std::array<Watcher*, kMaxWatchers + 3> owners{};
    std::size_t n = 0;
    fds[n++] = pollfd{Seat.ListenFd, POLLIN, 0};
    std::size_t master = n;
    fds[n++] = pollfd{shell.Master, short(POLLIN | (shell.ToShell.empty() ? 0 : POLLOUT)), 0};
    if (stop >= 0) fds[n++] = pollfd{stop, POLLIN, 0};
    std::size_t first = n;
    for (Watcher& w : Seat.Watchers) {
        if (!w.Used) continue;
        short events = w.In.size() < kMaxHeldInput ? POLLIN : 0;
        if (w.Blocked) events |= POLLOUT;
        owners[n] = &w;
        fds[n++] = pollfd{w.Fd, events, 0};
    }
    if (poll(fds.data(), n, ms) < 0) return;
    if (fds[0].revents & POLLIN) AcceptAll();
    for (std::size_t i = first; i < n; ++i) {
        Watcher& w = *owners[i];
        if (fds[i].revents & (POLLOUT | POLLERR)) w.Blocked = false;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(w);
    }
    if (fds[master].revents & (POLLIN | POLLHUP | POLLERR)) ReadShell(kShellReadPerTurn);
    WriteShell();
    PublishShell();
    SendToAll();
    RemoveGone();
}

// What the shell wrote last is shown, then every watcher is owed the door's screen whole.
void RelayEnd(void*) {
    ShellRelay& shell = Seat.Shell;
    if (!shell.Running) return;
    ReadShell(kShellLastOutput);
    PublishShell();
    shell.Running = false;
    shell.Master = -1;
    shell.ToShell.clear();
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) w.NeedsWhole = true;
    }
    SendToAll();
    RemoveGone();
}

void RelayTell(void*, const std::string& why) {
    std::string notice;
    AppendMessage(notice, Message::Notice, why.substr(0, kMaxPayload));
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) Enqueue(w, notice);
    }
    SendToAll();
    RemoveGone();
}

// --- the machine's events ---

void SeatPoll(void*) {
    if (Seat.CheckDue) Check();
    if (Seat.Holder != nullptr && Seat.Holder->In.size() >= kHeaderBytes) TakeInput(*Seat.Holder);
}

bool SeatNews(void*) {
    bool news = Seat.News;
    Seat.News = false;
    return news;
}

// Keys waiting while the program asks for one are work for the next safe point.
void SeatNeeds(void*, events::WaitNeeds& needs) {
    if (Seat.Holder != nullptr && Seat.Holder->In.size() >= kHeaderBytes &&
        keyboard::ProgramAwaitsKey())
        needs.WorkNow = true;
}

void ListenerWaitEnded(void*, bool readable) {
    if (readable) Seat.CheckDue = true;
}

void WatcherWaitEnded(void* context, bool readable) {
    Watcher& w = *static_cast<Watcher*>(context);
    if (w.Used && (readable || w.Blocked)) Seat.CheckDue = true;
}

void WatcherBeforeWait(void* context) {
    Watcher& w = *static_cast<Watcher*>(context);
    if (w.Used) SendQueue(w);
}

// A watcher that does not take output keeps the machine's sleep short only by waking it when
// it takes output again.
void WatcherNeeds(void* context, events::WaitNeeds& needs) {
    Watcher& w = *static_cast<Watcher*>(context);
    if (w.Used && w.Blocked) needs.WritableFd = w.Fd;
}

void AddSources() {
    Seat.ListenSourceId = events::AddSource(events::Source{.Poll = SeatPoll,
                                                           .Fd = Seat.ListenFd,
                                                           .HasNews = SeatNews,
                                                           .WaitEnded = ListenerWaitEnded,
                                                           .Needs = SeatNeeds});
    // One source a watcher's place, made now so that attaching adds none while the machine
    // walks its sources.
    for (Watcher& w : Seat.Watchers) {
        w.SourceId = events::AddSource(events::Source{.Context = &w,
                                                      .Fd = -1,
                                                      .BeforeWait = WatcherBeforeWait,
                                                      .WaitEnded = WatcherWaitEnded,
                                                      .Needs = WatcherNeeds});
    }
}

// --- the socket ---

bool Bind(int fd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Made owner-only from the start, not opened up for a moment before the chmod.
    mode_t saved = umask(0177);
    int result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    umask(saved);
    errno = error;
    return result == 0;
}

// A socket left behind by a door that did not end (killed): nobody answers on it.
bool StaleSocket(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool refused = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                   errno == ECONNREFUSED;
    close(probe);
    return refused;
}

std::string Failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Why the seat's name could not be bound although nothing failed: another door listens
// there, or something that is no seat's socket (a link, a file someone planted) stands
// there and is left alone.
std::string TakenBy(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISSOCK(st.st_mode)) {
        return path + " is in use by another door";
    }
    const char* found = S_ISLNK(st.st_mode)   ? "a symbolic link"
                        : S_ISDIR(st.st_mode) ? "a directory"
                        : S_ISREG(st.st_mode) ? "a file"
                                              : "a device or FIFO";
    return path + " is " + found + ", not a seat's socket; the door leaves it alone";
}

}  // namespace

void Configure(bool publish, const std::string& path) {
    Close();
    Seat = SeatState{};
    Seat.Publish = publish;
    Seat.ConfiguredPath = path;
}

bool Open(const std::string& path, std::string& error) {
    Close();
    if (path.empty() || path.size() > kMaxSocketPath) {
        error = "the socket's path must have 1 to " + std::to_string(kMaxSocketPath) +
                " characters: " + path;
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = Failure("socket");
        return false;
    }
    bool bound = Bind(fd, path);
    if (!bound && errno == EADDRINUSE && StaleSocket(path) && unlink(path.c_str()) == 0)
        bound = Bind(fd, path);
    if (!bound) {
        error = errno == EADDRINUSE ? TakenBy(path) : Failure(path);
        close(fd);
        return false;
    }
    struct stat st {};
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        error = Failure(path);
        close(fd);
        unlink(path.c_str());
        return false;
    }
    Seat.ListenFd = fd;
    Seat.Path = path;
    Seat.Device = st.st_dev;
    Seat.Inode = st.st_ino;
    Seat.LastCheckMicros = events::NowMicros();
    AddSources();
    Seat.ListenerId = screen::AddListener(
        screen::Listener{.Changed = ScreenChanged, .Bell = ScreenBell, .Ended = ScreenEnded},
        screen::ListenerWants{});
    host_terminal::Offer(host_terminal::Relay{.Ready = RelayReady,
                                              .Begin = RelayBegin,
                                              .Pump = RelayPump,
                                              .End = RelayEnd,
                                              .Tell = RelayTell});
    return true;
}

void Close() {
    if (Seat.ListenFd < 0) return;
    host_terminal::Withdraw();
    for (Watcher& w : Seat.Watchers) {
        if (w.Used) {
            SendQueue(w);
            close(w.Fd);
        }
        events::RemoveSource(w.SourceId);
        w = Watcher{};
    }
    events::RemoveSource(Seat.ListenSourceId);
    close(Seat.ListenFd);
    // The name goes only while it is still this socket's: another door may have taken it.
    struct stat st {};
    if (lstat(Seat.Path.c_str(), &st) == 0 && st.st_dev == Seat.Device && st.st_ino == Seat.Inode)
        unlink(Seat.Path.c_str());
    Seat.ListenFd = Seat.ListenSourceId = -1;
    Seat.Path.clear();
    Seat.Holder = nullptr;
    Seat.HaveShown = false;
    Seat.Watched = false;
    screen::RemoveListener(Seat.ListenerId);
    Seat.ListenerId = -1;
}

bool IsOpen() {
    return Seat.ListenFd >= 0;
}

const std::string& Path() {
    return Seat.Path;
}

std::size_t WatcherCount() {
    return Attached();
}

namespace {
std::vector<const Watcher*> InOrder() {
    std::vector<const Watcher*> order;
    for (const Watcher& w : Seat.Watchers) {
        if (w.Used) order.push_back(&w);
    }
    std::sort(order.begin(), order.end(),
              [](const Watcher* a, const Watcher* b) { return a->Order < b->Order; });
    return order;
}
}  // namespace

std::size_t QueuedBytes(std::size_t watcher) {
    auto order = InOrder();
    return watcher < order.size() ? order[watcher]->Queued : 0;
}

int KeyboardHolder() {
    auto order = InOrder();
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == Seat.Holder) return int(i);
    }
    return -1;
}

void PretendPeerUid(int uid) {
    Seat.PretendUid = uid;
}

void OpenForNode(int node) {
    if (!Seat.Publish || Seat.ListenFd >= 0) return;
    std::string error;
    std::string path = Seat.ConfiguredPath;
    if (path.empty()) path = DefaultSeatPath(node, error);
    if (!path.empty() && Open(path, error)) {
        Seat.Status.Node = node;
        Seat.Status.Since = std::time(nullptr);
        Say("gantry-seat " + path + " attaches a terminal to this node's screen and keyboard");
    } else {
        Say("this node's screen is not published: " + error);
    }
}

void TellStatus(std::string_view who, std::string_view doing, int minutesLeft) {
    Seat.Status.Who = std::string(who.substr(0, kMaxStatusText));
    Seat.Status.Doing = std::string(doing.substr(0, kMaxStatusText));
    Seat.Status.MinutesLeft = minutesLeft < 0 ? kNoMinutesLeft : std::min(minutesLeft, 32767);
}

}  // namespace platform::seat
