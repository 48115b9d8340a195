#include "platform/dos/process.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/cpu.h"
#include "platform/core/host_signals.h"
#include "platform/core/memory.h"
#include "platform/core/short_str.h"
#include "platform/core/vectors.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/file_table.h"
#include "platform/dos/host_paths.h"
#include "platform/dos/host_program.h"
#include "platform/dos/leftovers.h"
#include "platform/dos/memory_blocks.h"
#include "platform/dos/program.h"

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

std::vector<std::string> EnvironmentStrings(std::uint16_t segment) {
    std::vector<std::string> strings;
    std::uint16_t off = 0;
    while (off < 0x7F00 && memory::ReadByte(segment, off) != 0) {
        std::string entry = ReadAsciiz(segment, off, 0x7F00);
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

// The child's PSP: its parent, environment, command tail and FCBs; the handles come from the
// parent after.
void BuildChildPsp(std::uint16_t psp, std::uint16_t parent, std::uint16_t env,
                   std::string_view tail, memory::FarPtr fcb1, memory::FarPtr fcb2) {
    LayOutPsp(psp, env, tail);
    memory::WriteWord(psp, kPspParent, parent);
    if (!fcb1.IsNull()) std::memcpy(memory::At(psp, kPspFcb1), memory::At(fcb1), 16);
    if (!fcb2.IsNull()) std::memcpy(memory::At(psp, kPspFcb2), memory::At(fcb2), 16);
}

std::uint16_t AllocateFor(std::uint16_t paragraphs, std::uint16_t owner, std::uint16_t& segment) {
    std::uint16_t largest = 0;
    std::uint16_t err = AllocateBlock(paragraphs, segment, largest);
    if (err == kNoError) SetOwner(segment, owner);
    return err;
}

// DOS runs only a regular file that exists.
std::uint16_t CheckProgramFile(const std::string& host) {
    struct stat st {};
    if (host.empty()) return kPathNotFound;
    if (::stat(host.c_str(), &st) != 0) return kFileNotFound;
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    return kNoError;
}

// A command tail as exec gets it: a length byte and the text, of which DOS hands on 126.
std::string TailAt(memory::FarPtr at) {
    std::uint8_t length = std::min<std::uint8_t>(memory::ReadByte(at.Segment, at.Offset), 126);
    return std::string(
        reinterpret_cast<const char*>(memory::At(at.Segment, std::uint16_t(at.Offset + 1))),
        length);
}

// The child's memory: its own copy of the environment with its path behind it, and its PSP
// block, both its own. False when DOS has no room for them.
bool MakeChild(std::string_view path, std::string_view tail,
               const std::vector<std::string>& environment, const ExecBlock& block,
               std::uint16_t& childPsp) {
    std::string strings;
    for (const std::string& e : environment) strings += e + '\0';
    std::string envBlock = EnvironmentBlock(strings, path);
    std::uint16_t childEnv = 0;
    std::uint16_t envParagraphs = std::uint16_t((envBlock.size() + 15) / 16);
    if (AllocateFor(envParagraphs, 0xFFFF, childEnv) != kNoError) return false;
    if (AllocateFor(kChildBlockParagraphs, 0xFFFF, childPsp) != kNoError) {
        FreeBlock(childEnv);
        return false;
    }
    SetOwner(childEnv, childPsp);
    SetOwner(childPsp, childPsp);
    std::memcpy(memory::At(childEnv, 0), envBlock.data(), envBlock.size());
    BuildChildPsp(childPsp, CurrentPsp(), childEnv, tail, block.Fcb1, block.Fcb2);
    return true;
}

// A stop request from the host while a child runs ends the door, not the child: it is kept
// until the child has ended, however the child ends.
struct HostSignalsHeld {
    HostSignalsHeld() { signals::Hold(); }
    ~HostSignalsHeld() { signals::Release(); }
    HostSignalsHeld(const HostSignalsHeld&) = delete;
    HostSignalsHeld& operator=(const HostSignalsHeld&) = delete;
};

// Runs the child, in-process when a program of its name is registered; fills its end.
std::uint16_t RunChild(const std::string& host, std::string_view path, std::string_view tail,
                       const std::vector<std::string>& environment) {
    HostSignalsHeld held;
    ++childDepth;
    std::uint16_t err = kNoError;
    if (const Registered* program = FindProgram(path)) {
        try {
            program->Body(tail);
        } catch (const ChildExit&) {
        }
    } else {
        err = RunHostProgram(host, tail, environment, childEnd.Code, childEnd.Type);
    }
    --childDepth;
    return err;
}

// A child that ended gives back its handles and memory; one that stays resident keeps what
// it asked to keep of its block (at least its PSP).
void ReleaseChild(std::uint16_t childPsp, bool staysResident) {
    std::uint16_t parent = CurrentPsp();
    SetCurrentPsp(childPsp);
    if (!staysResident) {
        CloseHandlesOf(childPsp);
        FreeBlocksOf(childPsp);
    } else {
        std::uint16_t largest = 0;
        ResizeBlock(childPsp, std::max<std::uint16_t>(childEnd.KeepParagraphs, 0x10), largest);
    }
    SetCurrentPsp(parent);
}

void CriticalErrorFails(cpu::Registers& r) {
    r.al = 3;  // fail the call: there is no operator to ask
}

}  // namespace

std::uint16_t Exec(std::string_view path, const ExecBlock& block) {
    std::string host = HostProgramPath(path);
    if (std::uint16_t err = CheckProgramFile(host); err != kNoError) return err;
    std::string tail = TailAt(block.Tail);
    std::uint16_t parent = CurrentPsp();
    std::uint16_t envSegment =
        block.Environment != 0 ? block.Environment : memory::ReadWord(parent, kPspEnvironment);
    std::vector<std::string> environment = EnvironmentStrings(envSegment);
    std::uint16_t childPsp = 0;
    if (!MakeChild(path, tail, environment, block, childPsp)) return kInsufficientMemory;
    InheritHandles(parent, childPsp);

    PoisonFreeMemory();
    childEnd = ChildEnd{};
    SetCurrentPsp(childPsp);
    std::uint16_t err = RunChild(host, path, tail, environment);
    SetCurrentPsp(parent);
    ReleaseChild(childPsp, err == kNoError && childEnd.Type == kStayedResident);
    if (err == kNoError) lastReturnCode = std::uint16_t(childEnd.Type << 8 | childEnd.Code);
    return err;
}

void EndProgram(std::uint8_t code, std::uint8_t type, std::uint16_t keep) {
    if (childDepth == 0) throw ProcessEnd{code};
    childEnd = ChildEnd{code, type, keep};
    throw ChildExit{};
}

std::uint16_t ReturnCode() {
    return lastReturnCode;
}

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

void ResetProcesses() {
    ForgetLeftovers();
    lastReturnCode = 0;
    childDepth = 0;
    childEnd = ChildEnd{};
    memory::WriteWord(kListOfListsSegment, std::uint16_t(kListOfListsOffset - 2), kFirstMcb);
    cpu::SetVector(vectors::kCriticalError, cpu::RegisterNative(CriticalErrorFails));
}

}  // namespace platform::dos
