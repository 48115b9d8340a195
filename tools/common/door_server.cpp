#include "tools/common/door_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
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

#include "tools/common/call_directories.h"
#include "tools/common/call_log.h"
#include "tools/common/door_launch.h"
#include "tools/common/node_files.h"
#include "tools/common/number_parser.h"
#include "tools/common/outside_text.h"
#include "tools/common/rlogin_handshake.h"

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
// What is read of a door's standard error at a time.
constexpr std::size_t kDoorOutputChunk = 4096;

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

// A connection that has not yet said who calls.
struct Handshake {
    int Fd = -1;
    Peer From;
    Clock::time_point Deadline;
    RloginHandshake Shake;
    std::string Options;  // the listener's, for the caller's wire
};

struct RunningDoor {
    int Node = 0;
    CallDir Dir;
    std::string PeerText, Name;  // as they came
    Clock::time_point Started;
    int OutputFd = -1;  // the door's standard error, while it is open
};

// A door's standard error, read until its last holder closes it: a door's child may hold it
// after the door has ended.
struct DoorOutput {
    int Node = 0;
    std::string PeerText, Name;
    DoorLines Lines;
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
        const sigset_t set = TakeDoorSignals(true);
        signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signals_ < 0) return Fault(std::string("signalfd: ") + std::strerror(errno));
        Sweep();
        for (const ServeEndpoint& e : o_.Endpoints) {
            if (!Listen(e)) return kServerFault;
        }
        while (!stopping_ || !handshakes_.empty() || !doors_.empty()) Turn();
        // Doors' children that still hold a door's standard error are not waited for.
        while (!outputs_.empty()) ReadDoorOutput(outputs_.begin()->first, true);
        close(signals_);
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
        resweep_ = swept.Held > int(doors_.size());
        nextSweep_ = Clock::now() + kResweepInterval;
    }

    int Fault(const std::string& why) {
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

    void Turn() {
        std::vector<pollfd> fds{{signals_, POLLIN, 0}};
        for (const Listener& l : listeners_) fds.push_back({l.Fd, POLLIN, 0});
        for (const Handshake& h : handshakes_) fds.push_back({h.Fd, POLLIN, 0});
        for (const auto& [fd, output] : outputs_) fds.push_back({fd, POLLIN, 0});
        int timeout = -1;
        const auto now = Clock::now();
        auto until = [&](Clock::time_point when) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
            const int ms = int(std::max<long long>(0, left) + 1);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        };
        for (const Handshake& h : handshakes_) until(h.Deadline);
        if (resweep_) until(nextSweep_);
        // Listeners and handshakes as they were when polled; handling may change the lists.
        const std::size_t listenerCount = listeners_.size();
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) TakeSignals();
        std::vector<int> ready;
        for (std::size_t i = 1 + listenerCount; i < fds.size(); ++i) {
            if (fds[i].revents != 0) ready.push_back(fds[i].fd);
        }
        for (std::size_t i = 0; i < listenerCount && i < listeners_.size(); ++i) {
            if (fds[1 + i].revents != 0) Accept(listeners_[i]);
        }
        for (int fd : ready) {
            if (outputs_.count(fd) != 0) {
                ReadDoorOutput(fd, false);
            } else {
                Advance(fd);
            }
        }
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
            auto it = doors_.find(pid);
            if (it == doors_.end()) continue;
            RunningDoor& d = it->second;
            const double seconds = std::chrono::duration<double>(Clock::now() - d.Started).count();
            // The call's line is the last word on it: the door's own lines are before it, and
            // its directory is gone by then.
            if (d.OutputFd >= 0) ReadDoorOutput(d.OutputFd, false);
            RemoveCallDir(d.Dir);
            const int code = DoorExitCode(status);
            char shownSeconds[32];
            std::snprintf(shownSeconds, sizeof(shownSeconds), "%.1f", seconds);
            log_.Write("end", With(CallFields(d.Node, d.PeerText, d.Name),
                                   {Plain("outcome", CallOutcome(code)), Plain("exit", code),
                                    Plain("seconds", shownSeconds)}));
            nodeBusy_[std::size_t(d.Node - o_.FirstNode)] = false;
            doors_.erase(it);
        }
    }

    bool Allowed(const Peer& peer) const {
        if (allowed_.empty()) return IsLoopback(peer.Address);
        return std::find(allowed_.begin(), allowed_.end(), peer.Address) != allowed_.end();
    }

    void Accept(const Listener& l) {
        for (;;) {
            sockaddr_storage from{};
            socklen_t len = sizeof(from);
            const int fd = accept4(l.Fd, reinterpret_cast<sockaddr*>(&from), &len,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            const Peer peer = PeerOf(from);
            if (!Allowed(peer)) {
                log_.Write("refused", {Plain("peer", peer.Text), Plain("outcome", "refused"),
                                       Plain("reason", "not an allowed peer")});
                close(fd);
                continue;
            }
            if (l.Telnet) {
                StartCall(fd, peer, o_.Guest, l);
            } else {
                handshakes_.push_back({fd,
                                       peer,
                                       Clock::now() + std::chrono::seconds(kRloginHandshakeSeconds),
                                       {},
                                       l.Options});
            }
        }
    }

    // Takes what the peer has sent of its handshake, and no byte past it: what follows is the
    // caller's, for the door.
    void Advance(int fd) {
        auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
                               [&](const Handshake& h) { return h.Fd == fd; });
        if (it == handshakes_.end()) return;
        char bytes[kRloginMaxHandshake];
        const ssize_t n = recv(fd, bytes, sizeof(bytes), MSG_PEEK);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return Refuse(it, "closed before the handshake was complete");
        std::size_t taken = 0;
        RloginLogin login;
        std::string error;
        const RloginState state =
            FeedRlogin(it->Shake, std::string_view(bytes, std::size_t(n)), taken, login, error);
        [[maybe_unused]] ssize_t consumed = recv(fd, bytes, taken, 0);
        if (state == RloginState::Refused) return Refuse(it, error);
        if (state == RloginState::NeedMore) return;
        const Peer peer = it->From;
        const Listener line{-1, false, it->Options};
        handshakes_.erase(it);
        static const char kAccepted = '\0';
        send(fd, &kAccepted, 1, MSG_NOSIGNAL);
        StartCall(fd, peer, login.ServerUser, line);
    }

    void Refuse(std::vector<Handshake>::iterator it, const std::string& why) {
        log_.Write("refused", {Plain("peer", it->From.Text), Plain("outcome", "refused"),
                               Outside("reason", "rlogin handshake: " + why, kShownErrorBytes)});
        close(it->Fd);
        handshakes_.erase(it);
    }

    void ExpireHandshakes() {
        const auto now = Clock::now();
        for (auto it = handshakes_.begin(); it != handshakes_.end();) {
            if (it->Deadline > now) {
                ++it;
                continue;
            }
            log_.Write("refused",
                       {Plain("peer", it->From.Text), Plain("outcome", "refused"),
                        Plain("reason", "rlogin handshake: not complete within " +
                                            std::to_string(kRloginHandshakeSeconds) + " s")});
            close(it->Fd);
            it = handshakes_.erase(it);
        }
    }

    int FreeNode() const {
        for (std::size_t i = 0; i < nodeBusy_.size(); ++i) {
            if (!nodeBusy_[i]) return o_.FirstNode + int(i);
        }
        return -1;
    }

    // The caller is known: a node, the node's files, the door on the socket. The server's copy
    // of the socket closes here; the caller's line ends when the door's does.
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
        NodeSetup setup;
        setup.Node = node;
        setup.UserName = name;
        setup.TimeLeft = o_.TimeLeft;
        setup.ConferenceName = kMainConference;
        std::string error;
        CallDir dir;
        const bool written = WritePrivateNodeFiles(setup, dir, error);
        const std::string wire = "fd:" + std::to_string(fd) + line.Options;
        // The door takes the socket as a board hands it over: blocking, as accepted.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // The door's standard error comes to the log, a line an event with the door's node.
        int output[2] = {-1, -1};
        if (written && pipe2(output, O_CLOEXEC) != 0) output[0] = output[1] = -1;
        if (output[0] >= 0) fcntl(output[0], F_SETFL, O_NONBLOCK);
        DoorStart start{o_.Command, dir.Path, node, wire, fd, dir.HoldFd, true};
        start.ErrorFd = output[1];
        const pid_t pid = written ? StartDoorProcess(start, error) : -1;
        close(fd);
        if (output[1] >= 0) close(output[1]);
        if (pid < 0) {
            if (output[0] >= 0) close(output[0]);
            RemoveCallDir(dir);
            log_.Write("failed", With(CallFields(node, peer.Text, name),
                                      {Plain("outcome", "not-served"),
                                       Outside("reason", error, kShownErrorBytes)}));
            return;
        }
        nodeBusy_[std::size_t(node - o_.FirstNode)] = true;
        doors_[pid] = {node, dir, peer.Text, name, Clock::now(), output[0]};
        if (output[0] >= 0) outputs_[output[0]] = {node, peer.Text, name, {}};
        log_.Write("start", With(CallFields(node, peer.Text, name),
                                 {Plain("kind", line.Telnet ? "telnet" : "rlogin")}));
    }

    // What a door wrote on its standard error, a line an event; its end when the last holder
    // has closed it, or at once when Last (whatever is still unread then is not waited for).
    void ReadDoorOutput(int fd, bool last) {
        auto it = outputs_.find(fd);
        if (it == outputs_.end()) return;
        DoorOutput& out = it->second;
        const auto logLine = [&](std::string_view text) {
            log_.Write("door", With(CallFields(out.Node, out.PeerText, out.Name),
                                    {Outside("text", text, kDoorLineBytes)}));
        };
        char bytes[kDoorOutputChunk];
        bool ended = last;
        for (;;) {
            const ssize_t n = read(fd, bytes, sizeof(bytes));
            if (n > 0) {
                out.Lines.Feed(std::string_view(bytes, std::size_t(n)), logLine);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
            break;
        }
        if (!ended) return;
        out.Lines.Finish(logLine);
        close(fd);
        for (auto& [pid, door] : doors_) {
            if (door.OutputFd == fd) door.OutputFd = -1;
        }
        outputs_.erase(it);
    }

    const ServerOptions& o_;
    std::vector<bool> nodeBusy_;
    std::vector<std::string> allowed_;
    std::vector<Listener> listeners_;
    std::vector<Handshake> handshakes_;
    std::map<pid_t, RunningDoor> doors_;
    std::map<int, DoorOutput> outputs_;  // by descriptor
    CallLog log_;
    int signals_ = -1;
    bool stopping_ = false;
    bool resweep_ = false;
    Clock::time_point nextSweep_{};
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
