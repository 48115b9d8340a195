/*
 * Gets a connected socket in one of three ways and passes it to StreamWire, which moves the bytes
 * from then on. Open picks the way by mode and blocks until there is a connection or the attempt
 * has failed. A failure in listening or connecting is told through Say and leaves the wire without
 * carrier. All three ways end in Connected, whose owned flag decides who closes the descriptor.
 */
#include "platform/serial/wire_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/core/host_signals.h"

namespace platform::wires {

namespace {

// Applies to each address in turn, not to the whole attempt: a host with three silent addresses
// can take about 30 seconds to fail.
constexpr int kConnectTimeoutMs = 10000;

std::string Describe(const sockaddr* address) {
    char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
    getnameinfo(address,
                address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host,
                sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    if (address->sa_family == AF_INET6) return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

// Frees the resolver's list on every return path of its user; addresses taken from it must not
// outlive it.
struct AddressList {
    addrinfo* First = nullptr;
    ~AddressList() {
        if (First != nullptr) freeaddrinfo(First);
    }
};

// Returns getaddrinfo's own code, 0 for success, to be worded with gai_strerror rather than
// strerror. The port must be digits, since service names are not looked up.
int Resolve(const std::string& host, const std::string& port, bool passive, AddressList& list) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    return getaddrinfo(host.c_str(), port.c_str(), &hints, &list.First);
}

// Waits for Fd to become ready for Events. The host ending the call ends the wait too (with
// EINTR in errno); another interrupted wait goes on.
bool WaitFor(int fd, short events, int timeoutMs) {
    for (;;) {
        if (signals::Taken() != 0) {
            errno = EINTR;
            return false;
        }
        pollfd p[2] = {{fd, events, 0}, {signals::WakeFd(), POLLIN, 0}};
        const int n = poll(p, p[1].fd >= 0 ? 2 : 1, timeoutMs);
        // Error and hang-up conditions count as ready too, so the caller must still find out how
        // the operation ended.
        if (n > 0 && p[0].revents != 0) return true;
        if (n > 0) continue;  // the host's wake-up: looked at above
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

SocketWire::SocketWire(int comNumber, WireOptions options, Mode mode, std::string host,
                       std::string port, int fd)
    : StreamWire(comNumber, options),
      mode_(mode),
      host_(std::move(host)),
      port_(std::move(port)),
      fd_(fd) {}

// The flag is set before the attempt, so a second call does nothing even when the first one
// failed.
void SocketWire::Open() {
    if (opened_) return;
    opened_ = true;
    switch (mode_) {
        case Mode::Listen:
            ListenAndAccept();
            break;
        case Mode::Connect:
            ConnectOut();
            break;
        case Mode::HandedOver:
            Connected(fd_, false);
            break;
    }
}

// StreamWire already gathers small writes, so the kernel is told not to delay them again. One
// descriptor serves both directions, and it is closed on release only when owned.
void SocketWire::Connected(int fd, bool owned) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly off TCP
    Connect(Channel{fd, fd, owned});
}

void SocketWire::ListenAndAccept() {
    AddressList list;
    if (int rc = Resolve(host_, port_, true, list); rc != 0) {
        Say("cannot listen on " + host_ + ":" + port_ + ": " + gai_strerror(rc));
        return;
    }
    // Only the first address found is bound; the others are not tried.
    const addrinfo* a = list.First;
    const int listener = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    const int on = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, a->ai_addr, a->ai_addrlen) != 0 || listen(listener, 1) != 0) {
        Say("cannot listen on " + host_ + ":" + port_ + ": " + std::strerror(errno));
        if (listener >= 0) close(listener);
        return;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Asks the kernel for the address really bound, so that with port 0 both the notice and
    // ListeningPort give the port it chose.
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const auto* where = reinterpret_cast<const sockaddr*>(&bound);
    Say("waiting for a caller on " + Describe(where));
    listeningPort_ =
        ntohs(where->sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(where)->sin6_port
                                           : reinterpret_cast<const sockaddr_in*>(where)->sin_port);
    // The start of the call: waiting here is what the sysop asked for, until a caller comes
    // or the host ends the run (Ctrl-C, a hang-up or termination signal).
    int caller = -1;
    sockaddr_storage from{};
    while (caller < 0) {
        if (!WaitFor(listener, POLLIN, -1)) break;
        length = sizeof from;
        caller = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        // An interrupted accept, or a caller who left before being accepted, leads back to
        // waiting; any other error ends it.
        if (caller < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) break;
    }
    // Saved first, because close may overwrite errno. The listener goes after one caller, so later
    // connections are not queued behind the call.
    const int error = errno;
    close(listener);
    if (caller < 0) {
        Say(signals::Taken() != 0 ? std::string("no caller: the run was ended while waiting")
                                  : std::string("no caller: ") + std::strerror(error));
        return;
    }
    Say("caller connected from " + Describe(reinterpret_cast<const sockaddr*>(&from)));
    Connected(caller, true);
}

void SocketWire::ConnectOut() {
    AddressList list;
    const std::string target = host_ + ":" + port_;
    if (int rc = Resolve(host_, port_, false, list); rc != 0) {
        Say("cannot connect to " + target + ": " + gai_strerror(rc));
        return;
    }
    // Holds the latest failure, so when all addresses fail the message names only the last reason.
    int error = 0;
    for (const addrinfo* a = list.First; a != nullptr; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            // A socket turns writable when connecting fails as well as when it succeeds, so
            // SO_ERROR decides: 0 makes rc 0, while ECONNREFUSED makes it -1 and the next address
            // is tried. On a timeout rc is still -1 from connect.
            if (WaitFor(fd, POLLOUT, kConnectTimeoutMs)) {
                socklen_t length = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                rc = error == 0 ? 0 : -1;
            } else {
                error = ETIMEDOUT;
            }
        } else if (rc != 0) {
            error = errno;
        }
        if (rc == 0) {
            Connected(fd, true);
            return;
        }
        close(fd);
    }
    Say("cannot connect to " + target + ": " + std::strerror(error));
}

}  // namespace platform::wires
