// The list of the nodes: every node of this user that publishes a seat, asked at its socket
// who is on it, since when, with how many minutes left, doing what, and whether a seat is
// attached.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/seat/seat_protocol.h"

namespace tools {

// How long the list waits for the nodes' answers, all asked at once.
constexpr int kNodeAnswerMs = 2000;

struct ListedNode {
    std::string Path;
    bool Answered = false;  // false: the door took no call on its socket in time
    platform::seat::NodeStatus Status;
};

// The sockets in Dir named as a node's default seat (node<N>.seat), by node.
std::vector<std::string> SeatSockets(const std::string& dir);

// Asks each socket for its node's status, waiting at most Ms for all answers. A socket that
// nobody listens at any more (a door that was killed) is left out.
std::vector<ListedNode> AskNodes(const std::vector<std::string>& paths, int ms = kNodeAnswerMs);

// The table as the sysop reads it: a heading and a row a node; Now decides whether "since"
// needs its date.
std::string NodeTable(const std::vector<ListedNode>& nodes, std::time_t now);

}  // namespace tools
