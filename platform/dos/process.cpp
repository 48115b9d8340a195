#include "platform/dos/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/core/short_str.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos.h"
#include "platform/screen/screen.h"

namespace platform::dos {

namespace {

struct Registered {
    std::string Name;  // upper-cased file name with extension
    ProgramBody Body;
};
std::vector<Registered> programs;

// What 4Dh reports: type in the high byte, code in the low byte.
std::uint16_t lastReturnCode = 0;
int childDepth = 0;

// Raised by 4Ch and 31h inside an in-process child to leave its body.
struct ChildExit {};
struct ChildEnd {
    std::uint8_t Code = 0;
    std::uint8_t Type = kEndedNormally;
    std::uint16_t KeepParagraphs = 0;
};
ChildEnd childEnd;

// A child's block: the PSP and a little room; the rest of memory stays free for what the
// child allocates itself.
constexpr std::uint16_t kChildBlockParagraphs = 0x100;
constexpr std::uint16_t kPspParentOffset = 0x16;
constexpr std::uint16_t kPspFcb1 = 0x5C, kPspFcb2 = 0x6C;
constexpr std::uint16_t kTopOfMemory = 0xA000;
constexpr std::uint32_t kSendPendingMicros = 500000;

std::string Asciiz(std::uint16_t segment, std::uint16_t offset, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        char c = char(memory::ReadByte(segment, std::uint16_t(offset + i)));
        if (c == '\0') break;
        s += c;
    }
    return s;
}

std::vector<std::string> EnvironmentStrings(std::uint16_t segment) {
    std::vector<std::string> strings;
    std::uint16_t off = 0;
    while (off < 0x7F00 && memory::ReadByte(segment, off) != 0) {
        std::string entry = Asciiz(segment, off, 0x7F00);
        strings.push_back(entry);
        off = std::uint16_t(off + entry.size() + 1);
    }
    return strings;
}

std::string UpperName(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/:");
    std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
    for (char& c : name) c = UpCase(c);
    return name;
}

const Registered* FindProgram(std::string_view path) {
    std::string name = UpperName(path);
    for (const Registered& p : programs) {
        if (p.Name == name) return &p;
    }
    return nullptr;
}

void SetOwner(std::uint16_t segment, std::uint16_t owner) {
    memory::WriteWord(std::uint16_t(segment - 1), 1, owner);
}

// Every block's body that DOS holds free is overwritten.
void PoisonFreeMemory() {
    for (std::uint16_t s = kFirstMcb;;) {
        char type = char(memory::ReadByte(s, 0));
        if (type != 'M' && type != 'Z') return;
        std::uint16_t size = memory::ReadWord(s, 3);
        if (memory::ReadWord(s, 1) == 0)
            std::memset(memory::At(std::uint16_t(s + 1), 0), kPoisonByte, std::size_t(size) * 16);
        if (type == 'Z') return;
        s = std::uint16_t(s + size + 1);
    }
}

void FreeBlocksOf(std::uint16_t owner) {
    for (std::uint16_t s = kFirstMcb;;) {
        char type = char(memory::ReadByte(s, 0));
        if (type != 'M' && type != 'Z') return;
        if (memory::ReadWord(s, 1) == owner) memory::WriteWord(s, 1, 0);
        if (type == 'Z') return;
        s = std::uint16_t(s + memory::ReadWord(s, 3) + 1);
    }
}

// The child's PSP: handles inherited from the parent, environment, command tail and FCBs.
void BuildChildPsp(std::uint16_t psp, std::uint16_t parent, std::uint16_t env,
                   std::string_view tail, memory::FarPtr fcb1, memory::FarPtr fcb2) {
    std::memset(memory::At(psp, 0), 0, 0x100);
    memory::WriteWord(psp, 0x00, 0x20CD);
    memory::WriteWord(psp, 0x02, kTopOfMemory);
    memory::WriteWord(psp, kPspParentOffset, parent);
    memory::WriteWord(psp, kPspEnvironment, env);
    memory::WriteWord(psp, kPspHandleCount, kMaxHandles);
    memory::WriteWord(psp, kPspHandleTablePtr, kPspHandleTable);
    memory::WriteWord(psp, kPspHandleTablePtr + 2, psp);
    std::memset(memory::At(psp, kPspHandleTable), 0xFF, kMaxHandles);
    if (!fcb1.IsNull()) std::memcpy(memory::At(psp, kPspFcb1), memory::At(fcb1), 16);
    if (!fcb2.IsNull()) std::memcpy(memory::At(psp, kPspFcb2), memory::At(fcb2), 16);
    std::string_view text = tail.substr(0, 126);
    memory::WriteByte(psp, kPspCommandTail, std::uint8_t(text.size()));
    std::memcpy(memory::At(psp, kPspCommandTail + 1), text.data(), text.size());
    memory::WriteByte(psp, std::uint16_t(kPspCommandTail + 1 + text.size()), 0x0D);
}

// --- host programs ---

bool IsPosixShell(const std::string& host) {
    std::string base = host.substr(host.find_last_of('/') + 1);
    for (const char* shell : {"sh", "bash", "dash", "ksh", "mksh", "zsh", "ash", "posh"}) {
        if (base == shell) return true;
    }
    return false;
}

// DOS prompt codes into a POSIX shell's PS1 (which the shell expands at every prompt).
std::string PromptForShell(std::string_view prompt) {
    std::string ps1;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        char c = prompt[i];
        if (c != '$' || i + 1 == prompt.size()) {
            if (c == '\\' || c == '`' || c == '$') ps1 += '\\';
            ps1 += c;
            continue;
        }
        switch (UpCase(prompt[++i])) {
            case '_':
                ps1 += '\n';
                break;
            case 'P':
                ps1 += "${PWD}";
                break;
            case 'G':
                ps1 += '>';
                break;
            case 'L':
                ps1 += '<';
                break;
            case 'B':
                ps1 += '|';
                break;
            case 'Q':
                ps1 += '=';
                break;
            case '$':
                ps1 += "\\$";
                break;
            case 'E':
                ps1 += '\x1b';
                break;
            case 'N':
                ps1 += char('A' + CurrentDrive());
                break;
            default:
                break;  // DOS shows nothing for an unknown code
        }
    }
    return ps1;
}

// An interactive POSIX shell reads the file that ENV names: there EXIT, as DOS spells it,
// ends the shell too, and a file the sysop's own ENV named is read after it. The file is
// private and goes when the shell has ended.
struct ShellStartup {
    std::string path;
    void Make(std::vector<std::string>& env) {
        char name[] = "/tmp/gantry-shell-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return;
        path = name;
        std::string text = "alias EXIT=exit\n";
        for (std::string& e : env) {
            if (e.compare(0, 4, "ENV=") != 0) continue;
            std::string quoted;
            for (char c : e.substr(4))
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            text += ". '" + quoted + "'\n";
            e = "GANTRY_SYSOP_ENV=" + e.substr(4);
        }
        bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        if (written) env.push_back("ENV=" + path);
    }
    ~ShellStartup() {
        if (!path.empty()) unlink(path.c_str());
    }
};

// The tail split at blanks; the command processor's /C takes the rest of the line as the
// one command it runs, as the host shell's -c does.
std::vector<std::string> Arguments(std::string_view tail) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i >= tail.size()) break;
        std::size_t end = i;
        while (end < tail.size() && tail[end] != ' ' && tail[end] != '\t') ++end;
        std::string word(tail.substr(i, end - i));
        if (word == "/C" || word == "/c") {
            args.emplace_back("-c");
            std::size_t rest = end;
            while (rest < tail.size() && (tail[rest] == ' ' || tail[rest] == '\t')) ++rest;
            args.emplace_back(tail.substr(rest));
            break;
        }
        args.push_back(word);
        i = end;
    }
    return args;
}

std::uint16_t ExecErrorOf(int err) {
    switch (err) {
        case ENOENT:
            return kFileNotFound;
        case ENOEXEC:
            return 11;  // bad format
        case ENOMEM:
            return kInsufficientMemory;
        default:
            return kAccessDenied;
    }
}

// Runs the host program with the terminal its own; fills the child's end.
std::uint16_t RunHostProgram(const std::string& host, std::string_view tail,
                             const std::vector<std::string>& environment) {
    std::vector<std::string> args = Arguments(tail);
    args.insert(args.begin(), host);
    std::vector<std::string> env = environment;
    ShellStartup startup;
    if (IsPosixShell(host)) {
        for (const std::string& e : environment) {
            if (e.compare(0, 7, "PROMPT=") == 0)
                env.push_back("PS1=" + PromptForShell(e.substr(7)));
        }
        startup.Make(env);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Standard handles as the PSP holds them: a file, or the terminal the door started on.
    int stdFds[3];
    for (int h = 0; h < 3; ++h) {
        int fd = HostDescriptor(std::uint16_t(h));
        stdFds[h] = fd >= 0 ? fd : h;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return kInsufficientMemory;

    // What the door sent its caller last leaves now: the machine stands still while the
    // program runs.
    events::SendPendingOutput(kSendPendingMicros);
    screen::PutAside();
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Ctrl-C at the terminal is the child's, not the door's.
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int moved[3];
        for (int h = 0; h < 3; ++h) moved[h] = fcntl(stdFds[h], F_DUPFD_CLOEXEC, 10);
        for (int h = 0; h < 3; ++h) {
            if (moved[h] >= 0) dup2(moved[h], h);
        }
        execve(host.c_str(), argv.data(), envp.data());
        int err = errno;
        if (write(report[1], &err, sizeof err) < 0) _exit(127);
        _exit(127);
    }
    close(report[1]);
    std::uint16_t result = kNoError;
    if (pid < 0) {
        result = kInsufficientMemory;
    } else {
        int err = 0;
        ssize_t n;
        while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (n == sizeof err) {
            result = ExecErrorOf(err);
        } else if (WIFSIGNALED(status)) {
            childEnd.Code = 0;
            childEnd.Type = WTERMSIG(status) == SIGINT ? kEndedByCtrlBreak : kEndedByCriticalError;
        } else {
            childEnd.Code = std::uint8_t(WEXITSTATUS(status));
            childEnd.Type = kEndedNormally;
        }
    }
    close(report[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    screen::TakeBack();
    return result;
}

std::uint16_t AllocateFor(std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& segment) {
    std::uint16_t largest = 0;
    std::uint16_t err = AllocateBlock(paragraphs, segment, largest);
    if (err == kNoError) SetOwner(segment, owner);
    return err;
}

std::uint16_t Exec(cpu::Registers& r) {
    std::string path = Asciiz(r.ds, r.dx, 128);
    std::uint16_t envSegment = memory::ReadWord(r.es, r.bx);
    memory::FarPtr tailPtr{memory::ReadWord(r.es, std::uint16_t(r.bx + 2)),
                           memory::ReadWord(r.es, std::uint16_t(r.bx + 4))};
    memory::FarPtr fcb1{memory::ReadWord(r.es, std::uint16_t(r.bx + 6)),
                        memory::ReadWord(r.es, std::uint16_t(r.bx + 8))};
    memory::FarPtr fcb2{memory::ReadWord(r.es, std::uint16_t(r.bx + 10)),
                        memory::ReadWord(r.es, std::uint16_t(r.bx + 12))};
    std::string host = HostProgramPath(path);
    struct stat st {};
    if (host.empty()) return kPathNotFound;
    if (::stat(host.c_str(), &st) != 0) return kFileNotFound;
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    std::uint8_t tailLength =
        std::min<std::uint8_t>(memory::ReadByte(tailPtr.Segment, tailPtr.Offset), 126);
    std::string tail(reinterpret_cast<const char*>(
                         memory::At(tailPtr.Segment, std::uint16_t(tailPtr.Offset + 1))),
                     tailLength);

    std::uint16_t parent = CurrentPsp();
    if (envSegment == 0) envSegment = memory::ReadWord(parent, kPspEnvironment);
    std::vector<std::string> environment = EnvironmentStrings(envSegment);

    // The child's own copy of the environment, with its path behind it, and its PSP block.
    std::string envBlock;
    for (const std::string& e : environment) envBlock += e + '\0';
    envBlock += '\0';
    envBlock += std::string("\x01\x00", 2) + path + '\0';
    std::uint16_t childEnv = 0, childPsp = 0;
    std::uint16_t envParagraphs = std::uint16_t((envBlock.size() + 15) / 16);
    if (AllocateFor(envParagraphs, 0xFFFF, childEnv) != kNoError) return kInsufficientMemory;
    if (AllocateFor(kChildBlockParagraphs, 0xFFFF, childPsp) != kNoError) {
        FreeBlock(childEnv);
        return kInsufficientMemory;
    }
    SetOwner(childEnv, childPsp);
    SetOwner(childPsp, childPsp);
    std::memcpy(memory::At(childEnv, 0), envBlock.data(), envBlock.size());
    BuildChildPsp(childPsp, parent, childEnv, tail, fcb1, fcb2);
    InheritHandles(parent, childPsp);

    PoisonFreeMemory();
    childEnd = ChildEnd{};
    SetCurrentPsp(childPsp);
    ++childDepth;
    std::uint16_t err = kNoError;
    if (const Registered* program = FindProgram(path)) {
        try {
            program->Body(tail);
        } catch (const ChildExit&) {
        }
    } else {
        err = RunHostProgram(host, tail, environment);
    }
    --childDepth;
    SetCurrentPsp(childPsp);
    if (err != kNoError || childEnd.Type != kStayedResident) {
        CloseHandlesOf(childPsp);
        FreeBlocksOf(childPsp);
    } else {
        std::uint16_t largest = 0;
        ResizeBlock(childPsp, std::max<std::uint16_t>(childEnd.KeepParagraphs, 0x10), largest);
    }
    SetCurrentPsp(parent);
    if (err == kNoError) lastReturnCode = std::uint16_t(childEnd.Type << 8 | childEnd.Code);
    return err;
}

void EndProgram(std::uint8_t code, std::uint8_t type, std::uint16_t keep) {
    if (childDepth == 0) throw ProcessEnd{code};
    childEnd = ChildEnd{code, type, keep};
    throw ChildExit{};
}

// Name into FCB (29h): drive, eight name and three extension characters, "*" as "?"s.
void ParseFileName(cpu::Registers& r) {
    auto at = [&](std::uint16_t i) {
        return char(memory::ReadByte(r.ds, std::uint16_t(r.si + i)));
    };
    auto isSeparator = [](char c) { return std::strchr(":.;,=+ \t", c) != nullptr && c != '\0'; };
    auto isTerminator = [](char c) {
        return c == '\0' || c == '\r' || std::strchr(":.;,=+ \t/\"[]<>|", c) != nullptr;
    };
    std::uint16_t i = 0;
    while (at(i) == ' ' || at(i) == '\t') ++i;
    if ((r.al & 0x01) && isSeparator(at(i))) ++i;
    while (at(i) == ' ' || at(i) == '\t') ++i;
    std::uint8_t* fcb = memory::At(r.es, r.di);
    std::uint8_t result = 0;
    fcb[0] = 0;
    if (at(i + 1) == ':' && std::isalpha(static_cast<unsigned char>(at(i)))) {
        int drive = UpCase(at(i)) - 'A';
        fcb[0] = std::uint8_t(drive + 1);
        if (!DriveExists(drive)) result = 0xFF;
        i = std::uint16_t(i + 2);
    }
    auto field = [&](int start, int width) {
        int n = 0;
        for (; !isTerminator(at(i)) && at(i) != '.'; ++i) {
            char c = at(i);
            if (c == '*') {
                while (n < width) fcb[start + n++] = '?';
                result = result == 0xFF ? result : 1;
                continue;
            }
            if (c == '?') result = result == 0xFF ? result : 1;
            if (n < width) fcb[start + n++] = std::uint8_t(UpCase(c));
        }
        while (n < width) fcb[start + n++] = ' ';
    };
    field(1, 8);
    if (at(i) == '.') {
        ++i;
        field(9, 3);
    } else {
        std::memset(fcb + 9, ' ', 3);
    }
    r.si = std::uint16_t(r.si + i);
    r.al = result;
}

void CriticalErrorFails(cpu::Registers& r) {
    r.al = 3;  // fail the call: there is no operator to ask
}

}  // namespace

void RegisterProgram(std::string_view dosName, ProgramBody body) {
    std::string name = UpperName(dosName);
    for (Registered& p : programs) {
        if (p.Name == name) {
            p.Body = body;
            return;
        }
    }
    programs.push_back(Registered{name, body});
}

void ClearPrograms() {
    programs.clear();
}

bool Int21Process(cpu::Registers& r) {
    auto setCarry = [&](std::uint16_t err) {
        if (err == kNoError) {
            r.flags &= std::uint16_t(~cpu::kCarryFlag);
        } else {
            r.flags |= cpu::kCarryFlag;
            r.ax = err;
        }
    };
    switch (r.ah) {
        case 0x29:
            ParseFileName(r);
            return true;
        case 0x31:
            EndProgram(r.al, kStayedResident, r.dx);
            return true;
        case 0x4B:
            setCarry(r.al == 0 ? Exec(r) : std::uint16_t(kInvalidFunction));
            return true;
        case 0x4C:
            EndProgram(r.al, kEndedNormally, 0);
            return true;
        case 0x4D:
            r.ax = lastReturnCode;
            setCarry(kNoError);
            return true;
        case 0x52:
            r.es = kListOfListsSegment;
            r.bx = kListOfListsOffset;
            return true;
        default:
            return false;
    }
}

void ResetProcesses() {
    lastReturnCode = 0;
    childDepth = 0;
    childEnd = ChildEnd{};
    memory::WriteWord(kListOfListsSegment, std::uint16_t(kListOfListsOffset - 2), kFirstMcb);
    cpu::SetVector(0x24, cpu::RegisterNative(CriticalErrorFails));
}

}  // namespace platform::dos
