// The rlogin handshake a board's menu sends when it connects a caller out to a door server:
// a zero byte, then the client's user name, the server's user name and the terminal type
// with "/speed", each ended by a zero byte. The server answers one zero byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tools {

// Limits of each field, without its zero byte; a longer field refuses the handshake.
constexpr std::size_t kRloginMaxUser = 64;
constexpr std::size_t kRloginMaxTerminal = 64;
// The whole handshake at its longest.
constexpr std::size_t kRloginMaxHandshake =
    1 + kRloginMaxUser + 1 + kRloginMaxUser + 1 + kRloginMaxTerminal + 1;
// A handshake not complete by then is refused.
constexpr int kRloginHandshakeSeconds = 10;

struct RloginLogin {
    std::string ClientUser;  // the board's own account name for the caller
    std::string ServerUser;  // the caller's name on the board: the name the door shows
    std::string Terminal;    // before the "/": "ansi", or "xtrn=NAME" from some boards
    long Speed = 0;          // after the "/"; 0 when none is given
};

enum class RloginState { NeedMore, Done, Refused };

// The bytes of one connection's handshake as they come. Taken: how many of Bytes belong to
// the handshake (the rest, once Done, are the caller's and not taken). Refused with Error.
struct RloginHandshake {
    std::string Received;
    int Fields = -1;  // -1 before the leading zero byte, then the fields ended so far
};
RloginState FeedRlogin(RloginHandshake& shake, std::string_view bytes, std::size_t& taken,
                       RloginLogin& login, std::string& error);

}  // namespace tools
