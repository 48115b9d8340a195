#include "tools/common/door_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/seat/seat_path.h"
#include "tools/common/call_directories.h"
#include "tools/common/call_log.h"
#include "tools/common/door_launch.h"
#include "tools/common/door_spawn.h"
#include "tools/common/handshake_room.h"
#include "tools/common/node_files.h"
#include "tools/common/number_parser.h"
#include "tools/common/outside_text.h"
#include "tools/common/rlogin_handshake.h"
#include "tools/common/server_log.h"

extern char** environ;

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServerFault = 2;
constexpr int kListenBacklog = 64;
// While a call directory of a server that is gone is still held (its door runs on), the
// directories are swept again this often, so that each goes soon after its door has ended.
constexpr auto kResweepInterval = std::chrono::seconds(1);
// A door's error as the log shows it: a path and the system's reason fit.
constexpr std::size_t kShownErrorBytes = 300;
// What a node holds of the server's descriptors at most: its door's report, and its call
// directory's hold from the door's end until the log has removed the directory.
constexpr int kDescriptorsPerNode = 2;
// Descriptors kept free for starting a call whose caller is known (the accepted socket, the
// report's pair, the door's output's pipe), for the sweep, and for an ended call's directory on
// its way to the log.
constexpr int kCallReserve = 8;
// Connections taken from one listener in a turn: then the doors that ended, the handshakes and
// the other listeners have theirs, however fast callers come.
constexpr int kAcceptsPerTurn = 16;
// When accept finds no descriptor (or no memory) for a connection, the listeners rest this
// long before the next try, and the connections wait in the kernel's queue meanwhile.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

// A peer's address as bytes to compare (IPv4 inside IPv6 taken as IPv4) and as text.
struct Peer {
    std::string Address;  // 4 or 16 bytes
    std::string Text;     // ADDRESS:PORT
};

Peer PeerOf(const sockaddr_storage& a) {
    Peer peer;
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        port = ntohs(v6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            peer.Address.assign(reinterpret_cast<const char*>(&v6.sin6_addr) + 12, 4);
            inet_ntop(AF_INET, peer.Address.data(), text, sizeof(text));
        } else {
            peer.Address.assign(reinterpret_cast<const char*>(&v6.sin6_addr), 16);
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
        }
    } else if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        port = ntohs(v4.sin_port);
        peer.Address.assign(reinterpret_cast<const char*>(&v4.sin_addr), 4);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    }
    peer.Text = std::string(text) + ":" + std::to_string(port);
    return peer;
}

bool IsLoopback(const std::string& address) {
    static const unsigned char kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (address.size() == 4) return static_cast<unsigned char>(address[0]) == 127;
    return address.size() == 16 && std::memcmp(address.data(), kV6Loopback, 16) == 0;
}

// An --allow address as bytes; empty when it is no address.
std::string AddressBytes(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return std::string(reinterpret_cast<const char*>(&v4), 4);
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return std::string(reinterpret_cast<const char*>(&v6) + 12, 4);
        return std::string(reinterpret_cast<const char*>(&v6), 16);
    }
    return {};
}

// The descriptors this process has open, counted once at the start.
int OpenDescriptors() {
    DIR* list = opendir("/proc/self/fd");
    if (list == nullptr) return 3;  // no /proc: at least the standard three
    int count = 0;
    while (const dirent* entry = readdir(list)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(list);
    return count - 1;  // the list's own
}

int DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// The wire options a listener's callers may be given; telnet framing and the line ends come
// with the listener's kind.
constexpr const char* kListenerOptions[] = {"utf8", "rawdel", "rawkeys"};
// rlogin carries the caller's bytes as they are, and a client that edits the line itself
// (plink in its local line mode) sends LF for Enter.
constexpr const char* kRloginWire = ",lfenter";

struct Listener {
    int Fd = -1;
    bool Telnet = false;
    std::string Options;  // appended to the wire: ",utf8,rawkeys"
};

// A connection that has not yet said who calls. Its slot (peer, listener, since when) is kept
// beside it, at the same index, for the cap on handshakes in progress.
struct Handshake {
    int Fd = -1;
    Peer From;
    Clock::time_point Deadline;
    RloginHandshake Shake;
    std::string Options;  // the listener's, for the caller's wire
};

struct RunningDoor {
    int Node = 0;
    std::uint64_t Serial = 0;    // the call's, for its log
    std::string PeerText, Name;  // as they came
    Clock::time_point Started;
    // What was spawned, and the socket its report waits on until the door has ended.
    std::unique_ptr<DoorSpawn> Spawn;
    int ReportFd = -1;
};

// The fields that say whose call an event is about.
std::vector<LogField> CallFields(int node, const std::string& peer, const std::string& name) {
    std::vector<LogField> fields;
    if (node >= 0) fields.push_back(Plain("node", node));
    fields.push_back(Plain("peer", peer));
    fields.push_back(Outside("name", name));
    return fields;
}

std::vector<LogField> With(std::vector<LogField> fields, std::vector<LogField> more) {
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

// Why a connection was refused, from its peer.
std::vector<LogField> Refusal(const Peer& peer, const std::string& reason) {
    return {Plain("peer", peer.Text), Plain("outcome", "refused"),
            Outside("reason", reason, kShownErrorBytes)};
}

class DoorServer {
  public:
    explicit DoorServer(const ServerOptions& options)
        : o_(options), nodeBusy_(std::size_t(options.LastNode - options.FirstNode + 1), false) {}

    int Run() {
        if (std::string error; !log_.Open(o_.LogFile, error)) return Fault(error);
        for (const std::string& a : o_.Allow) {
            const std::string bytes = AddressBytes(a);
            if (bytes.empty())
                return Fault("--allow wants an IP address, not " + QuotedOutsideText(a));
            allowed_.push_back(bytes);
        }
        // The doors start with the mask this process started with, not the one it serves with.
        sigprocmask(SIG_SETMASK, nullptr, &doorMask_);
        const sigset_t set = TakeDoorSignals(true);
        signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signals_ < 0) return Fault(std::string("signalfd: ") + std::strerror(errno));
        // After the signals are blocked, before any listener: the log's writer takes neither.
        log_.Start();
        Sweep();
        PrepareDoorEnvironment();
        callDirParent_ = CallDirParent();
        PrepareBoardFiles();
        // Each listener says it serves once it is there; what it needs is made by then.
        for (const ServeEndpoint& e : o_.Endpoints) {
            if (!Listen(e)) return kServerFault;
        }
        SizeHandshakeRoom();
        while (!stopping_ || !handshakes_.empty() || !doors_.empty()) Turn();
        close(signals_);
        log_.Stop();  // every call's directory is gone by then; their parent goes now
        RemoveEmptyCallDirParent(callDirParent_);
        return 0;
    }

  private:
    // The call directories a killed server or launcher left: those whose doors have ended go
    // now; while any is still held by a door of theirs, again a moment later.
    void Sweep() {
        const SweepResult swept = SweepCallDirs();
        if (swept.Removed > 0) {
            log_.Write("swept", {Plain("removed", swept.Removed),
                                 Plain("why", "left by a server or launcher that is gone")});
        }
        // This server's own are held too: those of its doors (and those its log has yet to
        // remove, which at worst bring one more sweep).
        resweep_ = swept.Held > int(doors_.size());
        nextSweep_ = Clock::now() + kResweepInterval;
    }

    int Fault(const std::string& why) {
        log_.Stop();  // what it has logged comes first
        std::fprintf(stderr, "gantry-door: %s\n", why.c_str());
        return kServerFault;
    }

    bool Listen(const ServeEndpoint& e) {
        const char* kind = e.Telnet ? "telnet" : "rlogin";
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(e.Port);
        if (const int rc = getaddrinfo(e.Host.c_str(), port.c_str(), &hints, &found); rc != 0) {
            Fault(std::string("cannot listen for ") + kind + " on " + e.Host + ": " +
                  gai_strerror(rc));
            return false;
        }
        const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        const bool ok = fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0 &&
                        listen(fd, kListenBacklog) == 0;
        freeaddrinfo(found);
        if (!ok) {
            Fault(std::string("cannot listen for ") + kind + " on " + e.Host + ":" + port + ": " +
                  std::strerror(errno));
            if (fd >= 0) close(fd);
            return false;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof(bound);
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        log_.Write("listen", {Plain("kind", kind), Plain("address", PeerOf(bound).Text),
                              Plain("nodes", std::to_string(o_.FirstNode) + "-" +
                                                 std::to_string(o_.LastNode)),
                              Plain("wire", ListenerWireOptions(e, o_.Utf8).substr(1))});
        listeners_.push_back({fd, e.Telnet, ListenerWireOptions(e, o_.Utf8)});
        return true;
    }

    // Every door's environment but the call's own variables: this process's, with the screen
    // headless unless the sysop says otherwise (nobody sits at a door's screen).
    void PrepareDoorEnvironment() {
        bool screenGiven = false;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (entry.starts_with("PCEXPRESS=") || entry.starts_with("GANTRY_COM1=")) continue;
            if (entry.starts_with("GANTRY_SCREEN=")) screenGiven = true;
            if (entry.starts_with("GANTRY_SEAT=")) seatGiven_ = true;
            doorEnv_.emplace_back(entry);
        }
        if (!screenGiven) doorEnv_.emplace_back("GANTRY_SCREEN=headless");
    }

    void PrepareBoardFiles() {
        NodeSetup board;
        board.ConferenceName = kMainConference;
        configBytes_ = std::make_shared<const std::string>(ConfigFileImage("", board).Bytes);
        conferenceBytes_ =
            std::make_shared<const std::string>(ConferenceFileImage("", board).Bytes);
    }

    // Handshakes in progress may take what the descriptors leave once the server's own, those
    // of every node and the reserve are counted.
    void SizeHandshakeRoom() {
        const int limit = DescriptorLimit();
        const int room =
            limit - OpenDescriptors() - kCallReserve - kDescriptorsPerNode * int(nodeBusy_.size());
        limits_.Total = std::size_t(std::max(1, room));
        limits_.PerListener = std::min(kHandshakesPerListener, limits_.Total);
        limits_.PerPeer = std::min(kHandshakesPerPeer, limits_.Total);
        if (room < int(kHandshakesPerPeer)) {
            log_.Write("capped",
                       {Plain("handshakes", (long long)limits_.Total), Plain("descriptors", limit),
                        Plain("nodes", (long long)nodeBusy_.size()),
                        Plain("why",
                              "rlogin handshakes at a time that the descriptors (ulimit "
                              "-n) leave with every node's counted")});
        }
    }

    void Turn() {
        std::vector<pollfd> fds{{signals_, POLLIN, 0}};
        const auto now = Clock::now();
        const bool resting = now < restUntil_;
        if (!resting) {
            for (const Listener& l : listeners_) fds.push_back({l.Fd, POLLIN, 0});
        }
        const std::size_t listenerCount = resting ? 0 : listeners_.size();
        const std::size_t handshakesFrom = fds.size();
        for (const Handshake& h : handshakes_) fds.push_back({h.Fd, POLLIN, 0});
        int timeout = -1;
        auto until = [&](Clock::time_point when) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
            const int ms = int(std::max<long long>(0, left) + 1);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };
        for (const Handshake& h : handshakes_) until(h.Deadline);
        if (resweep_) until(nextSweep_);
        if (resting) until(restUntil_);
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) TakeSignals();
        std::vector<int> ready;
        for (std::size_t i = handshakesFrom; i < fds.size(); ++i) {
            if (fds[i].revents != 0) ready.push_back(fds[i].fd);
        }
        for (std::size_t i = 0; i < listenerCount && i < listeners_.size(); ++i) {
            if (fds[1 + i].revents != 0) Accept(int(i));
        }
        for (int fd : ready) Advance(fd);
        ExpireHandshakes();
        if (resweep_ && Clock::now() >= nextSweep_) Sweep();
    }

    void TakeSignals() {
        signalfd_siginfo info{};
        while (read(signals_, &info, sizeof(info)) == ssize_t(sizeof(info))) {
            switch (info.ssi_signo) {
                case SIGCHLD:
                    Reap();
                    break;
                case SIGTERM:
                case SIGINT:
                    if (!stopping_) Stop();
                    break;
                case SIGHUP:  // the log's file anew; the doors are the callers', not the terminal's
                    log_.Reopen();
                    break;
                default:
                    break;
            }
        }
    }

    void Stop() {
        stopping_ = true;
        for (const Listener& l : listeners_) close(l.Fd);
        listeners_.clear();
        log_.Write("stop", {Plain("running", (long long)doors_.size()),
                            Plain("why", "no new calls; waiting for the running doors")});
    }

    void Reap() {
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            if (log_.Reaped(pid)) continue;
            auto it = doors_.find(pid);
            if (it == doors_.end()) continue;
            RunningDoor& d = it->second;
            nodeBusy_[std::size_t(d.Node - o_.FirstNode)] = false;
            // The report is whole by now: its writer is gone.
            CallDir dir;
            std::string error;
            const bool started = ReadSpawnReport(d.ReportFd, *d.Spawn, dir, error);
            close(d.ReportFd);
            // The call's line is the last word on it: the door's own lines are before it, and
            // its directory is gone by then.
            const std::vector<LogField> call = CallFields(d.Node, d.PeerText, d.Name);
            if (started) {
                const int code = DoorExitCode(status);
                const double seconds =
                    std::chrono::duration<double>(Clock::now() - d.Started).count();
                char shownSeconds[32];
                std::snprintf(shownSeconds, sizeof(shownSeconds), "%.1f", seconds);
                log_.CallEnded(d.Serial, dir, "end",
                               With(call, {Plain("outcome", CallOutcome(code)), Plain("exit", code),
                                           Plain("seconds", shownSeconds)}));
            } else {
                log_.CallEnded(d.Serial, dir, "failed",
                               With(call, {Plain("outcome", "not-served"),
                                           Outside("reason", error, kShownErrorBytes)}));
            }
            doors_.erase(it);
        }
    }

    bool Allowed(const Peer& peer) const {
        if (allowed_.empty()) return IsLoopback(peer.Address);
        return std::find(allowed_.begin(), allowed_.end(), peer.Address) != allowed_.end();
    }

    // The connections waiting on the listener, until accept has no more or no room, or a
    // turn's share is taken.
    void Accept(int listener) {
        const Listener line = listeners_[std::size_t(listener)];
        for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
            sockaddr_storage from{};
            socklen_t len = sizeof(from);
            const int fd = accept4(line.Fd, reinterpret_cast<sockaddr*>(&from), &len,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    Rest(errno);
                return;
            }
            if (resting_) {
                resting_ = false;
                log_.Write("resumed", {Plain("why", "a descriptor is free for a connection")});
            }
            const Peer peer = PeerOf(from);
            if (!Allowed(peer)) {
                log_.Write("refused", {Plain("peer", peer.Text), Plain("outcome", "refused"),
                                       Plain("reason", "not an allowed peer")});
                close(fd);
            } else if (line.Telnet) {
                StartCall(fd, peer, o_.Guest, line);
            } else {
                AdmitHandshake(fd, peer, listener);
            }
        }
    }

    // No descriptor for the next connection: the listeners rest a moment rather than spin on a
    // queue they cannot take from. One line for the whole shortage, however long it lasts.
    void Rest(int why) {
        restUntil_ = Clock::now() + kAcceptRest;
        if (resting_) return;
        resting_ = true;
        log_.Write("paused", {Plain("reason", std::string("cannot accept a connection: ") +
                                                  std::strerror(why)),
                              Plain("retry", std::to_string(kAcceptRest.count()) + "ms"),
                              Plain("handshakes", (long long)handshakes_.size()),
                              Plain("running", (long long)doors_.size())});
    }

    // A new rlogin connection takes a handshake's slot, pushing out an older one that has had
    // its chance, or is refused; then what it has sent already is taken.
    void AdmitHandshake(int fd, const Peer& peer, int listener) {
        for (;;) {
            const HandshakeDecision d =
                RoomForHandshake(slots_, peer.Address, listener, Clock::now(), limits_);
            if (d.Room == HandshakeRoom::Free) break;
            if (d.Room == HandshakeRoom::Full) {
                log_.Write("refused", Refusal(peer, "rlogin handshake: too many at once (" +
                                                        DescribeCap(d) + ")"));
                close(fd);
                return;
            }
            RefuseHandshake(d.Victim, "pushed out by a newer connection (" + DescribeCap(d) + ")");
        }
        const auto now = Clock::now();
        handshakes_.push_back({fd,
                               peer,
                               now + std::chrono::seconds(kRloginHandshakeSeconds),
                               {},
                               listeners_[std::size_t(listener)].Options});
        slots_.push_back({peer.Address, listener, now});
        Advance(fd);
    }

    // Takes what the peer has sent of its handshake, and no byte past it: what follows is the
    // caller's, for the door.
    void Advance(int fd) {
        auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
                               [&](const Handshake& h) { return h.Fd == fd; });
        if (it == handshakes_.end()) return;
        const std::size_t index = std::size_t(it - handshakes_.begin());
        char bytes[kRloginMaxHandshake];
        const ssize_t n = recv(fd, bytes, sizeof(bytes), MSG_PEEK);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return RefuseHandshake(index, "closed before the handshake was complete");
        std::size_t taken = 0;
        RloginLogin login;
        std::string error;
        const RloginState state =
            FeedRlogin(it->Shake, std::string_view(bytes, std::size_t(n)), taken, login, error);
        [[maybe_unused]] ssize_t consumed = recv(fd, bytes, taken, 0);
        if (state == RloginState::Refused) return RefuseHandshake(index, error);
        if (state == RloginState::NeedMore) return;
        const Peer peer = it->From;
        const Listener line{-1, false, it->Options};
        EndHandshake(index);
        static const char kAccepted = '\0';
        send(fd, &kAccepted, 1, MSG_NOSIGNAL);
        StartCall(fd, peer, login.ServerUser, line);
    }

    void EndHandshake(std::size_t index) {
        handshakes_.erase(handshakes_.begin() + std::ptrdiff_t(index));
        slots_.erase(slots_.begin() + std::ptrdiff_t(index));
    }

    void RefuseHandshake(std::size_t index, const std::string& why) {
        log_.Write("refused", Refusal(handshakes_[index].From, "rlogin handshake: " + why));
        close(handshakes_[index].Fd);
        EndHandshake(index);
    }

    void ExpireHandshakes() {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < handshakes_.size();) {
            if (handshakes_[i].Deadline > now) {
                ++i;
                continue;
            }
            RefuseHandshake(
                i, "not complete within " + std::to_string(kRloginHandshakeSeconds) + " s");
        }
    }

    int FreeNode() const {
        for (std::size_t i = 0; i < nodeBusy_.size(); ++i) {
            if (!nodeBusy_[i]) return o_.FirstNode + int(i);
        }
        return -1;
    }

    // The caller is known: a node, the node's files, the door on the socket. The server's copy
    // of the socket closes here; the caller's line ends when the door's does. Whatever happens,
    // the caller is served or reads the busy line.
    void StartCall(int fd, const Peer& peer, const std::string& name, const Listener& line) {
        const int node = FreeNode();
        if (node < 0) {
            send(fd, kAllNodesBusy, std::strlen(kAllNodesBusy), MSG_NOSIGNAL);
            log_.Write("busy",
                       With(CallFields(-1, peer.Text, name),
                            {Plain("outcome", "busy"), Plain("reason", "every node is busy")}));
            close(fd);
            return;
        }
        auto spawn = std::make_unique<DoorSpawn>();
        PrepareSpawn(*spawn, node, name, fd, line);
        // The door's standard error goes to the log's writer, a line an event with the node.
        int outputRead = -1, outputWrite = -1;
        log_.DoorOutput(outputRead, outputWrite);
        spawn->ErrorFd = outputWrite;
        SpawnedDoor spawned;
        std::string error;
        const bool started = SpawnDoor(*spawn, spawned, error);
        if (outputRead >= 0) close(outputWrite);
        if (!started) {
            if (outputRead >= 0) close(outputRead);
            return NotServed(fd, peer, node, name, error);
        }
        close(fd);
        nodeBusy_[std::size_t(node - o_.FirstNode)] = true;
        const std::uint64_t serial = ++calls_;
        doors_[spawned.Pid] = {node,         serial,           peer.Text,       name,
                               Clock::now(), std::move(spawn), spawned.ReportFd};
        const std::vector<LogField> call = CallFields(node, peer.Text, name);
        log_.DoorStarted(serial, outputRead, call, "start",
                         With(call, {Plain("kind", line.Telnet ? "telnet" : "rlogin")}));
    }

    // What the door's process needs, made before it is forked: the board files for its call
    // directory (named for the node switch's digit, the caller's node inside), the node switch
    // after the door's arguments, the call's variables after everyone's.
    void PrepareSpawn(DoorSpawn& spawn, int node, const std::string& name, int fd,
                      const Listener& line) {
        NodeSetup setup;
        setup.Node = NodeSwitchDigit(node);
        setup.CallerNode = std::uint8_t(node);
        setup.UserName = name;
        setup.TimeLeft = o_.TimeLeft;
        setup.ConferenceName = kMainConference;
        spawn.Parent = callDirParent_;
        spawn.Node = node;
        NodeFileImage drop = DropFileImage("", setup);
        spawn.Files = {
            {std::move(drop.Path), std::make_shared<const std::string>(std::move(drop.Bytes))},
            {NodeFilePath("", "EXPRESS.CF", setup.Node), configBytes_},
            {DirFilePath("", "CONFER.CFG"), conferenceBytes_},
        };
        spawn.Args = o_.Command;
        spawn.Args.push_back("-N" + std::to_string(setup.Node));
        spawn.SharedEnv = &doorEnv_;
        spawn.CallEnv.push_back("GANTRY_COM1=fd:" + std::to_string(fd) + line.Options);
        // The door names its seat after the node switch, which is one digit; a node above 9
        // gets its own seat by name, unless the sysop named one.
        if (node != setup.Node && !seatGiven_) {
            std::string ignored;
            const std::string seat = platform::seat::DefaultSeatPath(node, ignored);
            if (!seat.empty()) spawn.CallEnv.push_back("GANTRY_SEAT=" + seat);
        }
        spawn.CallerFd = fd;
        spawn.Mask = doorMask_;
        spawn.Refusal = kAllNodesBusy;
    }

    void NotServed(int fd, const Peer& peer, int node, const std::string& name,
                   const std::string& error) {
        send(fd, kAllNodesBusy, std::strlen(kAllNodesBusy), MSG_NOSIGNAL);
        close(fd);
        log_.Write("failed", With(CallFields(node, peer.Text, name),
                                  {Plain("outcome", "not-served"),
                                   Outside("reason", error, kShownErrorBytes)}));
    }

    const ServerOptions& o_;
    std::vector<bool> nodeBusy_;
    std::vector<std::string> allowed_;
    std::vector<Listener> listeners_;
    std::vector<Handshake> handshakes_;
    std::vector<HandshakeSlot> slots_;  // beside handshakes_, index for index
    HandshakeLimits limits_;
    std::map<pid_t, RunningDoor> doors_;
    std::vector<std::string> doorEnv_;
    std::string callDirParent_;
    // The node's configuration and the conference file, the same for every call.
    std::shared_ptr<const std::string> configBytes_, conferenceBytes_;
    bool seatGiven_ = false;
    std::uint64_t calls_ = 0;  // calls started so far
    sigset_t doorMask_{};
    ServerLog log_;
    int signals_ = -1;
    bool stopping_ = false;
    bool resweep_ = false;
    Clock::time_point nextSweep_{};
    bool resting_ = false;
    Clock::time_point restUntil_{};
};

}  // namespace

namespace {

// The options after the listener's port; false with Error for one a listener cannot take.
bool ParseListenerOptions(std::string_view text, std::string_view whole, ServeEndpoint& endpoint,
                          std::string& error) {
    endpoint.OwnOptions = true;
    for (;;) {
        const std::size_t comma = text.find(',');
        std::string option(text.substr(0, comma));
        std::transform(option.begin(), option.end(), option.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (std::find(std::begin(kListenerOptions), std::end(kListenerOptions), option) ==
            std::end(kListenerOptions)) {
            error = "unknown option " + QuotedOutsideText(text.substr(0, comma)) + " in " +
                    QuotedOutsideText(whole) + "; a listener's options are utf8, rawdel, rawkeys";
            return false;
        }
        if (std::find(endpoint.WireOptions.begin(), endpoint.WireOptions.end(), option) ==
            endpoint.WireOptions.end()) {
            endpoint.WireOptions.push_back(option);
        }
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string ListenerWireOptions(const ServeEndpoint& endpoint, bool serverUtf8) {
    std::string options = endpoint.Telnet ? ",telnet" : kRloginWire;
    if (!endpoint.OwnOptions) return options + (serverUtf8 ? ",utf8" : "");
    for (const std::string& option : endpoint.WireOptions) options += "," + option;
    return options;
}

bool ParseServeEndpoint(std::string_view whole, ServeEndpoint& endpoint, std::string& error) {
    endpoint = ServeEndpoint{};
    std::string_view text = whole;
    if (const std::size_t comma = whole.find(','); comma != std::string_view::npos) {
        text = whole.substr(0, comma);
        if (!ParseListenerOptions(whole.substr(comma + 1), whole, endpoint, error)) return false;
    }
    std::string_view rest;
    if (text.starts_with("rlogin:")) {
        rest = text.substr(7);
    } else if (text.starts_with("telnet:")) {
        endpoint.Telnet = true;
        rest = text.substr(7);
    } else {
        error = "--serve wants rlogin:[HOST:]PORT or telnet:[HOST:]PORT, not " +
                QuotedOutsideText(text);
        return false;
    }
    std::string_view port = rest;
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find("]:");
        if (close == std::string_view::npos) {
            error = "write an IPv6 host as [ADDRESS]:PORT, not " + QuotedOutsideText(text);
            return false;
        }
        endpoint.Host = std::string(rest.substr(1, close - 1));
        port = rest.substr(close + 2);
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        endpoint.Host = std::string(rest.substr(0, colon));
        port = rest.substr(colon + 1);
    }
    if (endpoint.Host.empty() || !ParseInt(port, 0, 65535, endpoint.Port)) {
        error = "bad host or port in " + QuotedOutsideText(text);
        return false;
    }
    return true;
}

bool ParseNodeRange(std::string_view text, int& first, int& last, std::string& error) {
    const std::size_t dash = text.find('-');
    const std::string_view a = text.substr(0, dash);
    const std::string_view b = dash == std::string_view::npos ? a : text.substr(dash + 1);
    if (!ParseInt(a, 0, 255, first) || !ParseInt(b, 0, 255, last) || first > last) {
        error = "--nodes wants FIRST-LAST, from 0 to 255, not " + QuotedOutsideText(text);
        return false;
    }
    return true;
}

int RunDoorServer(const ServerOptions& options) {
    DoorServer server(options);
    return server.Run();
}

}  // namespace tools
