// TCP on the loopback address for tests that play a caller: a free port, and a client that
// connects once the door listens.
#pragma once

namespace testsupport {

// A port on 127.0.0.1 that was free a moment ago; -1 when none could be had.
int FreeTcpPort();
// Connects to 127.0.0.1:Port, retrying every Step microseconds for about two seconds while
// nothing listens yet; the socket sends each write at once (no Nagle delay). -1 when nothing
// answered.
int ConnectToLoopback(int port, int stepMicros = 5000);
// Connects to 127.0.0.1:Port from the loopback address From (such as 127.0.0.2) once,
// without retrying, with no Nagle delay; -1 when nothing answered.
int ConnectToLoopbackFrom(const char* from, int port);
// A socket listening on 127.0.0.1:Port for one caller (port 0: one the kernel picks); -1
// when the port is taken.
int ListenOnLoopback(int port);
// The port a socket is bound to.
int BoundPort(int socket);

}  // namespace testsupport
