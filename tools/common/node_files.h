// The node's board files as a board writes them for the door: the caller's drop file, the
// node's configuration and the conference file, from one plain set-up. The drop-file tool
// and the launcher for other boards' drop files both write through here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// What the board knows of the caller and of itself. Texts longer than their fields are cut
// there, as the board's own strings are.
struct NodeSetup {
    int Node = 0;  // the number in the files' names, 0..255
    std::string UserName = "Sysop";
    std::string Location;
    std::int16_t TimeLeft = 60;
    bool Ansi = true;
    bool Local = false;
    std::uint8_t ComNumber = 1;
    std::uint8_t CommDriver = 0;
    std::int32_t ConnectBaud = 38400;
    std::uint16_t SecurityLevel = 10;
    std::uint16_t PageLength = 24;
    std::uint8_t CallerNode = 0;  // @NODENR@
    bool WithConfig = true;
    std::string BoardName, SysopName, TextFilesDir;
    std::string Colour1, Colour2, Colour3, Colour4;  // empty: the board's usual four
    std::uint8_t PortIrq = 0;
    std::uint16_t PortAddress = 0;
    std::string ConferenceName;  // empty: no conference file
};

// The conference a caller is in when the board does not say.
constexpr const char* kMainConference = "Main Board";

// PCEDOOR.DA<node>, EXPRESS.CF<node> (unless not WithConfig) and CONFER.CFG (when a
// conference is named) in Dir. False with Error naming the file that could not be written.
bool WriteNodeFiles(const std::string& dir, const NodeSetup& setup, std::string& error);

// The same files as their paths and bytes, for a writer that may not build them itself (a
// child between fork and exec): all of them, or each alone. The caller's drop file changes from
// call to call; the node's configuration and the conference file only with the board's set-up
// and the node.
struct NodeFileImage {
    std::string Path;
    std::string Bytes;
};
std::vector<NodeFileImage> NodeFileImages(const std::string& dir, const NodeSetup& setup);
NodeFileImage DropFileImage(const std::string& dir, const NodeSetup& setup);
NodeFileImage ConfigFileImage(const std::string& dir, const NodeSetup& setup);
NodeFileImage ConferenceFileImage(const std::string& dir, const NodeSetup& setup);

// Dir/Name and Dir/STEM<node>, with one separator between.
std::string DirFilePath(const std::string& dir, const std::string& name);
std::string NodeFilePath(const std::string& dir, const char* stem, int node);

}  // namespace tools
