// The part of the door that stays in memory while a child runs: the PSP and the 1,152
// bytes after it, with the stub's data at fixed offsets, the records the swap-out and the
// stub share, and the result codes of a run.
#pragma once

#include <cstdint>

#include "platform/core/memory.h"
#include "platform/dos/program.h"

namespace shell {

// Paragraphs that stay resident (the machine keeps the door's own data past them), and
// where the door's own block is saved from.
using platform::dos::kResidentParagraphs;
constexpr std::uint16_t kOwnSaveOffset = 0x0580;  // in the PSP
static_assert(kOwnSaveOffset == kResidentParagraphs * 16);
constexpr std::uint16_t kOwnRecordOffset = 0x0590;  // the same, counted from the MCB

// PSP offsets of the resident area.
namespace psp {
constexpr std::uint16_t kDoorStack = 0x005C;
constexpr std::uint16_t kFcb1 = 0x0060;
constexpr std::uint16_t kFcb2 = 0x0070;
constexpr std::uint16_t kEmptyTail = 0x0080;
constexpr std::uint16_t kExecBlock = 0x0082;
constexpr std::uint16_t kStubStackPointer = 0x0090;
constexpr std::uint16_t kDivideVector = 0x0092;
constexpr std::uint16_t kHandleTable = 0x0096;
constexpr std::uint16_t kHandleCountAndPtr = 0x00AA;
constexpr std::uint16_t kHandles5To10 = 0x00B0;
constexpr std::uint16_t kStdDuplicates = 0x00B6;
constexpr std::uint16_t kProgramPath = 0x00BC;
constexpr std::uint16_t kCommandTail = 0x010E;
constexpr std::uint16_t kStubStack = 0x0210;
constexpr std::uint16_t kStubStackTop = 0x028E;
constexpr std::uint16_t kSwapGlobals = 0x028F;
constexpr std::uint16_t kCurrentRecord = 0x02F3;
constexpr std::uint16_t kXmsMove = 0x0303;
constexpr std::uint16_t kExecAx = 0x0313;
constexpr std::uint16_t kExecFlags = 0x0315;
constexpr std::uint16_t kRebuildAddress = 0x0317;
constexpr std::uint16_t kStubCode = 0x031A;
constexpr std::uint16_t kBareIret = 0x0405;
constexpr std::uint16_t kStubEntry = 0x0406;
constexpr std::uint16_t kSwapInCode = 0x04D0;
constexpr std::uint16_t kAreaStart = kDoorStack;
constexpr std::uint16_t kAreaEnd = 0x0580;
}  // namespace psp
constexpr std::uint16_t kResidentAreaBytes = psp::kAreaEnd - psp::kAreaStart;
static_assert(kResidentAreaBytes == 1316);

// Swap methods, as the swap globals keep them.
constexpr std::int8_t kMethodEms = 1, kMethodXms = 2, kMethodFile = 4, kMethodNone = 0,
                      kMethodChain = -1, kMethodRefused = -2;

#pragma pack(push, 1)
struct SwapGlobalsRec {
    platform::memory::FarPtr XmsEntry;
    std::uint16_t FirstExtraBlock;
    std::uint16_t OwnBlock;
    std::uint16_t EnvBlock;
    std::uint16_t KeptBlock;
    std::uint16_t EmsFrame;
    std::uint16_t SwapHandle;
    std::uint16_t ExtraBlockCount;
    std::int8_t Method;
    char SwapFileName[81];
};
static_assert(sizeof(SwapGlobalsRec) == 100);

// A saved block; also the separator ahead of every block but the first on the medium.
struct BlockRec {
    std::uint16_t Mcb;
    std::uint16_t Size;
    std::uint16_t SaveOffset;  // from the MCB segment
    std::uint16_t SavedParagraphs;
    std::uint16_t FurtherBlocks;
    std::uint8_t Unused[6];
};
static_assert(sizeof(BlockRec) == 16);

struct XmsMoveRec {
    std::uint32_t Length;
    std::uint16_t SourceHandle;
    std::uint32_t SourceOffset;
    std::uint16_t DestHandle;
    std::uint32_t DestOffset;
};
static_assert(sizeof(XmsMoveRec) == 16);

// What the swap-out hands the stub on its stack: the cut of the door's block and the
// environment block to copy behind the resident part.
struct StubParamsRec {
    std::uint16_t CutParagraphs;  // 0: the block keeps its size
    platform::memory::FarPtr EnvSource;
    std::uint16_t EnvBytes;  // 0: nothing to copy
};

// The stub's code as it is copied: far addresses of the routines, the bare interrupt
// return at its place.
struct StubCodeRec {
    platform::memory::FarPtr Rebuild;
    platform::memory::FarPtr Entry;
    platform::memory::FarPtr SwapIn[4];  // none or chain, EMS, XMS, file
};
#pragma pack(pop)

// Result codes of a run.
constexpr std::uint16_t kNoMedium = 0x0101, kStubInResidentPart = 0x0102, kProgramNotFound = 0x0200,
                        kNoCommandProcessorCode = 0x0207, kExecRefused = 0x0300,
                        kNoEnvMemory = 0x0400, kNoMediumPrepared = 0x0500, kBlockVanished = 0x0501,
                        kSwapWriteFailed = 0x0502, kRedirectionError = 0x0600;

// The resident area of the door's PSP, as a pointer into memory.
template <typename T>
T* InPsp(std::uint16_t pspSegment, std::uint16_t offset) {
    return reinterpret_cast<T*>(platform::memory::At(pspSegment, offset));
}

}  // namespace shell
