// Writes a node's drop file and configuration file for the door, as the board would, and
// prints existing ones field by field. For sysops setting up a node, and for tests.
//
//   dropfile_tool write DIR [--node N] [--user NAME] [--location TEXT] [--time-left MIN]
//                 [--ansi yes|no] [--local yes|no] [--com N] [--driver N] [--baud N]
//                 [--level N] [--board-name NAME] [--sysop NAME] [--text-dir DIR]
//                 [--colour1..4 SEQ] [--irq N] [--address N] [--no-config]
//   dropfile_tool show DIR [--node N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "door/board_records.h"

namespace {

using door::BoardConfigRec;
using door::CallerInfoRec;

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "dropfile_tool: %s\n", why);
    std::fprintf(stderr,
                 "usage: dropfile_tool write DIR [--node N] [--user NAME] [--location TEXT]\n"
                 "         [--time-left MIN] [--ansi yes|no] [--local yes|no] [--com N]\n"
                 "         [--driver N] [--baud N] [--level N] [--board-name NAME]\n"
                 "         [--sysop NAME] [--text-dir DIR] [--colour1..4 SEQ] [--irq N]\n"
                 "         [--address N] [--no-config]\n"
                 "       dropfile_tool show DIR [--node N]\n");
    std::exit(2);
}

long Number(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < low || v > high) {
        Usage(
            (option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high))
                .c_str());
    }
    return v;
}

bool YesNo(const std::string& option, const std::string& text) {
    if (text == "yes" || text == "1" || text == "on") return true;
    if (text == "no" || text == "0" || text == "off") return false;
    Usage((option + " wants yes or no").c_str());
}

template <std::size_t N>
void SetText(platform::ShortStr<N>& field, const std::string& option, const std::string& text) {
    if (text.size() > N) {
        Usage((option + " takes at most " + std::to_string(N) + " characters").c_str());
    }
    field = text;
}

std::string PathOf(const std::string& dir, const char* stem, int node) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + stem + std::to_string(node);
}

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

bool ReadFile(const std::string& path, void* data, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::memset(data, 0, size);
    in.read(static_cast<char*>(data), std::streamsize(size));
    return true;
}

int Write(const std::string& dir, const std::map<std::string, std::string>& o, int node,
          bool withConfig) {
    static CallerInfoRec caller;
    static BoardConfigRec config;
    caller = CallerInfoRec{};
    config = BoardConfigRec{};
    caller.ComNumber = 1;
    caller.TimeLeft = 60;
    caller.AnsiGraphics = 1;
    caller.SecurityLevel = 10;
    caller.PageLength = 24;
    caller.ConnectBaud = 38400;
    caller.CallerNode = std::uint8_t(node);
    caller.UserName = "Sysop";
    for (const auto& [k, v] : o) {
        if (k == "--user")
            SetText(caller.UserName, k, v);
        else if (k == "--location")
            SetText(caller.Location, k, v);
        else if (k == "--time-left")
            caller.TimeLeft = std::int16_t(Number(k, v, -32768, 32767));
        else if (k == "--ansi")
            caller.AnsiGraphics = YesNo(k, v);
        else if (k == "--local")
            caller.LocalLogon = YesNo(k, v);
        else if (k == "--com")
            caller.ComNumber = std::uint8_t(Number(k, v, 0, 255));
        else if (k == "--driver")
            caller.CommDriver = std::uint8_t(Number(k, v, 0, 255));
        else if (k == "--baud")
            caller.ConnectBaud = std::int32_t(Number(k, v, 0, 2147483647));
        else if (k == "--level")
            caller.SecurityLevel = std::uint16_t(Number(k, v, 0, 65535));
        else if (k == "--board-name")
            SetText(config.BoardName, k, v);
        else if (k == "--sysop")
            SetText(config.SysopName, k, v);
        else if (k == "--text-dir")
            SetText(config.TextFilesDir, k, v);
        else if (k == "--colour1")
            SetText(config.BoardColour1, k, v);
        else if (k == "--colour2")
            SetText(config.BoardColour2, k, v);
        else if (k == "--colour3")
            SetText(config.BoardColour3, k, v);
        else if (k == "--colour4")
            SetText(config.BoardColour4, k, v);
        else if (k == "--irq")
            config.PortIrq = std::uint8_t(Number(k, v, 0, 255));
        else if (k == "--address")
            config.PortAddress = std::uint16_t(Number(k, v, 0, 65535));
        else
            Usage(("unknown option " + k).c_str());
    }
    if (config.BoardColour1.Empty()) {
        config.BoardColour1 = "\x1b[0;37m";
        config.BoardColour2 = "\x1b[0;1;34m";
        config.BoardColour3 = "\x1b[0;1;37m";
        config.BoardColour4 = "\x1b[0;34m";
    }
    if (config.SysopChatColour.Empty()) config.SysopChatColour = "\x1b[0;1;33m";
    if (config.CallerChatColour.Empty()) config.CallerChatColour = "\x1b[0;1;36m";
    std::string drop = PathOf(dir, "PCEDOOR.DA", node);
    if (!WriteFile(drop, &caller, sizeof(caller))) {
        std::fprintf(stderr, "dropfile_tool: cannot write %s\n", drop.c_str());
        return 1;
    }
    std::printf("wrote %s\n", drop.c_str());
    if (!withConfig) return 0;
    std::string cfg = PathOf(dir, "EXPRESS.CF", node);
    if (!WriteFile(cfg, &config, sizeof(config))) {
        std::fprintf(stderr, "dropfile_tool: cannot write %s\n", cfg.c_str());
        return 1;
    }
    std::printf("wrote %s\n", cfg.c_str());
    return 0;
}

std::string Printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::uint8_t(c) < 32) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\x%02X", std::uint8_t(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

int Show(const std::string& dir, int node) {
    static CallerInfoRec c;
    static BoardConfigRec b;
    std::string drop = PathOf(dir, "PCEDOOR.DA", node);
    if (!ReadFile(drop, &c, sizeof(c))) {
        std::fprintf(stderr, "dropfile_tool: cannot read %s\n", drop.c_str());
        return 1;
    }
    std::printf("%s\n", drop.c_str());
    std::printf("  UserName       %s\n", Printable(c.UserName.View()).c_str());
    std::printf("  Location       %s\n", Printable(c.Location.View()).c_str());
    std::printf("  SecurityLevel  %u\n", unsigned(c.SecurityLevel));
    std::printf("  TimesCalled    %u\n", unsigned(c.TimesCalled));
    std::printf("  PageLength     %u\n", unsigned(c.PageLength));
    std::printf("  ComNumber      %u\n", unsigned(c.ComNumber));
    std::printf("  ConnectBaud    %d\n", int(c.ConnectBaud));
    std::printf("  CallerNode     %u\n", unsigned(c.CallerNode));
    std::printf("  TimeLeft       %d\n", int(c.TimeLeft));
    std::printf("  AnsiGraphics   %u\n", unsigned(c.AnsiGraphics));
    std::printf("  LocalLogon     %u\n", unsigned(c.LocalLogon));
    std::printf("  CommDriver     %u\n", unsigned(c.CommDriver));
    std::string cfg = PathOf(dir, "EXPRESS.CF", node);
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
    std::printf("  PortAddress    0x%X\n", unsigned(b.PortAddress));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) Usage("a command and a directory are needed");
    std::string command = argv[1], dir = argv[2];
    std::map<std::string, std::string> options;
    int node = 0;
    bool withConfig = true;
    for (int i = 3; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--no-config") {
            withConfig = false;
            continue;
        }
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) Usage(("bad argument " + key).c_str());
        std::string value = argv[++i];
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
    Usage(("unknown command " + command).c_str());
}
