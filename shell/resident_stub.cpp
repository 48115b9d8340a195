/*
 * Runs a child from the PSP's resident area and then restores the memory given up for it. StubCode
 * registers the routines as native handlers, InstallStub copies their far addresses into the PSP,
 * and EnterStub calls the entry through that copy. The entry cuts the door's block, frees its
 * other blocks, executes the child and puts the handles back. After a swap it grows the block
 * again and calls the swap-in, which rebuilds and refills the saved blocks one by one. The
 * routines share the records at fixed PSP offsets, which must be in place before EnterStub.
 */
#include "shell/resident_stub.h"

#include <cstdlib>
#include <cstring>

#include "platform/core/cpu.h"
#include "platform/dos/dos.h"
#include "shell/dos_calls.h"
#include "shell/swap_medium.h"

namespace shell {

namespace {

using platform::cpu::NativeAt;
using platform::cpu::RegisterNative;
namespace mem = platform::memory;

constexpr std::uint8_t kIretOpcode = 0xCF;
constexpr std::uint16_t kFreeOwner = 0;

StubCodeRec* stubCode = nullptr;

std::uint16_t OwnPsp() {
    return Dos(Function::GetPspAddress).bx;
}

SwapGlobalsRec* Globals(std::uint16_t psp) {
    return InPsp<SwapGlobalsRec>(psp, psp::kSwapGlobals);
}
BlockRec* Current(std::uint16_t psp) {
    return InPsp<BlockRec>(psp, psp::kCurrentRecord);
}

using Mcb = McbView;

// The door's memory is gone: it ends as a DOS program does, through 4Ch, which never returns.
[[noreturn]] void EndProcess(std::uint8_t code) {
    Dos(Function::Terminate, code);
    std::abort();
}

// --- block rebuild: the block of the current record back at its own address ---

void Rebuild(Registers& r) {
    std::uint16_t pspSeg = r.es;
    SwapGlobalsRec* g = Globals(pspSeg);
    const BlockRec* want = Current(pspSeg);
    std::uint16_t wanted = want->Mcb, need = want->Size;
    // Carry is set up front and cleared only at the end, so every early return reports failure.
    r.flags |= platform::cpu::kCarryFlag;
    Mcb m{g->FirstExtraBlock};  // the search start
    if (m.Segment > wanted) return;
    while (true) {
        if (!m.Valid()) return;
        // The block's last paragraph counts as inside: a control block placed there heads a block
        // of size 0.
        if (wanted >= m.Segment && wanted <= std::uint16_t(m.Segment + m.Size())) break;
        if (m.Signature() == 'Z') return;
        m = Mcb{m.Next()};
    }
    if (m.Segment < wanted) {
        // Inside a free block: cut it in two at the wanted address.
        if (m.Owner() != kFreeOwner) return;
        char signature = m.Signature();
        // A free block at 2000h of size 100h ends at 2100h; cut at 2040h it gives sizes 3Fh and
        // C0h, and the second part still ends at 2100h.
        std::uint16_t end = std::uint16_t(m.Segment + m.Size());
        m.Set('M', kFreeOwner, std::uint16_t(wanted - m.Segment - 1));
        Mcb{wanted}.Set(signature, kFreeOwner, std::uint16_t(end - wanted));
    }
    Mcb block{wanted};
    if (block.Owner() != kFreeOwner) return;
    // Free neighbours are merged until the size suffices; the 1 added is the neighbour's control
    // block, which becomes ordinary memory.
    while (block.Size() < need) {
        Mcb next{block.Next()};
        if (block.Signature() != 'M' || !next.Valid() || next.Owner() != kFreeOwner) return;
        block.Set(next.Signature(), kFreeOwner, std::uint16_t(block.Size() + next.Size() + 1));
    }
    if (block.Size() > need) {
        // With C0h paragraphs at 2040h and 50h needed, the rest starts at 2091h with 6Fh, one
        // paragraph going to its control block.
        Mcb rest{std::uint16_t(wanted + need + 1)};
        rest.Set(block.Signature(), kFreeOwner, std::uint16_t(block.Size() - need - 1));
        block.Set('M', kFreeOwner, need);
    }
    block.Set(block.Signature(), pspSeg, need);
    // The swap-out stored the blocks in ascending order, so the next search can start here.
    g->FirstExtraBlock = wanted;
    if (wanted == g->EnvBlock)
        mem::WriteWord(pspSeg, platform::dos::kPspEnvironment, std::uint16_t(wanted + 1));
    r.flags &= std::uint16_t(~platform::cpu::kCarryFlag);
}

bool CallRebuild(std::uint16_t pspSeg) {
    // Two steps: the word holds an offset in the PSP, and the far address of the routine is stored
    // at that offset.
    std::uint16_t at = mem::ReadWord(pspSeg, psp::kRebuildAddress);
    mem::FarPtr code{mem::ReadWord(pspSeg, at), mem::ReadWord(pspSeg, std::uint16_t(at + 2))};
    platform::cpu::NativeHandler rebuild = NativeAt(code);
    if (rebuild == nullptr) return false;
    Registers r;
    r.es = pspSeg;
    rebuild(r);
    return !Failed(r);
}

// --- swap-in ---

MediumStream StreamOf(std::uint16_t pspSeg) {
    return MediumOf(*Globals(pspSeg), pspSeg);
}

void ReleaseMedium(std::uint16_t pspSeg, MediumStream& s) {
    shell::ReleaseMedium(*Globals(pspSeg), s);
}

// Every medium comes back the same way; a failure ends the process, the door being gone.
void SwapIn(Registers&) {
    std::uint16_t pspSeg = OwnPsp();
    MediumStream s = StreamOf(pspSeg);
    std::uint8_t failCode = s.Method == kMethodXms ? 0 : 255;
    auto fail = [&]() {
        ReleaseMedium(pspSeg, s);
        EndProcess(failCode);
    };
    if (s.Method == kMethodFile) {
        mem::FarPtr name = mem::FarOf(Globals(pspSeg)->SwapFileName);
        Registers r;
        r.ds = name.Segment;
        r.dx = name.Offset;
        r = Dos(Function::OpenFile, platform::dos::kOpenRead, r);
        if (Failed(r)) {
            s.Handle = 0xFFFF;
            fail();
        }
        s.Handle = r.ax;
    }
    // Each separator read from the medium overwrites this record in place, so it describes the
    // block being restored, and its FurtherBlocks falls to 0 with the last one.
    BlockRec* current = Current(pspSeg);
    if (!ReadParagraphs(s, std::uint16_t(current->Mcb + current->SaveOffset / 16),
                        current->SavedParagraphs))
        fail();
    while (current->FurtherBlocks > 0) {
        if (!ReadBytes(s, current, sizeof(BlockRec))) fail();
        // The block must exist before its data is read, because the read starts at the control
        // block's own paragraph and fills the memory behind it.
        if (!CallRebuild(pspSeg)) fail();
        if (!ReadParagraphs(s, current->Mcb, current->SavedParagraphs)) fail();
    }
    ReleaseMedium(pspSeg, s);
}

void SwapInNothing(Registers&) {}

// --- the stub ---

void FreeOtherBlocks(std::uint16_t pspSeg) {
    const SwapGlobalsRec* g = Globals(pspSeg);
    for (Mcb m{g->FirstExtraBlock}; m.Segment != 0 && m.Valid(); m = Mcb{m.Next()}) {
        // Noted before DOS frees the block, so that the end test uses the chain as the walk found
        // it.
        bool last = m.Signature() == 'Z';
        if (m.Owner() == pspSeg && m.Segment != g->OwnBlock && m.Segment != g->KeptBlock) {
            Registers r;
            r.es = std::uint16_t(m.Segment + 1);
            Dos(Function::FreeMemory, r);
            // The PSP must not name a freed environment; Rebuild sets the word again when that
            // block returns.
            if (m.Segment == g->EnvBlock) mem::WriteWord(pspSeg, platform::dos::kPspEnvironment, 0);
        }
        if (last) break;
    }
}

void RestoreHandles(std::uint16_t pspSeg) {
    mem::FarPtr table{mem::ReadWord(pspSeg, platform::dos::kPspHandleTablePtr),
                      mem::ReadWord(pspSeg, platform::dos::kPspHandleTablePtr + 2)};
    // The duplicates of the standard handles may be among these entries, so they return before
    // PutBackStandardHandles runs.
    std::memcpy(mem::At(table.Segment, std::uint16_t(table.Offset + 5)),
                mem::At(pspSeg, psp::kHandles5To10), 6);
    PutBackStandardHandles(pspSeg);
}

void StubEntry(Registers&) {
    std::uint16_t pspSeg = OwnPsp();
    const StubParamsRec* params = InPsp<StubParamsRec>(pspSeg, psp::kStubStack);
    std::int8_t method = Globals(pspSeg)->Method;
    // Copied before the resize, since the source may lie in memory that the steps below give to
    // DOS; memmove allows the two ranges to overlap.
    if (params->EnvBytes > 0)
        std::memmove(mem::At(pspSeg, kOwnSaveOffset), mem::At(params->EnvSource), params->EnvBytes);
    if (params->CutParagraphs > 0) {
        Registers r;
        r.es = pspSeg;
        r.bx = params->CutParagraphs;
        Dos(Function::ResizeMemory, r);
    }
    if (method > 0 || method == kMethodChain) FreeOtherBlocks(pspSeg);

    Registers exec;
    exec.ds = pspSeg;
    exec.dx = psp::kProgramPath;
    exec.es = pspSeg;
    exec.bx = psp::kExecBlock;
    exec = Dos(Function::Exec, platform::dos::kLoadAndExecute, exec);
    // Stored in the PSP, below the memory that the swap-in overwrites, so RunSwapped can read both
    // words afterwards.
    mem::WriteWord(pspSeg, psp::kExecAx, exec.ax);
    mem::WriteWord(pspSeg, psp::kExecFlags, exec.flags);
    RestoreHandles(pspSeg);

    if (method == kMethodNone) return;
    if (method == kMethodChain) {
        // A child that could not start ends the door with DOS's error code.
        std::uint8_t code = Failed(exec) ? std::uint8_t(exec.ax) : Dos(Function::GetReturnCode).al;
        EndProcess(code);
    }
    Registers grow;
    grow.es = pspSeg;
    // Read before the swap-in, whose separators replace this record.
    grow.bx = Current(pspSeg)->Size;
    if (Failed(Dos(Function::ResizeMemory, grow))) {
        // The door cannot come back; its medium is given up all the same (no swap file left).
        MediumStream s = StreamOf(pspSeg);
        ReleaseMedium(pspSeg, s);
        EndProcess(255);
    }
    mem::FarPtr swapIn{mem::ReadWord(pspSeg, psp::kSwapInCode),
                       mem::ReadWord(pspSeg, psp::kSwapInCode + 2)};
    if (platform::cpu::NativeHandler routine = NativeAt(swapIn)) {
        Registers r;
        routine(r);
    }
}

int SwapInSlot(std::int8_t method) {
    switch (method) {
        case kMethodEms:
            return 1;
        case kMethodXms:
            return 2;
        case kMethodFile:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

StubCodeRec* StubCode() {
    // A nil result means that no static data was available. StubBeyondResidentPart then keeps the
    // run from starting, and InstallStub relies on that.
    if (stubCode == nullptr) {
        stubCode = static_cast<StubCodeRec*>(platform::dos::StaticData(sizeof(StubCodeRec)));
        if (stubCode == nullptr) return nullptr;
        stubCode->Rebuild = RegisterNative(Rebuild);
        stubCode->Entry = RegisterNative(StubEntry);
        stubCode->SwapIn[0] = RegisterNative(SwapInNothing);
        for (int i = 1; i < 4; ++i) stubCode->SwapIn[i] = RegisterNative(SwapIn);
    }
    return stubCode;
}

void InstallStub(std::uint16_t pspSeg, std::int8_t method) {
    const StubCodeRec* code = StubCode();
    mem::FarPtr swapIn = code->SwapIn[SwapInSlot(method)];
    std::memcpy(mem::At(pspSeg, psp::kSwapInCode), &swapIn, sizeof swapIn);
    // The clearing covers both the rebuild slot and the entry slot, so it must come before they
    // are written.
    std::memset(mem::At(pspSeg, psp::kStubCode), 0, psp::kSwapInCode - psp::kStubCode);
    std::memcpy(mem::At(pspSeg, psp::kStubCode), &code->Rebuild, sizeof code->Rebuild);
    mem::WriteByte(pspSeg, psp::kBareIret, kIretOpcode);
    std::memcpy(mem::At(pspSeg, psp::kStubEntry), &code->Entry, sizeof code->Entry);
    mem::WriteWord(pspSeg, psp::kRebuildAddress, psp::kStubCode);
    mem::WriteWord(pspSeg, psp::kExecAx, 0);
    mem::WriteWord(pspSeg, psp::kExecFlags, 0);
}

void EnterStub(std::uint16_t pspSeg) {
    mem::FarPtr entry{mem::ReadWord(pspSeg, psp::kStubEntry),
                      mem::ReadWord(pspSeg, psp::kStubEntry + 2)};
    platform::cpu::NativeHandler stub = NativeAt(entry);
    Registers r;
    if (stub != nullptr) stub(r);
}

void ResidentStubReset() {
    stubCode = nullptr;
}

}  // namespace shell
