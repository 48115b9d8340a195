// The drop files other boards write for a door (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF), read
// into what this kit's board files hold and how the board handed the caller over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/common/node_files.h"

namespace tools {

enum class DropFormat { Door32, DoorSys, DorInfo };

// How the caller reaches the door, as the drop file says.
enum class CallerLine {
    Local,   // the caller sits at the board's own screen
    Serial,  // a COM port (Port) or, in DOOR32.SYS, an open serial handle (Handle)
    Telnet,  // a socket the board accepted and negotiated Telnet on (Handle)
};

struct BoardCall {
    NodeSetup Setup;  // the caller and the board; Node is the caller's node number
    CallerLine Line = CallerLine::Local;
    int Handle = -1;     // DOOR32.SYS line 2
    int Port = 0;        // COM port number of DOOR.SYS and DORINFO1.DEF
    int HandleLine = 0;  // the line that gave Handle, for messages
};

// What went wrong, and on which line (0: the file as a whole).
struct DropFileError {
    int Line = 0;
    std::string What;
};

// More than any drop file holds (the longest, DOOR.SYS, has a few hundred bytes): a file past
// it is no drop file, and is not read on.
constexpr std::size_t kMaxDropFileBytes = 64 * 1024;

// Reads the drop file at Path into Text as the door opens board files: the open never waits
// (a FIFO with no writer), and only a regular file of at most kMaxDropFileBytes is taken.
// False with Error (what is wrong, without the path) otherwise.
bool ReadDropFileText(const std::string& path, std::string& text, std::string& error);

// Reads Text, the whole drop file, in Format. Lines end in CR LF or LF; trailing spaces are
// not part of a line. NodeGiven: the node comes from elsewhere, so a line that holds only it
// is not needed. False with Error when a line the door needs is missing or does not parse.
bool ReadBoardDropFile(DropFormat format, std::string_view text, bool nodeGiven, BoardCall& call,
                       DropFileError& error);

// The node a DORINFOn.DEF names (DORINFO1.DEF: 1); 1 for a name without a number.
int DorInfoNodeFromName(std::string_view path);

// The format's usual name, for messages.
const char* DropFormatName(DropFormat format);

}  // namespace tools
