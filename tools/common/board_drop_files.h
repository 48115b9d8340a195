// The drop files other boards write for a door (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF), read
// into what this kit's board files hold and how the board handed the caller over.
#pragma once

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
