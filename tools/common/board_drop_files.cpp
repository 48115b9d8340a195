/*
 * Turns the drop file a board leaves for its door into a BoardCall. ReadDropFileText fetches a
 * bounded text from disk, and ReadBoardDropFile hands a text to the reader for its format. Each
 * reader first checks the number of lines, then pulls numbered lines through Lines, which holds
 * views into the text and writes a fault into the caller's DropFileError. The checks are chained
 * so that the first failure ends the reading and its fault is the one reported. A BoardCall is
 * complete only when the result is true, since some fields are filled while the checks still run.
 */
#include "tools/common/board_drop_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/core/short_str.h"
#include "tools/common/number_parser.h"
#include "tools/common/outside_text.h"

namespace tools {

namespace {

// The lines the door needs from each format (DOOR32.SYS's last line is only the node).
constexpr int kDoor32Lines = 11, kDoorSysLines = 21, kDorInfoLines = 12;

// One of the file's lines as the board meant it: no line end, no trailing spaces.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // Views into the given text, not copies: the text must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // A last line without a line end still counts, and a final line end adds no empty line:
        // "a\nb" and "a\nb\n" both give two lines.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Only the left side needs this, as SplitLines has already trimmed the right. The result still
// points into the same text.
std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// Reads lines by their numbers as the formats count them (from 1) and remembers the first
// fault.
class Lines {
  public:
    // Keeps views of the text and a reference to the error, so both must outlive this object.
    Lines(std::string_view text, DropFileError& error) : lines_(SplitLines(text)), error_(error) {}

    // Numbers start at 1; callers pass the formats' fixed line numbers.
    bool Has(int number) const { return number <= int(lines_.size()); }
    int Count() const { return int(lines_.size()); }
    // A line past the end reads as empty, so optional lines need no check of their own, such as 35
    // and 36 of a DOOR.SYS that has only 21.
    std::string_view Text(int number) const {
        return Has(number) ? lines_[std::size_t(number - 1)] : std::string_view{};
    }

    // A decimal number in Low..High (leading spaces allowed); what lies after it is refused
    // unless Prefix.
    bool Number(int number, const char* what, long low, long high, long& value,
                bool prefix = false) {
        // ParseNumber refuses a leading space, so it has to go first.
        const std::string_view text = TrimLeft(Text(number));
        std::string_view rest;
        long long parsed = 0;
        const NumberResult result =
            ParseNumber(text, NumberBase::Decimal, low, high, parsed, prefix ? &rest : nullptr);
        if (result == NumberResult::NotANumber) {
            return Fail(number, Quoted(number) + " is not a number (" + what + ")");
        }
        if (result == NumberResult::OutOfRange) {
            return Fail(number, Quoted(number) + " is out of range for the " + what + " (" +
                                    std::to_string(low) + " to " + std::to_string(high) + ")");
        }
        // Written only on success. The cast can't lose anything, because low and high are
        // themselves longs.
        value = long(parsed);
        return true;
    }
    // Minutes are clamped rather than refused: a board gives its sysop all the time there is.
    bool Minutes(int number, std::int16_t& minutes) {
        long value = 0;
        // The full range of long lets odd values through to the clamp: -5 becomes 0 and 40000
        // becomes 32767. Text that is no number is still refused.
        if (!Number(number, "minutes left", std::numeric_limits<long>::min(),
                    std::numeric_limits<long>::max(), value)) {
            return false;
        }
        minutes =
            std::int16_t(std::clamp<long>(value, 0, std::numeric_limits<std::int16_t>::max()));
        return true;
    }
    // COMn or COMn: (any letter case); 0 is the board's own screen.
    bool ComPort(int number, int& port) {
        // Works on an upper-case copy, so "com2:" becomes "COM2" and gives port 2.
        std::string text = platform::UpCased(TrimLeft(Text(number)));
        if (!text.empty() && text.back() == ':') text.pop_back();
        int value = 0;
        if (!text.starts_with("COM") ||
            !ParseInt(std::string_view(text).substr(3), 0, 255, value)) {
            return Fail(number, Quoted(number) + " is not a COM port (COM0 local, COM1, COM2...)");
        }
        port = value;
        return true;
    }
    // Returns false so that a check can record its fault and fail in one statement. It overwrites
    // an earlier fault, so callers must stop at the first false.
    bool Fail(int number, std::string what) {
        error_ = {number, std::move(what)};
        return false;
    }
    // The line as a message shows it: it is the board's (or whoever wrote the file's), so
    // nothing in it reaches the sysop's terminal raw, and a long one is cut.
    std::string Quoted(int number) const { return QuotedOutsideText(Text(number)); }

  private:
    std::vector<std::string_view> lines_;
    DropFileError& error_;
};

bool TooShort(Lines& lines, int needed, DropFormat format, DropFileError& error) {
    if (lines.Count() >= needed) return false;
    error = {0, std::string("has ") + std::to_string(lines.Count()) + " lines; a " +
                    DropFormatName(format) + " needs at least " + std::to_string(needed)};
    return true;
}

// Puts a space between the names only when both are there: "Jane" and "Doe" give "Jane Doe", an
// empty first name gives "Doe".
std::string Joined(std::string_view first, std::string_view last) {
    std::string name(TrimLeft(first));
    const std::string_view second = TrimLeft(last);
    if (!second.empty()) name += (name.empty() ? "" : " ") + std::string(second);
    return name;
}

// The caller's name as other callers know it: the alias where the board keeps one, so that
// a public wall never shows a real name the board keeps private.
std::string NameShown(std::string_view realName, std::string_view alias) {
    return std::string(TrimLeft(alias).empty() ? TrimLeft(realName) : TrimLeft(alias));
}

bool ReadDoor32(Lines& lines, bool nodeGiven, BoardCall& call, DropFileError& error) {
    if (TooShort(lines, nodeGiven ? kDoor32Lines - 1 : kDoor32Lines, DropFormat::Door32, error)) {
        return false;
    }
    // Number writes longs; the limits passed with each call are what make the narrowing casts
    // further down fit, such as 65535 for a std::uint16_t.
    long commType = 0, handle = 0, baud = 0, level = 0, emulation = 0, node = 0;
    NodeSetup& s = call.Setup;
    if (!lines.Number(1, "comm type: 0 local, 1 serial, 2 telnet", 0, 2, commType) ||
        !lines.Number(2, "comm or socket handle", 0, std::numeric_limits<int>::max(), handle) ||
        !lines.Number(3, "baud rate", 0, std::numeric_limits<std::int32_t>::max(), baud) ||
        !lines.Number(8, "security level", 0, 65535, level) || !lines.Minutes(9, s.TimeLeft) ||
        !lines.Number(10, "emulation", 0, 255, emulation) ||
        (!nodeGiven && !lines.Number(11, "node number", 0, 255, node))) {
        return false;
    }
    // The range check has left only 0, 1 and 2, so the last branch can only be 2.
    call.Line = commType == 0   ? CallerLine::Local
                : commType == 1 ? CallerLine::Serial
                                : CallerLine::Telnet;
    call.Handle = int(handle);
    // The line the handle was read from, kept beside its value.
    call.HandleLine = 2;
    s.ConnectBaud = std::int32_t(baud);
    s.UserName = NameShown(lines.Text(6), lines.Text(7));
    s.SecurityLevel = std::uint16_t(level);
    // Any emulation but 0 counts as ANSI.
    s.Ansi = emulation >= 1;
    s.Node = int(node);
    return true;
}

bool ReadDoorSys(Lines& lines, bool nodeGiven, BoardCall& call, DropFileError& error) {
    if (TooShort(lines, kDoorSysLines, DropFormat::DoorSys, error)) return false;
    long baud = 0, node = 0, level = 0, pageLength = 0;
    NodeSetup& s = call.Setup;
    if (!lines.ComPort(1, call.Port) ||
        !lines.Number(2, "baud rate", 0, std::numeric_limits<std::int32_t>::max(), baud) ||
        (!nodeGiven && !lines.Number(4, "node number", 0, 255, node)) ||
        !lines.Number(15, "security level", 0, 65535, level) || !lines.Minutes(19, s.TimeLeft) ||
        !lines.Number(21, "page length", 0, 65535, pageLength)) {
        return false;
    }
    // Compared in upper case, so "gr" passes. This check follows the chain above, so its fault
    // can't replace an earlier one.
    const std::string graphics = platform::UpCased(TrimLeft(lines.Text(20)));
    if (graphics != "GR" && graphics != "NG" && graphics != "7E") {
        return lines.Fail(20, lines.Quoted(20) + " is not GR, NG or 7E (graphics)");
    }
    // This format gives a port and no handle: COM0 is local and any other port is serial, so
    // Telnet can't come from here.
    call.Line = call.Port == 0 ? CallerLine::Local : CallerLine::Serial;
    s.ConnectBaud = std::int32_t(baud);
    s.Node = int(node);
    s.UserName = NameShown(lines.Text(10), lines.Text(36));
    s.Location = std::string(TrimLeft(lines.Text(11)));
    s.SecurityLevel = std::uint16_t(level);
    s.Ansi = graphics == "GR";
    s.PageLength = std::uint16_t(pageLength);
    s.SysopName = std::string(TrimLeft(lines.Text(35)));
    return true;
}

// Reads no node, as none of its lines is taken for one; DorInfoNodeFromName gets it from the
// file's name.
bool ReadDorInfo(Lines& lines, BoardCall& call, DropFileError& error) {
    if (TooShort(lines, kDorInfoLines, DropFormat::DorInfo, error)) return false;
    long baud = 0, graphics = 0, level = 0;
    NodeSetup& s = call.Setup;
    // "38400 BAUD,N,8,1": the speed leads; the line settings are the board's business.
    if (!lines.ComPort(4, call.Port) ||
        !lines.Number(5, "baud rate", 0, std::numeric_limits<std::int32_t>::max(), baud, true) ||
        !lines.Number(10, "graphics: 0 ASCII, 1 ANSI, 2 Avatar, 3 ANSI with Avatar", 0, 3,
                      graphics) ||
        !lines.Number(11, "security level", 0, 65535, level) || !lines.Minutes(12, s.TimeLeft)) {
        return false;
    }
    call.Line = call.Port == 0 ? CallerLine::Local : CallerLine::Serial;
    s.BoardName = std::string(TrimLeft(lines.Text(1)));
    s.SysopName = Joined(lines.Text(2), lines.Text(3));
    s.ConnectBaud = std::int32_t(baud);
    s.UserName = Joined(lines.Text(7), lines.Text(8));
    s.Location = std::string(TrimLeft(lines.Text(9)));
    // 2 is Avatar without ANSI, so a plain "not 0" would be wrong here.
    s.Ansi = graphics == 1 || graphics == 3;
    s.SecurityLevel = std::uint16_t(level);
    return true;
}

}  // namespace

const char* DropFormatName(DropFormat format) {
    switch (format) {
        case DropFormat::Door32:
            return "DOOR32.SYS";
        case DropFormat::DoorSys:
            return "DOOR.SYS";
        case DropFormat::DorInfo:
            return "DORINFO1.DEF";
    }
    return "drop file";
}

bool ReadBoardDropFile(DropFormat format, std::string_view text, bool nodeGiven, BoardCall& call,
                       DropFileError& error) {
    // Clears what an earlier read may have left, so fields a format doesn't carry hold their
    // defaults.
    call = BoardCall{};
    Lines lines(text, error);
    switch (format) {
        case DropFormat::Door32:
            return ReadDoor32(lines, nodeGiven, call, error);
        case DropFormat::DoorSys:
            return ReadDoorSys(lines, nodeGiven, call, error);
        case DropFormat::DorInfo:
            return ReadDorInfo(lines, call, error);
    }
    return false;
}

// Letter case and directories don't matter: "/bbs/dorinfo3.def" gives 3. A name of another shape,
// or one with something other than a number from 0 to 255 before the dot, gives 1.
int DorInfoNodeFromName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string name =
        platform::UpCased(slash == std::string_view::npos ? path : path.substr(slash + 1));
    constexpr std::string_view kStem = "DORINFO";
    const std::size_t dot = name.find('.');
    if (!name.starts_with(kStem) || dot == std::string::npos) return 1;
    int node = 0;
    // The stem holds no dot, so after the check above the dot lies at or past the stem's end and
    // the subtraction can't wrap.
    const std::string_view digits = std::string_view(name).substr(kStem.size(), dot - kStem.size());
    return ParseInt(digits, 0, 255, node) ? node : 1;
}

namespace {

const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

// On failure the text is left empty and the error says why, worded to follow the file's name.
bool ReadDropFileText(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the name is replaced in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = std::string("it is ") + FileKind(st.st_mode) + ", not a drop file";
        close(fd);
        return false;
    }
    // One byte past the limit tells a file that is too long, whatever its size says.
    text.resize(kMaxDropFileBytes + 1);
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        // A signal cut the read short before any byte came; nothing is lost by trying again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is made before close, which may change errno.
            error = std::string("cannot read it: ") + std::strerror(errno);
            close(fd);
            text.clear();
            return false;
        }
        if (n == 0) break;
        // A read may return fewer bytes than asked for, so the loop goes on until the end of the
        // file or a full buffer.
        got += std::size_t(n);
    }
    close(fd);
    // Drops the unused rest of the buffer, which would otherwise follow the text as zero bytes.
    text.resize(got);
    // A file of exactly kMaxDropFileBytes is accepted; only the extra byte being filled shows that
    // there is more.
    if (got > kMaxDropFileBytes) {
        error = "it is longer than " + std::to_string(kMaxDropFileBytes / 1024) +
                " KiB, which no drop file is";
        text.clear();
        return false;
    }
    return true;
}

}  // namespace tools
