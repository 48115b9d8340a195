/*
 * Turns one NodeSetup into the board files a door reads. The Fill functions copy the set-up into
 * the board's records, ImageOf takes a record's raw bytes, and the image functions pair those
 * bytes with a path. WriteNodeFiles puts the images on disk, while other writers can take the same
 * images and write them themselves, so both routes give identical bytes.
 */
#include "tools/common/node_files.h"

#include <fstream>
#include <memory>

#include "door/board_records.h"

namespace tools {

namespace {

using door::BoardConfigRec;
using door::CallerInfoRec;
using door::ConferenceRecType;

bool WriteFile(const std::string& path, const void* data, std::size_t size, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Closing flushes what is still buffered, so a full disk may show only here; the test has to
    // come after it. A failed open also leaves the stream failed, and the one test covers that
    // too.
    out.close();
    if (!out) error = "cannot write " + path;
    return bool(out);
}

// CallerNode is a field of its own: setup.Node goes only into file names, so setting one does not
// set the other.
void FillCaller(CallerInfoRec& caller, const NodeSetup& setup) {
    caller.UserName = setup.UserName;
    caller.Location = setup.Location;
    caller.TimeLeft = setup.TimeLeft;
    caller.AnsiGraphics = setup.Ansi;
    caller.LocalLogon = setup.Local;
    caller.ComNumber = setup.ComNumber;
    caller.CommDriver = setup.CommDriver;
    caller.ConnectBaud = setup.ConnectBaud;
    caller.SecurityLevel = setup.SecurityLevel;
    caller.PageLength = setup.PageLength;
    caller.CallerNode = setup.CallerNode;
}

void FillConfig(BoardConfigRec& config, const NodeSetup& setup) {
    config.BoardName = setup.BoardName;
    config.SysopName = setup.SysopName;
    config.TextFilesDir = setup.TextFilesDir;
    // Colour1 alone picks the set. When it is empty the other three are ignored; when it is given
    // they are copied as they stand, even if empty.
    if (setup.Colour1.empty()) {
        config.BoardColour1 = "\x1b[0;37m";
        config.BoardColour2 = "\x1b[0;1;34m";
        config.BoardColour3 = "\x1b[0;1;37m";
        config.BoardColour4 = "\x1b[0;34m";
    } else {
        config.BoardColour1 = setup.Colour1;
        config.BoardColour2 = setup.Colour2;
        config.BoardColour3 = setup.Colour3;
        config.BoardColour4 = setup.Colour4;
    }
    config.SysopChatColour = "\x1b[0;1;33m";
    config.CallerChatColour = "\x1b[0;1;36m";
    config.PortIrq = setup.PortIrq;
    config.PortAddress = setup.PortAddress;
}

// A record's bytes as its file holds them.
template <typename Record>
NodeFileImage ImageOf(const std::string& path, const Record& record) {
    // The file's layout is the record's layout in memory, so changing a record's members or
    // packing changes the file. The explicit size keeps zero bytes inside the record.
    return {path, std::string(reinterpret_cast<const char*>(&record), sizeof(record))};
}

}  // namespace

std::string DirFilePath(const std::string& dir, const std::string& name) {
    std::string path = dir;
    // An empty dir gets no slash, which would otherwise point at the root: "" gives "CONFER.CFG",
    // while "/a" and "/a/" both give "/a/CONFER.CFG".
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

std::string NodeFilePath(const std::string& dir, const char* stem, int node) {
    // The number is not padded: node 7 gives "EXPRESS.CF7" and node 12 "EXPRESS.CF12".
    return DirFilePath(dir, stem + std::to_string(node));
}

// The records are large: each is made on the heap rather than the stack.
NodeFileImage DropFileImage(const std::string& dir, const NodeSetup& setup) {
    const auto caller = std::make_unique<CallerInfoRec>();
    FillCaller(*caller, setup);
    return ImageOf(NodeFilePath(dir, "PCEDOOR.DA", setup.Node), *caller);
}

NodeFileImage ConfigFileImage(const std::string& dir, const NodeSetup& setup) {
    const auto config = std::make_unique<BoardConfigRec>();
    FillConfig(*config, setup);
    return ImageOf(NodeFilePath(dir, "EXPRESS.CF", setup.Node), *config);
}

// An empty ConferenceName is not tested here. NodeFileImages decides whether the file is wanted,
// so a direct caller must decide for itself.
NodeFileImage ConferenceFileImage(const std::string& dir, const NodeSetup& setup) {
    // One conference, the caller's (0 and 1 both read the first record); no message base.
    const auto conference = std::make_unique<ConferenceRecType>();
    conference->ConfName = setup.ConferenceName;
    return ImageOf(DirFilePath(dir, "CONFER.CFG"), *conference);
}

std::vector<NodeFileImage> NodeFileImages(const std::string& dir, const NodeSetup& setup) {
    std::vector<NodeFileImage> files{DropFileImage(dir, setup)};
    if (setup.WithConfig) files.push_back(ConfigFileImage(dir, setup));
    if (!setup.ConferenceName.empty()) files.push_back(ConferenceFileImage(dir, setup));
    return files;
}

bool WriteNodeFiles(const std::string& dir, const NodeSetup& setup, std::string& error) {
    // All images are built before the first write. The first failure stops the loop, and files
    // already written stay in place.
    for (const NodeFileImage& file : NodeFileImages(dir, setup)) {
        if (!WriteFile(file.Path, file.Bytes.data(), file.Bytes.size(), error)) return false;
    }
    return true;
}

}  // namespace tools
