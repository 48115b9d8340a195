/*
 * Builds the DOS memory arena for the door at boot and afterwards answers questions about it
 * straight from that memory. BootProgram writes the environment block, the PSP and the heap area;
 * the argument and environment readers parse those bytes anew at each call, so they need a boot
 * first. Two PSP values are kept: pspSegment stays with the door, while currentPsp can be switched
 * to a child and back.
 */
#include "platform/dos/program.h"

#include <cstring>
#include <vector>

#include "platform/core/memory.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/file_table.h"
#include "platform/dos/memory_blocks.h"
#include "platform/runtime/heap.h"

namespace platform::dos {

namespace {

std::uint16_t pspSegment = 0;
std::uint16_t currentPsp = 0;  // the running program's PSP: the door's, or a child's
std::uint16_t envSegment = 0;
// Bytes of the StaticData room handed out so far, a multiple of 16. Pieces are not given back one
// by one; a boot sets the count to zero.
std::size_t staticDataUsed = 0;

constexpr std::uint16_t kPspParagraphs = 0x10;
constexpr std::uint16_t kImageParagraphs = 0x1000;  // the program's own resident area
constexpr std::size_t kMaxEnvironment = 32 * 1024;

}  // namespace

// The offset wraps within its 64 KiB segment, and a string without a zero byte ends after max
// characters.
std::string ReadAsciiz(std::uint16_t segment, std::uint16_t offset, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        char c = char(memory::ReadByte(segment, std::uint16_t(offset + i)));
        if (c == '\0') break;
        s += c;
    }
    return s;
}

std::uint16_t CurrentPsp() {
    return currentPsp;
}

void SetCurrentPsp(std::uint16_t segment) {
    currentPsp = segment;
}

std::uint16_t PspSegment() {
    return pspSegment;
}
std::uint16_t EnvironmentSegment() {
    return envSegment;
}

namespace {

// Reads through pspSegment, so a running child's tail is not seen here. A run of blanks or tabs
// parts two arguments just as one does: " /L  /N1" gives "/L" and "/N1". Quotes have no special
// meaning.
std::vector<std::string> SplitTail() {
    std::vector<std::string> args;
    std::uint8_t length = memory::ReadByte(pspSegment, 0x80);
    std::string current;
    bool inArg = false;
    for (std::uint16_t i = 0; i < length; ++i) {
        char c = char(memory::ReadByte(pspSegment, std::uint16_t(0x81 + i)));
        if (c == ' ' || c == '\t') {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(current);
    return args;
}

}  // namespace

int ParamCount() {
    return int(SplitTail().size());
}

std::string ParamStr(int index) {
    if (index == 0) {
        // The program's path follows the environment strings.
        std::uint16_t off = 0;
        // The first pair of zero bytes is the last string's end and the list's end. The path
        // starts four bytes after the first of them: two zeros, then the two-byte count word.
        while (off < kMaxEnvironment &&
               !(memory::ReadByte(envSegment, off) == 0 &&
                 memory::ReadByte(envSegment, std::uint16_t(off + 1)) == 0))
            ++off;
        return ReadAsciiz(envSegment, std::uint16_t(off + 4));
    }
    std::vector<std::string> args = SplitTail();
    return index >= 1 && std::size_t(index) <= args.size() ? args[std::size_t(index - 1)]
                                                           : std::string();
}

std::string EnvironmentValue(std::string_view name) {
    std::uint16_t off = 0;
    // An empty string ends the list. The first '=' splits an entry, so a value may hold others,
    // and a missing variable gives the same empty result as one set to nothing.
    while (off < kMaxEnvironment && memory::ReadByte(envSegment, off) != 0) {
        std::string entry = ReadAsciiz(envSegment, off);
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos && std::string_view(entry).substr(0, eq) == name)
            return entry.substr(eq + 1);
        off = std::uint16_t(off + entry.size() + 1);
    }
    return std::string();
}

void* StaticData(std::size_t bytes) {
    // The room between the resident part and the heap: 0x10 + 0x1000 - 0x58 = 0xFB8 paragraphs, or
    // 64384 bytes.
    constexpr std::size_t kRoom =
        std::size_t(kPspParagraphs + kImageParagraphs - kResidentParagraphs) * 16;
    // Rounding to whole paragraphs keeps each piece at offset 0 of some segment: 20 bytes take 32.
    std::size_t rounded = (bytes + 15) / 16 * 16;
    if (pspSegment == 0 || staticDataUsed + rounded > kRoom) return nullptr;
    std::uint8_t* p =
        memory::At(std::uint16_t(pspSegment + kResidentParagraphs), 0) + staticDataUsed;
    staticDataUsed += rounded;
    std::memset(p, 0, rounded);
    return p;
}

void LayOutPsp(std::uint16_t psp, std::uint16_t environment, std::string_view tail) {
    std::memset(memory::At(psp, 0), 0, 0x100);
    memory::WriteWord(psp, kPspExit, 0x20CD);
    memory::WriteWord(psp, kPspTopOfMemory, kTopOfMemory);
    memory::WriteWord(psp, kPspEnvironment, environment);
    memory::WriteWord(psp, kPspHandleCount, kMaxHandles);
    memory::WriteWord(psp, kPspHandleTablePtr, kPspHandleTable);
    memory::WriteWord(psp, kPspHandleTablePtr + 2, psp);
    std::memset(memory::At(psp, kPspHandleTable), kFreeHandle, kMaxHandles);
    // The count byte, 126 characters and the carriage return make 128 bytes, which is half of the
    // 0x100-byte PSP. The count leaves out the carriage return.
    std::string_view text = tail.substr(0, 126);
    memory::WriteByte(psp, kPspCommandTail, std::uint8_t(text.size()));
    std::memcpy(memory::At(psp, kPspCommandTail + 1), text.data(), text.size());
    memory::WriteByte(psp, std::uint16_t(kPspCommandTail + 1 + text.size()), 0x0D);
}

std::string EnvironmentBlock(std::string_view strings, std::string_view programPath) {
    std::string block(strings);
    block += '\0';
    // The length is given because the literal holds a zero byte, where a plain C string would end.
    block += std::string("\x01\x00", 2);
    block += programPath;
    block += '\0';
    return block;
}

void BootProgram(const BootImage& image) {
    staticDataUsed = 0;
    // Leaves 300 bytes below the limit for the closing zeros, the count word and the path.
    std::string strings = image.Environment.substr(0, kMaxEnvironment - 300);
    if (strings.empty() || strings.back() != '\0') strings += '\0';
    std::string env = EnvironmentBlock(strings, image.ProgramPath);
    std::uint16_t envParagraphs = std::uint16_t((env.size() + 15) / 16);

    WriteMcb(kFirstMcb, 'M', 0, envParagraphs);
    envSegment = std::uint16_t(kFirstMcb + 1);
    std::memcpy(memory::At(envSegment, 0), env.data(), env.size());

    std::uint16_t programMcb = std::uint16_t(envSegment + envParagraphs);
    std::uint16_t heapParagraphs = std::uint16_t(kHeapBytes / 16);
    std::uint16_t programParagraphs =
        std::uint16_t(kPspParagraphs + kImageParagraphs + heapParagraphs);
    pspSegment = std::uint16_t(programMcb + 1);
    currentPsp = pspSegment;
    WriteMcb(programMcb, 'M', pspSegment, programParagraphs);
    // The environment belongs to the program, but the PSP segment depends on the environment's
    // size, so the owner is filled in once that is known.
    WriteMcb(kFirstMcb, 'M', pspSegment, envParagraphs);
    std::uint16_t freeMcb = std::uint16_t(pspSegment + programParagraphs);
    WriteMcb(freeMcb, 'Z', 0, std::uint16_t(kTopOfMemory - freeMcb - 1));
    std::memcpy(memory::At(programMcb, 8), "ONELINER", 8);

    // The PSP, its handles the five standard devices.
    LayOutPsp(pspSegment, envSegment, image.CommandTail);
    // LayOutPsp marks every handle free, so these entries have to be written after it.
    for (std::uint8_t h = 0; h < 5; ++h)
        memory::WriteByte(pspSegment, std::uint16_t(kPspHandleTable + h), h);

    // The heap takes the last 0x5000 paragraphs of the block, behind the StaticData room.
    std::uint16_t heapSegment = std::uint16_t(pspSegment + kPspParagraphs + kImageParagraphs);
    heap::Init(memory::At(heapSegment, 0), std::size_t(heapParagraphs) * 16);
}

}  // namespace platform::dos
