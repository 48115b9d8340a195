// Runs a door of this kit for a board that writes another kind of drop file: reads the
// board's DOOR32.SYS, DOOR.SYS or DORINFO1.DEF, writes this kit's board files for the node in
// a private directory, and starts the door on the caller's line.
//
//   gantry-door (--door32 FILE | --doorsys FILE | --dorinfo FILE) [--node N] [--utf8]
//               [--wire SPEC] [--device DEV] -- DOOR [ARGS...]
//
// or serves callers who come by rlogin or telnet, a node each:
//
//   gantry-door --serve rlogin:[HOST:]PORT[,OPTION]... [--serve telnet:[HOST:]PORT[,OPTION]...]...
//               --nodes FIRST-LAST [--time-left MIN] [--allow ADDR]... [--guest NAME] [--utf8]
//               [--log FILE] -- DOOR [ARGS...]
//
// where a listener's OPTIONs (utf8, rawdel, rawkeys) are its callers' wire options; one that
// names none has --utf8 if given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/board_drop_files.h"
#include "tools/common/door_launch.h"
#include "tools/common/door_server.h"
#include "tools/common/number_parser.h"
#include "tools/common/outside_text.h"
#include "tools/common/program_info.h"

namespace {

using tools::BoardCall;
using tools::CallerLine;
using tools::DropFormat;

// Every fault of the launcher's own ends it with this code before a door starts.
constexpr int kLauncherFault = 2;
// A path as a message shows it: the board's menu gives it, from whatever made the node's
// directory.
constexpr std::size_t kShownPathBytes = 256;
// A reason with a path in it.
constexpr std::size_t kShownErrorBytes = 512;

constexpr const char* kUsage =
    "usage: gantry-door (--door32 FILE | --doorsys FILE | --dorinfo FILE) [--node N] [--utf8]\n"
    "                   [--wire SPEC] [--device DEV] -- DOOR [ARGS...]\n"
    "       gantry-door --serve rlogin:[HOST:]PORT[,OPTION]...\n"
    "                   [--serve telnet:[HOST:]PORT[,OPTION]...]... --nodes FIRST-LAST\n"
    "                   [--time-left MIN] [--allow ADDR]... [--guest NAME] [--utf8]\n"
    "                   [--log FILE] -- DOOR [ARGS...]\n"
    "       gantry-door --help | --version\n"
    "       a listener's OPTIONs: utf8, rawdel, rawkeys (--utf8 for those that name none)\n";

constexpr const char* kHelp =
    "\n"
    "Runs a door of the Gantry kit for a board's caller: reads the board's drop file, writes\n"
    "the kit's files for the node in a private directory and starts the door on the caller's\n"
    "line; or, with --serve, serves callers who come by rlogin or telnet, a node each, on the\n"
    "one wall kept in the working directory.\n"
    "\n"
    "  --door32 FILE, --doorsys FILE, --dorinfo FILE   the board's drop file\n"
    "  --node N         the node, over the drop file's\n"
    "  --utf8           the callers' terminals speak UTF-8\n"
    "  --wire SPEC      the caller's wire outright (stdio, tcp:127.0.0.1:PORT, ...)\n"
    "  --device DEV     the serial line of the COM port the drop file names\n"
    "  --serve KIND:[HOST:]PORT[,OPTION]...   serve rlogin or telnet callers there (loopback\n"
    "                   unless HOST), with those wire options\n"
    "  --nodes FIRST-LAST         the nodes the server gives its callers\n"
    "  --time-left MIN  every caller's time (60)\n"
    "  --allow ADDR     a peer that may connect (none given: loopback peers only)\n"
    "  --guest NAME     the name of telnet callers (Guest)\n"
    "  --log FILE       the server's log to the end of FILE, not standard error\n"
    "  --help, --version\n"
    "\n"
    "See gantry-door(1).\n";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "gantry-door: %s\n", why.c_str());
    std::exit(kLauncherFault);
}

[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr, "gantry-door: %s\n%s", why.c_str(), kUsage);
    std::exit(kLauncherFault);
}

struct Options {
    std::optional<DropFormat> Format;
    std::string DropFile;
    int Node = -1;
    bool Utf8 = false;
    std::string Wire, Device;
    std::vector<std::string> Command;
    tools::ServerOptions Server;
    bool Serve = false, NodesGiven = false, LogGiven = false;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    int i = 1;
    auto value = [&](const std::string& option) -> std::string {
        if (i + 1 >= argc) Usage(option + " needs a value");
        return argv[++i];
    };
    auto format = [&](DropFormat f, const std::string& option) {
        if (o.Format) Usage("give one drop file");
        o.Format = f;
        o.DropFile = value(option);
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) o.Command.push_back(argv[i]);
            break;
        }
        if (arg == "--door32") {
            format(DropFormat::Door32, arg);
        } else if (arg == "--doorsys") {
            format(DropFormat::DoorSys, arg);
        } else if (arg == "--dorinfo") {
            format(DropFormat::DorInfo, arg);
        } else if (arg == "--node") {
            const std::string n = value(arg);
            if (!tools::ParseInt(n, 0, 255, o.Node)) {
                Usage("--node wants a number from 0 to 255, not " + tools::QuotedOutsideText(n));
            }
        } else if (arg == "--utf8") {
            o.Utf8 = true;
        } else if (arg == "--wire") {
            o.Wire = value(arg);
        } else if (arg == "--device") {
            o.Device = value(arg);
        } else if (arg == "--serve") {
            tools::ServeEndpoint endpoint;
            std::string error;
            if (!tools::ParseServeEndpoint(value(arg), endpoint, error)) Usage(error);
            o.Server.Endpoints.push_back(endpoint);
            o.Serve = true;
        } else if (arg == "--nodes") {
            std::string error;
            if (!tools::ParseNodeRange(value(arg), o.Server.FirstNode, o.Server.LastNode, error)) {
                Usage(error);
            }
            o.NodesGiven = true;
        } else if (arg == "--time-left") {
            const std::string n = value(arg);
            int minutes = 0;
            if (!tools::ParseInt(n, 0, 32767, minutes)) {
                Usage("--time-left wants minutes from 0 to 32767, not " +
                      tools::QuotedOutsideText(n));
            }
            o.Server.TimeLeft = std::int16_t(minutes);
        } else if (arg == "--allow") {
            o.Server.Allow.push_back(value(arg));
        } else if (arg == "--guest") {
            o.Server.Guest = value(arg);
        } else if (arg == "--log") {
            o.Server.LogFile = value(arg);
            o.LogGiven = true;
        } else if (arg == "--help" || arg == "--version") {
            tools::AnswerHelpOrVersion(arg, argv[0], std::string(kUsage) + kHelp);
        } else {
            Usage("unknown argument " + tools::QuotedOutsideText(arg));
        }
    }
    if (o.Command.empty()) Usage("give the door to run after --");
    if (o.Serve) {
        if (o.Format || o.Node >= 0 || !o.Wire.empty() || !o.Device.empty()) {
            Usage("--serve takes no drop file, --node, --wire or --device");
        }
        if (!o.NodesGiven) Usage("--serve needs --nodes FIRST-LAST");
        o.Server.Utf8 = o.Utf8;
        o.Server.Command = o.Command;
        return o;
    }
    if (o.NodesGiven || !o.Server.Allow.empty() || o.LogGiven) {
        Usage("--nodes, --allow and --log go with --serve");
    }
    if (!o.Format) Usage("give the board's drop file: --door32, --doorsys or --dorinfo");
    return o;
}

[[noreturn]] void FailAtLine(const std::string& file, int line, const std::string& what) {
    Fail(tools::EscapedOutsideText(file, kShownPathBytes) +
         (line > 0 ? " line " + std::to_string(line) : "") + ": " + what);
}

// The wire of the door's COM1 for the line the board handed over; empty for a local call.
std::string CallerWire(const Options& o, const BoardCall& call) {
    std::string wire;
    const std::string handle = std::to_string(call.Handle);
    if (!o.Wire.empty()) {
        wire = o.Wire;
    } else if (call.Line == CallerLine::Local) {
        return {};
    } else if (call.Line == CallerLine::Telnet) {
        struct stat info {};
        if (fcntl(call.Handle, F_GETFD) < 0 || fstat(call.Handle, &info) != 0) {
            FailAtLine(o.DropFile, call.HandleLine, "socket handle " + handle + " is not open");
        }
        if (!S_ISSOCK(info.st_mode)) {
            FailAtLine(o.DropFile, call.HandleLine, "handle " + handle + " is not a socket");
        }
        // The board has negotiated Telnet; the door's own offer again changes nothing.
        wire = "fd:" + handle + ",telnet";
    } else if (!o.Device.empty()) {
        wire = "tty:" + o.Device;
    } else if (call.Port > 0) {
        const std::string device = "/dev/ttyS" + std::to_string(call.Port - 1);
        // The board named a COM port only: the sysop learns which line the door waits on, and
        // how to give it another, before the wait.
        std::fprintf(stderr, "COM%d: waiting on %s (use --device or --wire)\n", call.Port,
                     device.c_str());
        wire = "tty:" + device;
    } else {
        // DOOR32.SYS hands a serial line over as an open handle.
        if (fcntl(call.Handle, F_GETFD) < 0) {
            FailAtLine(o.DropFile, call.HandleLine, "serial handle " + handle + " is not open");
        }
        if (!isatty(call.Handle)) {
            FailAtLine(o.DropFile, call.HandleLine,
                       "handle " + handle + " is not a terminal; name the device with --device");
        }
        wire = "fd:" + handle;
    }
    if (o.Utf8) wire += ",utf8";
    return wire;
}

int Launch(const Options& o) {
    std::string text, why;
    if (!tools::ReadDropFileText(o.DropFile, text, why)) FailAtLine(o.DropFile, 0, why);
    BoardCall call;
    tools::DropFileError error;
    if (!tools::ReadBoardDropFile(*o.Format, text, o.Node >= 0, call, error)) {
        FailAtLine(o.DropFile, error.Line, error.What);
    }
    if (o.Node >= 0) {
        call.Setup.Node = o.Node;
    } else if (*o.Format == DropFormat::DorInfo) {
        call.Setup.Node = tools::DorInfoNodeFromName(o.DropFile);
    }
    const std::string wire = CallerWire(o, call);
    call.Setup.Local = wire.empty();
    // None of the formats names the caller's conference; the door's @CONFNAME@ has one.
    call.Setup.ConferenceName = tools::kMainConference;
    const int handle = call.Line == CallerLine::Local || !o.Wire.empty() ? -1 : call.Handle;
    const int code = tools::RunDoorForCaller(call.Setup, o.Command, wire, handle, why);
    // It names the door and the directory, which may hold what a board passed on.
    if (code < 0) Fail(tools::EscapedOutsideText(why, kShownErrorBytes));
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    return o.Serve ? tools::RunDoorServer(o.Server) : Launch(o);
}
