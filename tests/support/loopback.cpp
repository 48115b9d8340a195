/*
 * Opens IPv4 TCP sockets on the loopback address for either end of a test's line. A descriptor
 * handed back is the caller's to close; on failure the functions close their own before returning
 * -1.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void NoNagleDelay(int s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace

int FreeTcpPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    // The kernel has picked the port at bind, so it must be asked for before the close.
    const int port = BoundPort(s);
    close(s);
    return port;
}

int ConnectToLoopback(int port, int stepMicros) {
    // Two seconds' worth of sleeps: a step of 5000 gives 400 attempts. A step of 0 or less divides
    // as 1, and one above 2000000 gives no attempt at all.
    const int attempts = 2000000 / (stepMicros > 0 ? stepMicros : 1);
    for (int i = 0; i < attempts; ++i) {
        // A new socket for each attempt, since one whose connect failed cannot portably be
        // connected again.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(port);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            NoNagleDelay(s);
            return s;
        }
        close(s);
        std::this_thread::sleep_for(std::chrono::microseconds(stepMicros));
    }
    return -1;
}

int ConnectToLoopbackFrom(const char* from, int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 here, so the kernel picks the source port while From fixes the address the
    // listener sees.
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    a = Loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    NoNagleDelay(s);
    return s;
}

int ListenOnLoopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets the bind succeed while old connections on this port are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a = Loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int BoundPort(int socket) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace testsupport
