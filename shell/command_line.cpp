/*
 * Turns what a user or COMSPEC names into a full DOS path and says what kind of program it is. A
 * path goes through FileSplit, which asks DOS about drive, directory and entry while INT 24h is
 * hooked, and gives either flag bits or a negative error code. ResolveProgram builds on that
 * split, first for the name as given, then along PATH, and FindShell uses it to fill ShellPath and
 * ShellArgs, which stay set until CommandLineReset. FindSwapDir takes its directory from the same
 * split, while ParseRedirection works on the command line text alone and hands out allocated names
 * that go back through FreeRedirectionName.
 */
#include "shell/command_line.h"

#include <cstring>

#include "comm/comm_util.h"
#include "platform/core/cpu.h"
#include "platform/core/vectors.h"
#include "platform/dos/program.h"
#include "shell/dos_calls.h"
#include "shell/env_table.h"

namespace shell {

// Empty means no shell is known, in which case ResolveProgram answers kNoCommandProcessor for an
// empty path.
ShortStr<255> ShellPath;
ShortStr<255> ShellArgs;

namespace {

namespace pd = platform::dos;
// Hidden and system entries and directories as well.
constexpr std::uint16_t kFindAttributes = pd::kAttrHidden | pd::kAttrSystem | pd::kAttrDirectory;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool HasWildcard(std::string_view s) {
    return s.find_first_of("?*") != std::string_view::npos;
}

// Set by the split's own critical-error handler, which answers "ignore".
bool criticalError = false;
// With "ignore" as the answer DOS carries on and may report success, so this flag is what tells
// FileSplit that the result cannot be used.
void RecordCriticalError(Registers& r) {
    criticalError = true;
    r.al = 0;
}

// Hooks INT 24h for the split's duration; the previous handler is back on every path.
struct CriticalErrorHook {
    FarPtr previous;
    CriticalErrorHook() {
        Registers r = Dos(Function::GetVector, platform::vectors::kCriticalError);
        // DOS returns the old vector in ES:BX but takes the new one in DS:DX, hence the different
        // registers here and below.
        previous = FarPtr{r.bx, r.es};
        FarPtr own = platform::cpu::RegisterNative(RecordCriticalError);
        Registers set;
        set.ds = own.Segment;
        set.dx = own.Offset;
        Dos(Function::SetVector, platform::vectors::kCriticalError, set);
        criticalError = false;
    }
    ~CriticalErrorHook() {
        Registers set;
        set.ds = previous.Segment;
        set.dx = previous.Offset;
        Dos(Function::SetVector, platform::vectors::kCriticalError, set);
    }
};

// The drive's current directory with a leading and a trailing backslash, or false.
bool CurrentDirOf(std::uint8_t drive, ShortStr<67>& dir) {
    FarPtr buffer = ScratchArea();
    Registers r;
    r.dl = drive;
    r.ds = buffer.Segment;
    r.si = buffer.Offset;
    r = Dos(Function::GetCurrentDirectory, r);
    if (Failed(r) || criticalError) return false;
    // DOS gives the directory without drive or leading backslash: "DOS\BIN" becomes "\DOS\BIN\",
    // and the empty string of a root directory becomes a single "\".
    std::string d = platform::dos::ReadAsciiz(buffer.Segment, buffer.Offset, 64);
    dir = "\\";
    if (!d.empty()) {
        dir += d;
        dir += '\\';
    }
    return true;
}

bool ChangeDir(std::string_view path) {
    FarPtr name = DosName(path);
    Registers r;
    r.ds = name.Segment;
    r.dx = name.Offset;
    return !Failed(Dos(Function::ChangeDirectory, r));
}

bool GetAttributes(std::string_view path, std::uint16_t& attributes) {
    FarPtr name = DosName(path);
    Registers r;
    r.ds = name.Segment;
    r.dx = name.Offset;
    r = Dos(Function::FileAttributes, pd::kGetAttributes, r);
    if (Failed(r)) return false;
    attributes = r.cx;
    return true;
}

// Find-first into a transfer area of our own, the caller's put back after.
bool FindFirstEntry(std::string_view path, std::uint8_t& attributes) {
    Registers r = Dos(Function::GetTransferArea);
    FarPtr callers{r.bx, r.es};
    FarPtr own = ScratchArea();
    Registers set;
    set.ds = own.Segment;
    set.dx = own.Offset;
    Dos(Function::SetTransferArea, set);
    FarPtr name = DosName(path);
    Registers find;
    find.cx = kFindAttributes;
    find.ds = name.Segment;
    find.dx = name.Offset;
    bool found = !Failed(Dos(Function::FindFirst, find));
    if (found)
        attributes =
            platform::memory::ReadByte(own.Segment, std::uint16_t(own.Offset + pd::kDtaAttributes));
    // Runs whether or not an entry was found; otherwise the caller's next find would write into
    // the scratch area.
    set.ds = callers.Segment;
    set.dx = callers.Offset;
    Dos(Function::SetTransferArea, set);
    return found;
}

// The directory part of Rest (through its last separator) and what follows it, with a
// remainder of dots taken as further directory steps.
int SplitDirectory(std::string_view& rest, ShortStr<67>& dir, int& flags) {
    std::size_t last = rest.find_last_of("/\\");
    if (last != std::string_view::npos) {
        // Checked before the copy, so a directory that is too long is refused and not stored.
        if (last + 1 > kMaxDirPart) return kSplitDirTooLong;
        dir = rest.substr(0, last + 1);
        flags |= kSplitDirectory;
        rest = rest.substr(last + 1);
    }
    std::size_t dots = rest.find_first_not_of('.');
    if (dots == std::string_view::npos) dots = rest.size();
    if (dots == 0) return 0;
    if (dots == rest.size()) {
        // "." is this directory, ".." its parent, and each further dot one more level up.
        std::string steps = dots == 1 ? ".\\" : "";
        // One dot fewer than typed: "..." gives "..\..\", two levels up.
        for (std::size_t i = 1; i < dots; ++i) steps += "..\\";
        if (dir.Len() + steps.size() > kMaxDirPart) return kSplitDirTooLong;
        dir += steps;
        flags |= kSplitDirectory;
        rest = std::string_view();
        return 0;
    }
    // Two or more dots followed by other text, such as "..A", are neither directory steps nor a
    // name.
    if (dots >= 2) return kSplitBadDots;
    return 0;  // a single dot begins a name
}

// Change into the directory and read it back, then return to where the drive was.
int CanonicalDirectory(const ShortStr<2>& drive, const ShortStr<67>& previous, ShortStr<67>& dir) {
    // DOS itself resolves relative parts and dots here. The drive's current directory is moved for
    // a moment, so every way out after the first successful change must pass the change back.
    std::string target = std::string(drive.View()) + std::string(dir.View());
    // DOS wants no trailing separator except on a root: "C:\DOS\" loses it, "C:\" with its three
    // characters keeps it.
    if (target.size() > 3 && (target.back() == '\\' || target.back() == '/')) target.pop_back();
    if (!ChangeDir(target)) return kSplitPathNotFound;
    ShortStr<67> now;
    bool read = CurrentDirOf(std::uint8_t(drive[0] - 'A' + 1), now);
    std::string back = std::string(drive.View()) + std::string(previous.View());
    if (back.size() > 3) back.pop_back();
    // Comes before the test of read, so a failed read also leaves the drive where it was.
    ChangeDir(back);
    if (!read) return kSplitBadDrive;
    dir = now;
    return 0;
}

// Gives flag bits, or a negative code as soon as a step fails; Full is filled only at the end. A
// file that does not exist is no error, it just lacks kSplitExists.
int Split(std::string_view path, std::uint8_t mode, SplitPath& out) {
    out = SplitPath{};
    while (!path.empty() && IsBlank(path.front())) path.remove_prefix(1);
    int flags = 0;
    std::uint8_t driveNumber;
    if (path.size() >= 2 && path[1] == ':') {
        // Clearing bit 5 makes a letter upper case: 'c' (0x63) becomes 0x43, which gives drive
        // number 3. A digit such as '1' becomes 0x11 and is refused.
        std::uint8_t letter = std::uint8_t(path[0]) & ~0x20;
        if (letter < 0x41 || letter > 0x60) return kSplitBadLetter;
        driveNumber = std::uint8_t(letter - 0x40);
        flags |= kSplitDrive;
        path.remove_prefix(2);
    } else {
        // CurrentDisk counts from 0 for A:, the directory call from 1.
        driveNumber = std::uint8_t(Dos(Function::CurrentDisk).al + 1);
    }
    out.Drive = std::string{char(0x40 + driveNumber), ':'};
    ShortStr<67> current;
    if (!CurrentDirOf(driveNumber, current)) return kSplitBadDrive;
    out.Dir = current;

    std::string_view rest = path;
    if (int err = SplitDirectory(rest, out.Dir, flags); err < 0) return err;
    // The first dot ends the name, and the extension keeps its dot within four characters:
    // "ARCHIVE.TAR.GZ" gives "ARCHIVE" and ".TAR". Wildcards are looked for before the name is cut
    // to eight.
    std::size_t dot = rest.find('.');
    std::string_view name = rest.substr(0, dot);
    if (!name.empty()) flags |= kSplitName;
    if (HasWildcard(name)) flags |= kSplitWildcard;
    out.Name = name.substr(0, 8);
    if (dot != std::string_view::npos) {
        std::string_view ext = rest.substr(dot, 4);
        flags |= kSplitExtension;
        if (HasWildcard(ext.substr(1))) flags |= kSplitWildcard;
        out.Ext = ext;
    }
    // Without a directory in the path, Dir is still what DOS reported and needs no second trip.
    if (flags & kSplitDirectory) {
        if (int err = CanonicalDirectory(out.Drive, current, out.Dir); err < 0) return err;
    }
    if (!(flags & kSplitWildcard)) {
        std::string where = std::string(out.Drive.View()) + std::string(out.Dir.View());
        if (out.Name.Empty() && out.Ext.Empty()) {
            // The root directory is flagged without asking DOS for its attributes.
            if (out.Dir == "\\") {
                flags |= kSplitIsDirectory;
            } else {
                std::uint16_t attributes = 0;
                where.pop_back();
                if (!GetAttributes(where, attributes)) return kSplitPathNotFound;
                // The attribute byte sits above the split flags: a directory's 0x10 shows up as
                // 0x1000.
                flags |= (attributes & 0x7F) << 8;
            }
        } else {
            std::uint8_t attributes = 0;
            std::string file = where + std::string(out.Name.View()) + std::string(out.Ext.View());
            if (FindFirstEntry(file, attributes)) {
                if (!(attributes & pd::kAttrDirectory)) {
                    flags |= kSplitExists | ((attributes & 0x7F) << 8);
                } else if (!(mode & kSplitKeepName)) {
                    out.Dir += out.Name.View();
                    out.Dir += out.Ext.View();
                    out.Dir += '\\';
                    out.Name = "";
                    out.Ext = "";
                    flags &= ~(kSplitExtension | kSplitName);
                    flags |= kSplitDirectory | ((attributes & 0x7F) << 8);
                }
            }
        }
    }
    out.Full = std::string(out.Drive.View()) + std::string(out.Dir.View()) +
               std::string(out.Name.View()) + std::string(out.Ext.View());
    return flags;
}

// Steps 4 and 5 of the resolution on a split path: the kind found, with Path its name.
int KindOf(int flags, const SplitPath& parts, ShortStr<255>& Path) {
    // A given extension is final: no other is tried, and anything but .BAT counts as loadable.
    // Path changes only when something is found.
    if (flags & kSplitExtension) {
        if (!(flags & kSplitExists)) return kNotFound;
        Path = parts.Full;
        return platform::UpCased(parts.Ext.View()) == ".BAT" ? kBatchFile : kLoadable;
    }
    ShortStr<255> tried = parts.Full;
    int kind = TryExtensions(tried);
    if (kind != kNotFound) Path = tried;
    return kind;
}

}  // namespace

bool IsDelimiter(char c) {
    // strchr also finds the terminator, so '\0' is excluded by hand. '/' ends a word but '\' does
    // not, which keeps a DOS path whole and splits off a switch written right behind it.
    return std::strchr(";,=+/\"[]|<> \t", c) != nullptr && c != '\0';
}

int FileSplit(std::string_view Path, std::uint8_t Mode, SplitPath& Parts) {
    CriticalErrorHook hook;
    int result = Split(Path, Mode, Parts);
    // Overrides even a split that seemed to succeed, since its answers came from ignored errors.
    if (criticalError) result = kSplitCriticalError;
    if (result < 0) Parts.Full = "";
    return result;
}

int FileSplit(std::string_view Path, std::uint8_t Mode, ShortStr<2>& Drive, ShortStr<67>& Dir,
              ShortStr<8>& Name, ShortStr<4>& Ext, ShortStr<81>& Full) {
    SplitPath parts;
    int result = FileSplit(Path, Mode, parts);
    Drive = parts.Drive;
    Dir = parts.Dir;
    Name = parts.Name;
    Ext = parts.Ext;
    Full = parts.Full;
    return result;
}

bool IsPlainFile(std::string_view Path) {
    std::uint16_t attributes = 0;
    return GetAttributes(Path, attributes) && !(attributes & pd::kAttrDirectory);
}

int TryExtensions(ShortStr<255>& Path) {
    static constexpr std::pair<const char*, int> kOrder[] = {
        {".COM", kLoadable}, {".EXE", kLoadable}, {".BAT", kBatchFile}};
    // The order decides between files of the same name: EDIT.COM wins over EDIT.EXE, and both over
    // EDIT.BAT.
    for (auto [ext, kind] : kOrder) {
        ShortStr<81> candidate = Path;
        candidate += ext;
        if (IsPlainFile(candidate.View())) {
            Path = candidate;
            return kind;
        }
    }
    return kNotFound;
}

int ResolveProgram(ShortStr<255>& Path) {
    if (Path.Empty()) return ShellPath.Empty() ? kNoCommandProcessor : kShellItself;
    SplitPath parts;
    // kSplitKeepName matters here: a directory EDIT beside EDIT.COM would otherwise swallow the
    // name.
    int flags = FileSplit(Path.View(), kSplitKeepName, parts);
    if (flags < 0) return flags;
    if ((flags & kSplitWildcard) || !(flags & kSplitName)) return kSplitBadDots;
    int kind = KindOf(flags, parts, Path);
    // A drive or directory in the path rules out the PATH search.
    if (kind != kNotFound || (flags & (kSplitDrive | kSplitDirectory))) return kind;
    ShortStr<255> search = GetEnvVar("PATH");
    std::string_view list = search.View();
    while (!list.empty()) {
        std::size_t semi = list.find(';');
        std::string_view element = list.substr(0, semi);
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        if (element.empty()) continue;
        ShortStr<255> candidate = element;
        if (element.back() != '/' && element.back() != '\\') candidate += '\\';
        candidate += parts.Name.View();
        candidate += parts.Ext.View();
        SplitPath found;
        int f = FileSplit(candidate.View(), kSplitKeepName, found);
        // A PATH element that cannot be split, for example one whose directory is gone, is passed
        // over and the search goes on.
        if (f < 0) continue;
        kind = KindOf(f, found, Path);
        if (kind != kNotFound) return kind;
    }
    return kNotFound;
}

void FindShell() {
    if (!ShellPath.Empty()) return;
    ShellPath = GetEnvVar("COMSPEC");
    ShellArgs = "";
    bool fallBack = ShellPath.Empty();
    if (!fallBack) {
        std::string_view text = ShellPath.View();
        while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
        // "C:\DOS\COMMAND.COM /E:512" gives that program and the arguments "/E:512 ", whose
        // closing blank keeps text added later apart.
        std::size_t cut = 0;
        while (cut < text.size() && !IsDelimiter(text[cut])) ++cut;
        std::string program(text.substr(0, cut));
        if (cut < text.size()) {
            std::string_view args = text.substr(cut, 128);
            while (!args.empty() && IsBlank(args.front())) args.remove_prefix(1);
            ShellArgs = args;
            if (!ShellArgs.Empty()) ShellArgs += ' ';
        }
        ShellPath = program;
        // A path the split refuses stays as COMSPEC gave it.
        fallBack = ResolveProgram(ShellPath) == kNotFound;
    }
    if (fallBack) {
        ShellPath = "COMMAND.COM";
        ShellArgs = "";
        // Left empty, so a later FindShell searches again.
        if (ResolveProgram(ShellPath) == kNotFound) ShellPath = "";
    }
}

bool FindSwapDir(ShortStr<81>& Dir) {
    ShortStr<81> candidates[] = {ShortStr<81>(GetEnvVar("TMP").View()),
                                 ShortStr<81>(GetEnvVar("TEMP").View()), ".\\", "\\"};
    for (const ShortStr<81>& candidate : candidates) {
        if (candidate.Empty()) continue;
        SplitPath parts;
        int flags = FileSplit(candidate.View(), 0, parts);
        // The sign is tested first because a negative error code has high bits set that could pass
        // for flags. Mode 0 makes "C:\TMP" a directory, so Full ends in a backslash.
        if (flags > 0 && (flags & kSplitIsDirectory) && !(flags & kSplitReadOnly)) {
            Dir = parts.Full;
            return true;
        }
    }
    return false;
}

namespace {

char* StoreName(std::string_view name, bool append) {
    std::size_t size = name.size() + (append ? 2 : 1);
    char* p = nullptr;
    if (!comm::AllocChecked(p, std::uint16_t(size))) return nullptr;
    std::size_t at = 0;
    // The leading '>' marks appending. It cannot be part of a name, because ParseRedirection ends
    // names at delimiters and '>' is one.
    if (append) p[at++] = '>';
    std::memcpy(p + at, name.data(), name.size());
    p[at + name.size()] = '\0';
    return p;
}

}  // namespace

void FreeRedirectionName(char*& Name) {
    if (Name == nullptr) return;
    // The size is worked out from the text, so a stored name must keep its length until it is
    // freed.
    comm::FreeAndNil(Name, std::uint16_t(std::strlen(Name) + 1));
}

bool ParseRedirection(ShortStr<255>& CmdLine, std::size_t Start, char*& InName, char*& OutName,
                      char*& ErrName) {
    std::string_view line = CmdLine.View();
    // Start counts from 1 and must point at the first '<' or '>'. For "SORT <A >>B" it is 6,
    // giving InName "A", OutName ">B" and a command line of "SORT ".
    std::size_t i = Start - 1;
    while (true) {
        char op = line[i++];
        char** stream = &InName;
        bool append = false;
        if (op == '>') {
            stream = &OutName;
            if (i < line.size() && line[i] == '&') {
                stream = &ErrName;
                ++i;
            }
            if (i < line.size() && line[i] == '>') {
                append = true;
                ++i;
            }
        }
        while (i < line.size() && IsBlank(line[i])) ++i;
        std::size_t end = i;
        while (end < line.size() && !IsDelimiter(line[end])) ++end;
        // Refuses a missing name and a stream given twice, so the three pointers must be null on
        // entry. After a false return, names already stored are still the caller's to free, and
        // CmdLine is unchanged.
        if (end == i || *stream != nullptr) return false;
        *stream = StoreName(line.substr(i, end - i), append);
        if (*stream == nullptr) return false;
        i = end;
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size() || (line[i] != '<' && line[i] != '>')) break;
    }
    // Cut only now, as line looks into CmdLine's own text during the scan.
    CmdLine.SetLength(Start - 1);
    return true;
}

void CommandLineReset() {
    ShellPath = "";
    ShellArgs = "";
}

}  // namespace shell
