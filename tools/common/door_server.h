// A door server: boards connect their callers out to it by rlogin (or callers come by
// telnet), each call gets the lowest free node, and the door runs on the accepted socket in
// the server's working directory, so that every node shares the wall kept there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct ServeEndpoint {
    bool Telnet = false;  // false: rlogin
    std::string Host = "127.0.0.1";
    int Port = 0;  // 0: any free port (said on standard error)
    // The wire options of this listener's callers (utf8, rawdel, rawkeys), after the port;
    // a listener that names none has the server's.
    std::vector<std::string> WireOptions;
    bool OwnOptions = false;
};

struct ServerOptions {
    std::vector<ServeEndpoint> Endpoints;
    int FirstNode = 1, LastNode = 1;
    std::int16_t TimeLeft = 60;
    // Peers that may connect; none given: the loopback addresses only, since an rlogin
    // peer names its caller unchecked.
    std::vector<std::string> Allow;
    std::string Guest = "Guest";  // the name of telnet callers
    bool Utf8 = false;            // for the listeners that name no options of their own
    std::string LogFile;          // empty: the log goes to standard error
    std::vector<std::string> Command;
};

// rlogin:[HOST:]PORT or telnet:[HOST:]PORT, an IPv6 host in brackets, and the callers' wire
// options after commas (rlogin:5513,utf8,rawkeys).
bool ParseServeEndpoint(std::string_view text, ServeEndpoint& endpoint, std::string& error);
// What the wire of Endpoint's callers gets after its descriptor: ",telnet" or rlogin's line
// ends, then the listener's own options, or the server's --utf8 where it names none.
std::string ListenerWireOptions(const ServeEndpoint& endpoint, bool serverUtf8);
// FIRST-LAST, or one node.
bool ParseNodeRange(std::string_view text, int& first, int& last, std::string& error);

// The line a caller reads when every node is busy, before the server hangs up.
constexpr const char* kAllNodesBusy = "All nodes are busy; please call again later.\r\n";

// Serves until SIGTERM (or SIGINT): then it takes no new call, lets every running door end
// by itself and returns 0. Returns 2 with a message on standard error when it cannot start.
int RunDoorServer(const ServerOptions& options);

}  // namespace tools
