// Writes a node's drop file and configuration file for the door, as the board would, and
// prints existing ones field by field. For sysops setting up a node, and for tests. Installed
// as gantry-dropfile, and under its older name dropfile_tool.
//
//   gantry-dropfile write DIR [--node N] [--user NAME] [--location TEXT] [--time-left MIN]
//                 [--ansi yes|no] [--local yes|no] [--com N] [--driver N] [--baud N]
//                 [--level N] [--board-name NAME] [--sysop NAME] [--text-dir DIR]
//                 [--colour1..4 SEQ] [--irq N] [--address N|0xN] [--page-length N]
//                 [--conference NAME] [--no-config]
//   gantry-dropfile show DIR [--node N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "door/board_records.h"
#include "tools/common/node_files.h"
#include "tools/common/number_parser.h"
#include "tools/common/outside_text.h"
#include "tools/common/program_info.h"

namespace {

using door::BoardConfigRec;
using door::CallerInfoRec;

// Printed after the reason by Usage, and ahead of kHelp when main answers --help. The options
// named here have to be kept in step by hand with the chain of names in Write and with the two
// that main takes itself, --node and --no-config.
constexpr const char* kUsage =
    "usage: gantry-dropfile write DIR [--node N] [--user NAME] [--location TEXT]\n"
    "         [--time-left MIN] [--ansi yes|no] [--local yes|no] [--com N]\n"
    "         [--driver N] [--baud N] [--level N] [--board-name NAME]\n"
    "         [--sysop NAME] [--text-dir DIR] [--colour1..4 SEQ] [--irq N]\n"
    "         [--address N|0xN] [--page-length N] [--conference NAME] [--no-config]\n"
    "       gantry-dropfile show DIR [--node N]\n"
    "       gantry-dropfile --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Writes a node's drop file and configuration file in DIR for a door of the Gantry kit, as\n"
    "a board would (write), or prints them field by field (show). Also installed under its\n"
    "older name, dropfile_tool. See gantry-dropfile(1).\n";

// The name this program was called by, for its messages.
std::string ProgramCalled = "gantry-dropfile";

// Ends the program with code 2, which keeps a mistake on the command line apart from a file that
// cannot be read or written (code 1). As it never returns, YesNo and main can end in a call to it
// without a return value.
[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "%s: %s\n%s", ProgramCalled.c_str(), why, kUsage);
    std::exit(2);
}

// Both bounds are allowed values. Callers cast the result to the width of a field, so the bounds
// they pass must fit that type: --com 256 is refused here, where a bare cast to eight bits would
// have made it 0.
long Number(const std::string& option, const std::string& text, long low, long high,
            tools::NumberBase base = tools::NumberBase::Decimal) {
    long long v = 0;
    if (tools::ParseNumber(text, base, low, high, v) != tools::NumberResult::Ok) {
        Usage(
            (option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high))
                .c_str());
    }
    return long(v);
}

// The words are compared exactly, so "Yes" or "true" ends in the usage message instead of counting
// as either answer.
bool YesNo(const std::string& option, const std::string& text) {
    if (text == "yes" || text == "1" || text == "on") return true;
    if (text == "no" || text == "0" || text == "off") return false;
    Usage((option + " wants yes or no").c_str());
}

// Lays the file's bytes straight over the record, so Data must point to a plain record of Size
// bytes with the layout of the file. False means only that the file could not be opened.
bool ReadFile(const std::string& path, void* data, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Clearing first gives the fields beyond the end of a short file the value zero; bytes beyond
    // Size in a longer file are not read.
    std::memset(data, 0, size);
    in.read(static_cast<char*>(data), std::streamsize(size));
    return true;
}

// The board's fields are short; a text that does not fit is the sysop's mistake, said at once.
std::string Text(const std::string& option, const std::string& text, std::size_t capacity) {
    // The size counts bytes, not letters, so a name in UTF-8 reaches the limit sooner. A text of
    // exactly Capacity passes: --conference takes 16 bytes and refuses 17.
    if (text.size() > capacity) {
        Usage((option + " takes at most " + std::to_string(capacity) + " characters").c_str());
    }
    return text;
}

// Turns the options into a NodeSetup and hands it to WriteNodeFiles. An option that was not given
// leaves the default of its field. Returns the program's exit code.
int Write(const std::string& dir, const std::map<std::string, std::string>& o, int node,
          bool withConfig) {
    tools::NodeSetup setup;
    setup.Node = node;
    // The cast loses nothing, because main takes only 0 to 255 for --node.
    setup.CallerNode = std::uint8_t(node);
    setup.WithConfig = withConfig;
    constexpr std::size_t kColour = 10;
    // Every value is checked in this loop, before the first file is written, so a bad option
    // leaves the directory as it was. The map goes through its keys in sorted order: with both
    // --user and --baud wrong, --baud is the one reported, whichever was typed first.
    for (const auto& [k, v] : o) {
        if (k == "--user")
            setup.UserName = Text(k, v, 30);
        else if (k == "--location")
            setup.Location = Text(k, v, 46);
        else if (k == "--time-left")
            setup.TimeLeft = std::int16_t(Number(k, v, -32768, 32767));
        else if (k == "--ansi")
            setup.Ansi = YesNo(k, v);
        else if (k == "--local")
            setup.Local = YesNo(k, v);
        else if (k == "--com")
            setup.ComNumber = std::uint8_t(Number(k, v, 0, 255));
        else if (k == "--driver")
            setup.CommDriver = std::uint8_t(Number(k, v, 0, 255));
        else if (k == "--baud")
            setup.ConnectBaud = std::int32_t(Number(k, v, 0, 2147483647));
        else if (k == "--level")
            setup.SecurityLevel = std::uint16_t(Number(k, v, 0, 65535));
        else if (k == "--page-length")
            setup.PageLength = std::uint16_t(Number(k, v, 0, 65535));
        else if (k == "--board-name")
            setup.BoardName = Text(k, v, 30);
        else if (k == "--sysop")
            setup.SysopName = Text(k, v, 255);
        else if (k == "--text-dir")
            setup.TextFilesDir = Text(k, v, 121);
        else if (k == "--colour1")
            setup.Colour1 = Text(k, v, kColour);
        else if (k == "--colour2")
            setup.Colour2 = Text(k, v, kColour);
        else if (k == "--colour3")
            setup.Colour3 = Text(k, v, kColour);
        else if (k == "--colour4")
            setup.Colour4 = Text(k, v, kColour);
        else if (k == "--irq")
            setup.PortIrq = std::uint8_t(Number(k, v, 0, 255));
        else if (k == "--address")
            setup.PortAddress =
                std::uint16_t(Number(k, v, 0, 65535, tools::NumberBase::DecimalOrHex));
        else if (k == "--conference")
            setup.ConferenceName = Text(k, v, 16);
        else
            Usage(("unknown option " + k).c_str());
    }
    std::string error;
    if (!tools::WriteNodeFiles(dir, setup, error)) {
        std::fprintf(stderr, "%s: %s\n", ProgramCalled.c_str(), error.c_str());
        return 1;
    }
    std::printf("wrote %s\n", tools::NodeFilePath(dir, "PCEDOOR.DA", node).c_str());
    if (withConfig) std::printf("wrote %s\n", tools::NodeFilePath(dir, "EXPRESS.CF", node).c_str());
    // This path is made without the node, so all nodes that share DIR have the same conference
    // file.
    if (!setup.ConferenceName.empty()) {
        std::printf("wrote %s\n", tools::DirFilePath(dir, "CONFER.CFG").c_str());
    }
    return 0;
}

// A field as it stands in the file, whoever wrote it: at most 255 bytes, none of them raw.
std::string Printable(std::string_view s) {
    return tools::EscapedOutsideText(s, 255);
}

// Only the drop file is required: without it the result is 1, while a missing configuration or
// conference file still gives 0.
int Show(const std::string& dir, int node) {
    static CallerInfoRec c;
    static BoardConfigRec b;
    std::string drop = tools::NodeFilePath(dir, "PCEDOOR.DA", node);
    if (!ReadFile(drop, &c, sizeof(c))) {
        std::fprintf(stderr, "%s: cannot read %s\n", ProgramCalled.c_str(), drop.c_str());
        return 1;
    }
    std::printf("%s\n", drop.c_str());
    std::printf("  UserName       %s\n", Printable(c.UserName.View()).c_str());
    std::printf("  Location       %s\n", Printable(c.Location.View()).c_str());
    // The casts give printf the argument type that %u expects, whatever the width of the field in
    // the record.
    std::printf("  SecurityLevel  %u\n", unsigned(c.SecurityLevel));
    std::printf("  TimesCalled    %u\n", unsigned(c.TimesCalled));
    std::printf("  PageLength     %u\n", unsigned(c.PageLength));
    std::printf("  ComNumber      %u\n", unsigned(c.ComNumber));
    std::printf("  ConnectBaud    %d\n", int(c.ConnectBaud));
    std::printf("  CallerNode     %u\n", unsigned(c.CallerNode));
    // Printed signed, since the time left may be below zero: write takes values down to -32768.
    std::printf("  TimeLeft       %d\n", int(c.TimeLeft));
    std::printf("  AnsiGraphics   %u\n", unsigned(c.AnsiGraphics));
    std::printf("  LocalLogon     %u\n", unsigned(c.LocalLogon));
    std::printf("  CommDriver     %u\n", unsigned(c.CommDriver));
    std::string cfg = tools::NodeFilePath(dir, "EXPRESS.CF", node);
    // A node written with --no-config may have no such file, so this is reported as "none" and
    // ends the listing without an error.
    if (!ReadFile(cfg, &b, sizeof(b))) {
        std::printf("%s: none\n", cfg.c_str());
        return 0;
    }
    std::printf("%s\n", cfg.c_str());
    std::printf("  BoardName      %s\n", Printable(b.BoardName.View()).c_str());
    std::printf("  SysopName      %s\n", Printable(b.SysopName.View()).c_str());
    std::printf("  TextFilesDir   %s\n", Printable(b.TextFilesDir.View()).c_str());
    std::printf("  BoardColour1   %s\n", Printable(b.BoardColour1.View()).c_str());
    std::printf("  BoardColour2   %s\n", Printable(b.BoardColour2.View()).c_str());
    std::printf("  BoardColour3   %s\n", Printable(b.BoardColour3.View()).c_str());
    std::printf("  BoardColour4   %s\n", Printable(b.BoardColour4.View()).c_str());
    std::printf("  PortIrq        %u\n", unsigned(b.PortIrq));
    // Shown in hexadecimal, a form --address also takes: 1016 given to write comes back as 0x3F8.
    std::printf("  PortAddress    0x%X\n", unsigned(b.PortAddress));
    static door::ConferenceRecType conference;
    std::string conf = tools::DirFilePath(dir, "CONFER.CFG");
    if (!ReadFile(conf, &conference, sizeof(conference))) return 0;
    std::printf("%s\n", conf.c_str());
    std::printf("  ConfName       %s\n", Printable(conference.ConfName.View()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before anything can fail, so that each message carries the name the program was called
    // by.
    ProgramCalled = tools::ProgramName(argv[0]);
    // Has to come before the count of arguments is checked, as --help alone would otherwise be
    // refused for want of a directory.
    if (argc >= 2) tools::AnswerHelpOrVersion(argv[1], argv[0], std::string(kUsage) + kHelp);
    if (argc < 3) Usage("a command and a directory are needed");
    std::string command = argv[1], dir = argv[2];
    // Options are gathered here unchecked, and Write judges their names and values. One given
    // twice keeps its last value.
    std::map<std::string, std::string> options;
    int node = 0;
    bool withConfig = true;
    for (int i = 3; i < argc; ++i) {
        std::string key = argv[i];
        // The one option without a value, so it is handled before the test below that asks for a
        // following word.
        if (key == "--no-config") {
            withConfig = false;
            continue;
        }
        // With 0 as the start, rfind looks at the beginning of the word only, which makes this a
        // test for the prefix.
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) Usage(("bad argument " + key).c_str());
        // The next word is the value whatever it looks like, so --time-left -5 works, and --user
        // --ansi makes "--ansi" the name.
        std::string value = argv[++i];
        // Kept out of the map because both commands need it; in the map, Write would call it
        // unknown and show would refuse it.
        if (key == "--node")
            node = int(Number(key, value, 0, 255));
        else
            options[key] = value;
    }
    if (command == "write") return Write(dir, options, node, withConfig);
    if (command == "show") {
        if (!options.empty()) Usage("show takes only --node");
        return Show(dir, node);
    }
    // An unknown command is noticed only after the options have been read, so a malformed option
    // is reported first.
    Usage(("unknown command " + command).c_str());
}
