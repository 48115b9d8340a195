// GANTRY_COMn's wire part and the options that concern the wire; the chip's options
// (uart=, addr=, irq=) are the board's and are passed over here.
#include "platform/serial/wire_factory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "platform/serial/wire_pty.h"
#include "platform/serial/wire_socket.h"
#include "platform/serial/wire_stdio.h"
#include "platform/serial/wire_tty.h"

namespace platform::wires {

namespace {

// Used only in error messages: a kind added to MakeWire has to be added here by hand.
constexpr std::string_view kKinds =
    "tcp-listen:[HOST:]PORT, tcp:HOST:PORT, fd:N, stdio, pty[:LINK], tty:DEVICE";
// Matched as prefixes, so whatever follows the '=' passes here unchecked.
constexpr std::string_view kBoardOptions[] = {"uart=", "addr=", "irq="};
constexpr std::string_view kTelnet = "telnet", kUtf8 = "utf8", kRawDel = "rawdel",
                           kRawKeys = "rawkeys", kLfEnter = "lfenter";

std::string Quote(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 7Fh can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Returns at least one part, even for empty text, so MakeWire can read parts[0] without a check.
// Empty parts are kept: "stdio,,utf8" gives three, and ParseOptions then refuses the middle one as
// an unknown option. The parts are views into the caller's text.
std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return parts;
        text.remove_prefix(comma + 1);
    }
}

// The whole text must be a number within low..high: "23x" fails because end stops before the 'x'.
// Value may already be written when the range check fails, so use it only after true.
bool ParseNumber(std::string_view text, long low, long high, long& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
}

bool ParseOptions(const std::vector<std::string_view>& parts, WireOptions& options,
                  std::string& error) {
    // Part 0 is the wire itself, so options start at 1.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string option = Lower(parts[i]);
        if (option == kTelnet) {
            options.Telnet = true;
        } else if (option == kUtf8) {
            options.Utf8 = true;
        } else if (option == kRawDel) {
            options.RawDel = true;
        } else if (option == kRawKeys) {
            options.RawKeys = true;
        } else if (option == kLfEnter) {
            options.LfEnter = true;
        } else if (std::none_of(std::begin(kBoardOptions), std::end(kBoardOptions),
                                [&](std::string_view o) { return option.starts_with(o); })) {
            error = "unknown option " + Quote(parts[i]) +
                    "; options are telnet, utf8, rawdel, rawkeys, lfenter, uart=, addr=, irq=";
            return false;
        }
    }
    return true;
}

// [HOST:]PORT or HOST:PORT; an IPv6 host goes in brackets. Port 0 only where listening.
bool ParseEndpoint(std::string_view text, bool hostRequired, std::string_view defaultHost,
                   std::string& host, std::string& port, std::string& error) {
    // Text without a colon is all port: "2323" leaves the host empty.
    std::string_view hostPart, portPart = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The size test comes before the index, so "[::1]" with nothing after the bracket is
        // refused rather than read past its end. In "[::1]:23" close is 4, which gives host "::1"
        // and port "23".
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "expected [ADDRESS]:PORT, not " + Quote(text);
            return false;
        }
        hostPart = text.substr(1, close - 1);
        portPart = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
        // The split is at the last colon, so one left in the host means an unbracketed IPv6
        // address, where the port cannot be told from the last group.
        if (hostPart.find(':') != std::string_view::npos) {
            error = "write an IPv6 address in brackets: " + Quote(text);
            return false;
        }
    }
    if (hostPart.empty() && hostRequired) {
        error = "expected HOST:PORT, not " + Quote(text);
        return false;
    }
    long number = 0;
    if (!ParseNumber(portPart, hostRequired ? 1 : 0, 65535, number)) {
        error = "bad port " + Quote(portPart) + " in " + Quote(text);
        return false;
    }
    // Host and port are written only on success, and the port is rebuilt from the number, so
    // "0023" becomes "23".
    host = hostPart.empty() ? std::string(defaultHost) : std::string(hostPart);
    port = std::to_string(number);
    return true;
}

// The descriptor itself decides which wire is made: a socket gets a SocketWire, a terminal a
// TtyWire, and anything else, such as a plain file or a pipe, is refused.
std::unique_ptr<Wire> MakeHandedOver(std::string_view number, int comNumber, WireOptions options,
                                     std::string& error) {
    long fd = 0;
    // The upper limit also keeps the later casts to int lossless.
    if (!ParseNumber(number, 0, 1 << 20, fd)) {
        error = "bad descriptor number " + Quote(number) + " in fd:N";
        return nullptr;
    }
    struct stat info {};
    if (fcntl(int(fd), F_GETFD) < 0 || fstat(int(fd), &info) != 0) {
        error = "fd:" + std::to_string(fd) + " is not an open descriptor";
        return nullptr;
    }
    if (S_ISSOCK(info.st_mode)) {
        return std::make_unique<SocketWire>(comNumber, options, SocketWire::Mode::HandedOver, "",
                                            "", int(fd));
    }
    if (isatty(int(fd))) return std::make_unique<TtyWire>(comNumber, options, int(fd));
    error = "fd:" + std::to_string(fd) + " is neither a socket nor a terminal";
    return nullptr;
}

}  // namespace

bool IsWireOption(std::string_view option) {
    // ParseOptions tests the same names in its own chain, so a new wire option has to be added in
    // both places.
    return option == kTelnet || option == kUtf8 || option == kRawDel || option == kRawKeys ||
           option == kLfEnter;
}

std::unique_ptr<Wire> MakeWire(std::string_view setting, int comNumber, std::string& error) {
    error.clear();
    // The commas are split first, so a device path or link name cannot contain one.
    const std::vector<std::string_view> parts = SplitCommas(setting);
    WireOptions options;
    // Options are checked before the wire, so when both are bad the message is about the option.
    if (!ParseOptions(parts, options, error)) return nullptr;
    const std::string_view wire = parts[0];
    // Only the first colon separates the kind: "tcp:host:23" gives "tcp" and "host:23". The kind
    // is lowered, but the argument keeps its case because it may be a path.
    const std::size_t colon = wire.find(':');
    const std::string kind = Lower(wire.substr(0, colon));
    const bool hasArgument = colon != std::string_view::npos;
    const std::string_view argument = hasArgument ? wire.substr(colon + 1) : std::string_view{};
    std::string host, port;

    if (kind == "tcp-listen" && hasArgument) {
        // Without a host the listener gets the loopback address; other addresses must be named in
        // the setting.
        if (!ParseEndpoint(argument, false, "127.0.0.1", host, port, error)) return nullptr;
        return std::make_unique<SocketWire>(comNumber, options, SocketWire::Mode::Listen, host,
                                            port);
    }
    if (kind == "tcp" && hasArgument) {
        if (!ParseEndpoint(argument, true, "", host, port, error)) return nullptr;
        return std::make_unique<SocketWire>(comNumber, options, SocketWire::Mode::Connect, host,
                                            port);
    }
    if (kind == "fd" && hasArgument) return MakeHandedOver(argument, comNumber, options, error);
    if (kind == "stdio" && !hasArgument) return std::make_unique<StdioWire>(comNumber, options);
    // Both "pty" and "pty:LINK" are accepted, but "pty:" with nothing after the colon falls
    // through to the unknown wire error.
    if (kind == "pty" && (!hasArgument || !argument.empty())) {
        return std::make_unique<PtyWire>(comNumber, options, std::string(argument));
    }
    if (kind == "tty" && hasArgument && !argument.empty()) {
        return std::make_unique<TtyWire>(comNumber, options, std::string(argument));
    }
    // Reached by an empty setting or one that starts with a comma, such as ",telnet".
    if (wire.empty()) {
        error = "no wire given; wires are " + std::string(kKinds);
    } else {
        error = "unknown wire " + Quote(wire) + "; wires are " + std::string(kKinds);
    }
    return nullptr;
}

}  // namespace platform::wires
