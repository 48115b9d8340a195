/*
 * Finds the nodes' seat sockets, asks them for their status and lays the answers out as text. The
 * paths from SeatSockets suit AskNodes, whose ListedNode entries suit NodeTable, and the order is
 * kept throughout. One poll loop with a single deadline serves all sockets, so silent nodes share
 * one wait instead of adding theirs up, and still get a row. Names and activities stay CP437 until
 * the table is built.
 */
#include "tools/common/node_list.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/core/cp437.h"
#include "platform/seat/seat_path.h"
#include "tools/common/outside_text.h"

namespace tools {

namespace {

namespace seat = platform::seat;
using Clock = std::chrono::steady_clock;

// A caller's name and an activity as the door shows them, then escaped for this terminal.
std::string Shown(const std::string& cp437Text) {
    std::string utf8;
    for (const char c : cp437Text) utf8 += platform::cp437::Utf8(std::uint8_t(c));
    // One CP437 byte becomes at most three bytes of UTF-8, so a field of kMaxStatusText bytes is
    // not cut here.
    return EscapedOutsideText(utf8, seat::kMaxStatusText * 3);
}

int ConnectTo(const std::string& path) {
    // The length is checked before the memcpy below, which also copies the terminating zero byte
    // into the fixed-size sun_path.
    if (path.size() > seat::kMaxSocketPath) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a node's socket has said so far: true once its status is in.
bool TakeAnswer(std::string& in, ListedNode& node) {
    // Parsing restarts at the first byte on each call, so a message split over two reads is
    // completed by the later one; other message types are stepped over.
    std::size_t pos = 0;
    for (;;) {
        seat::Message type{};
        std::string_view payload;
        if (seat::NextMessage(in, pos, type, payload) != seat::Parse::Ok) return false;
        if (type == seat::Message::Status) {
            // A status that does not parse also ends the wait, with Answered false.
            node.Answered = seat::ParseStatus(payload, node.Status);
            return true;
        }
        if (type == seat::Message::Refused) return true;
    }
}

std::string Since(std::time_t since, std::time_t now) {
    std::tm then{}, today{};
    localtime_r(&since, &then);
    localtime_r(&now, &today);
    char text[32];
    // The year is compared too, since the same day number last year is not today. A call begun at
    // 23:50 and listed at 00:10 shows its date.
    const bool sameDay = then.tm_year == today.tm_year && then.tm_yday == today.tm_yday;
    std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%Y-%m-%d %H:%M", &then);
    return text;
}

// Width counts characters, not bytes: a CP437 letter shown as UTF-8 takes two or three.
std::string Padded(std::string text, std::size_t width) {
    // Continuation bytes (10xxxxxx) are not counted: C3 A9 is one character, so width 4 adds three
    // spaces. Longer text comes back whole.
    const auto shown = std::size_t(std::count_if(
        text.begin(), text.end(), [](char c) { return (std::uint8_t(c) & 0xC0) != 0x80; }));
    if (shown < width) text.append(width - shown, ' ');
    return text;
}

}  // namespace

std::vector<std::string> SeatSockets(const std::string& dir) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    static const std::regex kName("node([0-9]{1,3})\\.seat");
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; ++it) {
        std::smatch m;
        const std::string name = it->path().filename().string();
        if (!std::regex_match(name, m, kName) || !it->is_socket(error)) continue;
        found.emplace_back(std::stoi(m[1]), it->path().string());
    }
    // Pairs sort by number first, so node2 comes before node10, which sorting the paths as text
    // would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [node, path] : found) paths.push_back(path);
    return paths;
}

std::vector<ListedNode> AskNodes(const std::vector<std::string>& paths, int ms) {
    std::vector<ListedNode> nodes;
    std::vector<int> fds;
    for (const std::string& path : paths) {
        const int fd = ConnectTo(path);
        if (fd < 0) continue;
        // nodes, fds, in and done share one index; a path that fails to connect enters none of
        // them.
        nodes.push_back({path, false, {}});
        fds.push_back(fd);
    }
    std::vector<std::string> in(nodes.size());
    std::vector<bool> done(nodes.size(), false);
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::vector<pollfd> polled;
        // Maps a poll entry back to its node: with only node 0 done, polled[0] belongs to
        // nodes[1].
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (done[i]) continue;
            polled.push_back({fds[i], POLLIN, 0});
            which.push_back(i);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (polled.empty() || left <= 0) break;
        // After a signal, revents are still 0, so the loop below does nothing and the next round
        // polls for the time left.
        if (poll(polled.data(), polled.size(), int(left)) < 0 && errno != EINTR) break;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            if (polled[k].revents == 0) continue;
            const std::size_t i = which[k];
            char buffer[4096];
            const ssize_t n = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                in[i].append(buffer, std::size_t(n));
                done[i] = TakeAnswer(in[i], nodes[i]);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                done[i] = true;
            }
        }
    }
    for (const int fd : fds) close(fd);
    return nodes;
}

std::string NodeTable(const std::vector<ListedNode>& nodes, std::time_t now) {
    std::string table =
        "NODE  " + Padded("CALLER", 24) + " SINCE  LEFT  " + Padded("DOING", 16) + " SEAT\n";
    for (const ListedNode& n : nodes) {
        if (!n.Answered) {
            table += "   ?  (no answer at " + EscapedOutsideText(n.Path, 200) + ")\n";
            continue;
        }
        const seat::NodeStatus& s = n.Status;
        char row[64];
        std::snprintf(row, sizeof row, "%4d  ", s.Node);
        table += row;
        table += Padded(s.Who.empty() ? "-" : Shown(s.Who), 24) + " ";
        table += Padded(Since(std::time_t(s.Since), now), 6) + " ";
        // The temporary string from to_string lives until snprintf returns, so its c_str is valid
        // for the call.
        std::snprintf(
            row, sizeof row, "%4s  ",
            s.MinutesLeft == seat::kNoMinutesLeft ? "-" : std::to_string(s.MinutesLeft).c_str());
        table += row;
        table += Padded(s.Doing.empty() ? "-" : Shown(s.Doing), 16) + " ";
        table += s.OtherSeats == 0 ? "none" : std::to_string(s.OtherSeats) + " attached";
        table += "\n";
    }
    return table;
}

}  // namespace tools
