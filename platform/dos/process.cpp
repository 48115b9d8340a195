#include "platform/dos/process.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/short_str.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/file_names.h"
#include "platform/dos/file_table.h"
#include "platform/dos/host_paths.h"
#include "platform/dos/host_program.h"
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
constexpr std::uint16_t kPspParentOffset = 0x16;
constexpr std::uint16_t kPspFcb1 = 0x5C, kPspFcb2 = 0x6C;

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
        err = RunHostProgram(host, tail, environment, childEnd.Code, childEnd.Type);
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
