/*
 * Runs another program, directly or through the command processor, and moves the door out of
 * memory when the child needs the room. SwapExec resolves the program, collects redirections and
 * environment, and lets RunFlags choose between running beside the door, swapping and chaining.
 * For a swap, PrepareSwap must first reserve a medium, because RunSwapped writes the blocks to it
 * before it sets up the resident area and enters the stub. SwapGlobals carries the medium and the
 * block addresses between these steps, and a copy in the PSP serves the stub. Afterwards handles,
 * resident area and interrupt vectors are put back.
 */
#include "shell/swap_exec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/comm_util.h"
#include "platform/core/cpu.h"
#include "platform/core/vectors.h"
#include "platform/dos/dos.h"
#include "platform/extensions.h"
#include "shell/command_line.h"
#include "shell/dos_calls.h"
#include "shell/env_table.h"
#include "shell/resident_stub.h"
#include "shell/swap_medium.h"

namespace shell {

SwapGlobalsRec* SwapGlobals = nullptr;

namespace {

namespace mem = platform::memory;
namespace pd = platform::dos;

// Vectors that the program's run-time may hook, put back as the program found them for the
// child's run.
constexpr std::uint8_t kRunTimeVectors[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                            0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                            0x3C, 0x3D, 0x3E, 0x3F, 0x75};
FarPtr startVectors[sizeof kRunTimeVectors];

// The door's own copy of the resident area while the stub uses it, and the record ahead of
// the next block: both in the door's data.
std::uint8_t* residentCopy = nullptr;
BlockRec* nextRecord = nullptr;

constexpr std::uint16_t kMaxTail = 126;  // what DOS hands a child
constexpr std::uint16_t kMaxPath = 81;

std::uint16_t Psp() {
    return Dos(Function::GetPspAddress).bx;
}

using Mcb = McbView;

bool StubBeyondResidentPart(std::uint16_t pspSeg) {
    const StubCodeRec* code = StubCode();
    if (code == nullptr) return false;
    // InstallStub copies from this record into the resident part, so the record must not lie there
    // itself. With a PSP at 2000h and 58h resident paragraphs, its segment must be 2058h or
    // higher.
    return mem::FarOf(code).Segment >= pspSeg + kResidentParagraphs;
}

// The first MCB of the system from the list of lists, when it looks like one.
std::uint16_t FirstMcb(std::uint16_t ownBlock) {
    // The word just below the list of lists holds the segment of the first control block. If that
    // block lacks the M signature, the walk starts at the door's own block and finds none below
    // it.
    Registers r = Dos(Function::ListOfLists);
    Mcb first{mem::ReadWord(r.es, std::uint16_t(r.bx - 2))};
    return first.Signature() == 'M' ? first.Segment : ownBlock;
}

bool SavedBlock(const Mcb& m, std::uint16_t pspSeg, const SwapGlobalsRec& g) {
    return m.Owner() == pspSeg && m.Segment != g.OwnBlock && m.Segment != g.KeptBlock;
}

void NoteBlocks(SwapGlobalsRec& g, std::uint16_t pspSeg, bool keepEnv) {
    // A control block sits one paragraph below the memory it describes, so a PSP at 2000h gives
    // 1FFFh. A KeptBlock of 0 stands for none.
    g.OwnBlock = std::uint16_t(pspSeg - 1);
    g.EnvBlock = std::uint16_t(mem::ReadWord(pspSeg, pd::kPspEnvironment) - 1);
    g.KeptBlock = keepEnv ? g.EnvBlock : 0;
}

// --- the media ---

// The swap goes to expanded memory only under a manager of version 3.0 or later (BCD).
constexpr std::uint8_t kLeastEmsVersion = 0x30;

bool EmsPresent() {
    FarPtr vector = platform::cpu::GetVector(platform::vectors::kExpandedMemory);
    // The manager's device name sits at a fixed offset in the vector's segment. TryEms has it
    // compared before it raises any INT 67h.
    return std::memcmp(mem::At(vector.Segment, platform::ems::kDeviceNameOffset),
                       platform::ems::kDeviceName, 8) == 0;
}

bool TryEms(SwapGlobalsRec& g, std::uint32_t total) {
    if (!EmsPresent() || Ems(EmsFunction::GetStatus).ah != platform::ems::kOk) return false;
    Registers version = Ems(EmsFunction::GetVersion);
    if (version.ah != platform::ems::kOk || version.al < kLeastEmsVersion) return false;
    Registers frame = Ems(EmsFunction::GetPageFrame);
    if (frame.ah != platform::ems::kOk) return false;
    Registers alloc;
    // Total counts paragraphs and a page holds 1,024 of them: 20,000 paragraphs round up to 20
    // pages, which hold 20,480. Allocation is the last step that can fail, so a return of false
    // leaves no pages held and g unchanged for the next medium.
    alloc.bx = std::uint16_t((total + 1023) / 1024);
    alloc = Ems(EmsFunction::AllocatePages, alloc);
    if (alloc.ah != platform::ems::kOk) return false;
    g.EmsFrame = frame.bx;
    g.SwapHandle = alloc.dx;
    g.Method = kMethodEms;
    return true;
}

bool TryXms(SwapGlobalsRec& g, std::uint32_t total) {
    Registers q;
    q.ax = platform::xms::kInstallationCheck;
    platform::cpu::Intr(platform::vectors::kMultiplex, q);
    if (q.al != platform::xms::kInstalled) return false;
    q = Registers{};
    q.ax = platform::xms::kGetDriverAddress;
    platform::cpu::Intr(platform::vectors::kMultiplex, q);
    FarPtr entry{q.bx, q.es};
    Registers alloc;
    // The driver counts in kilobytes of 64 paragraphs: 20,000 paragraphs round up to 313, which
    // hold 20,032.
    alloc.dx = std::uint16_t((total + 63) / 64);
    alloc = CallXms(entry, XmsFunction::AllocateBlock, alloc);
    if (alloc.ax != 1) return false;
    g.XmsEntry = entry;
    g.SwapHandle = alloc.dx;
    g.Method = kMethodXms;
    return true;
}

void DeleteSwapFile(SwapGlobalsRec& g) {
    platform::dos::UnmarkToRemoveIfKilled(SwapFileNameOf(g));
    FarPtr name = mem::FarOf(g.SwapFileName);
    Registers r;
    r.ds = name.Segment;
    r.dx = name.Offset;
    Dos(Function::DeleteFile, r);
}

bool Seek(std::uint16_t handle, std::uint32_t to, std::uint32_t& at) {
    Registers r;
    r.bx = handle;
    r.cx = std::uint16_t(to >> 16);
    r.dx = std::uint16_t(to);
    r = Dos(Function::MoveFilePointer, pd::kSeekFromStart, r);
    at = std::uint32_t(r.dx) << 16 | r.ax;
    return !Failed(r);
}

// The file at its full size before anything is written: a full disk shows now, not halfway.
bool Preallocate(SwapGlobalsRec& g, std::uint32_t total) {
    // One byte written at the last position makes DOS extend the file to its full length: 20,000
    // paragraphs give position 319,999. The byte's value does not matter, as the swap-out
    // overwrites it.
    std::uint32_t last = total * 16 - 1, at = 0;
    if (!Seek(g.SwapHandle, last, at) || at != last) return false;
    FarPtr one = mem::FarOf(g.SwapFileName);
    Registers w;
    w.bx = g.SwapHandle;
    w.cx = 1;
    w.ds = one.Segment;
    w.dx = one.Offset;
    w = Dos(Function::WriteFile, w);
    // DOS reports a full disk as a short count without carry, so both are tested.
    if (Failed(w) || w.ax != 1) return false;
    return Seek(g.SwapHandle, 0, at);
}

bool IsRemote(std::uint16_t handle) {
    Registers r;
    r.bx = handle;
    r = Dos(Function::Ioctl, pd::kIoctlIsRemoteHandle, r);
    return !Failed(r) && (r.dx & pd::kRemoteHandleBit);
}

int TryFile(SwapGlobalsRec& g, int flags, const ShortStr<81>& name, std::uint32_t total) {
    // The zeros after the name end the string and, for CreateUniqueFile, leave room for the file
    // name that DOS appends to the directory. The same buffer later serves to reopen and delete
    // the file.
    std::memset(g.SwapFileName, 0, sizeof g.SwapFileName);
    std::memcpy(g.SwapFileName, name.Chars, name.Len());
    FarPtr at = mem::FarOf(g.SwapFileName);
    Registers r;
    r.cx = (flags & kHiddenSwapFile) ? pd::kAttrHidden : 0;
    r.ds = at.Segment;
    r.dx = at.Offset;
    r = Dos((flags & kDosNamesFile) ? Function::CreateUniqueFile : Function::CreateFile, r);
    if (Failed(r)) return kMethodChain;
    g.SwapHandle = r.ax;
    // The file holds the door's memory, the wall's lines among it: it goes with a killed door.
    platform::dos::MarkToRemoveIfKilled(SwapFileNameOf(g));
    bool skip = (flags & kNoPreallocation) ||
                ((flags & kNoPreallocationOnNetwork) && IsRemote(g.SwapHandle));
    if (!skip && !Preallocate(g, total)) {
        CloseDosHandle(g.SwapHandle);
        DeleteSwapFile(g);
        g.SwapHandle = 0xFFFF;
        return kMethodChain;
    }
    g.Method = kMethodFile;
    return kMethodFile;
}

void ReleaseMedium(SwapGlobalsRec& g) {
    MediumStream s = MediumOf(g, Psp());
    shell::ReleaseMedium(g, s);
    g.SwapHandle = 0xFFFF;
}

// --- the swap-out ---

std::uint16_t SwapOut(SwapGlobalsRec& g, std::uint16_t pspSeg, BlockRec& own) {
    Mcb ownMcb{g.OwnBlock};
    // The resident paragraphs are not saved. With the control block at 1FFFh and a block size of
    // 6000h, saving starts at 1FFFh + 59h = 2058h and covers 6000h - 58h = 5FA8h paragraphs.
    own = BlockRec{g.OwnBlock,        ownMcb.Size(),
                   kOwnRecordOffset,  std::uint16_t(ownMcb.Size() - kResidentParagraphs),
                   g.ExtraBlockCount, {}};
    MediumStream s = MediumOf(g, pspSeg);
    std::uint32_t at = 0;
    if (s.Method == kMethodFile && !Seek(s.Handle, 0, at)) return kSwapWriteFailed;
    BlockRec current = own;
    Mcb cursor{g.FirstExtraBlock};
    // The medium receives the door's block first, then a 16-byte record and the whole block for
    // each further one. The next block is looked up before the current one is written, because its
    // record follows directly. FurtherBlocks counts what is still to come, so two extra blocks
    // give 2, 1 and 0.
    while (true) {
        if (current.FurtherBlocks > 0) {
            while (cursor.Valid() && !SavedBlock(cursor, pspSeg, g)) {
                if (cursor.Signature() == 'Z')
                    cursor = Mcb{0};
                else
                    cursor = Mcb{cursor.Next()};
            }
            // PrepareSwap counted the blocks, so running out of chain here means that one has gone
            // since. The saved length of Size + 1 below includes the control block.
            if (cursor.Segment == 0 || !cursor.Valid()) return kBlockVanished;
            *nextRecord = BlockRec{cursor.Segment,
                                   cursor.Size(),
                                   0,
                                   std::uint16_t(cursor.Size() + 1),
                                   std::uint16_t(current.FurtherBlocks - 1),
                                   {}};
            cursor = cursor.Signature() == 'Z' ? Mcb{0} : Mcb{cursor.Next()};
        }
        std::uint16_t from = std::uint16_t(current.Mcb + current.SaveOffset / 16);
        if (!WriteParagraphs(s, from, current.SavedParagraphs)) return kSwapWriteFailed;
        if (current.FurtherBlocks == 0) break;
        if (!WriteBytes(s, nextRecord, sizeof(BlockRec))) return kSwapWriteFailed;
        current = *nextRecord;
    }
    if (s.Method == kMethodFile) {
        Registers r;
        r.bx = g.SwapHandle;
        // Marked closed before the copy for the stub is made; the stub opens the file again by
        // name.
        g.SwapHandle = 0xFFFF;
        if (Failed(Dos(Function::CloseFile, r))) return kSwapWriteFailed;
    } else if (s.Method == kMethodEms) {
        UnmapEmsFrame(g.SwapHandle);
    }
    return 0;
}

// --- handles and redirection ---

FarPtr HandleTable(std::uint16_t pspSeg) {
    return FarPtr{mem::ReadWord(pspSeg, pd::kPspHandleTablePtr),
                  mem::ReadWord(pspSeg, pd::kPspHandleTablePtr + 2)};
}

void SaveHandleTable(std::uint16_t pspSeg, bool dos333) {
    FarPtr table = HandleTable(pspSeg);
    std::memcpy(mem::At(pspSeg, psp::kHandleTable), mem::At(table), pd::kMaxHandles);
    std::memcpy(mem::At(pspSeg, psp::kHandleCountAndPtr), mem::At(pspSeg, pd::kPspHandleCount), 6);
    mem::WriteWord(pspSeg, pd::kPspHandleCount, pd::kMaxHandles);
    FarPtr own{pd::kPspHandleTable, pspSeg};
    // A table outside the PSP may lie in memory that is given up, so the five standard entries
    // move to the PSP's own table and the pointer follows. Linear addresses are compared because
    // 2000:0018 and 2001:0008 name the same byte.
    if (dos333 &&
        mem::Linear(table.Segment, table.Offset) != mem::Linear(own.Segment, own.Offset)) {
        std::memcpy(mem::At(own), mem::At(table), 5);
        mem::WriteWord(pspSeg, pd::kPspHandleTablePtr, own.Offset);
        mem::WriteWord(pspSeg, pd::kPspHandleTablePtr + 2, own.Segment);
        table = own;
    }
    // FFh marks an entry free. The files behind the entries stay open in DOS, and
    // RestoreHandleTable brings the entries back; until then there is room for the handles that
    // Redirect needs.
    std::memset(mem::At(table.Segment, std::uint16_t(table.Offset + 5)), 0xFF, pd::kMaxHandles - 5);
    for (int h = 0; h < 3; ++h)
        mem::WriteWord(pspSeg, std::uint16_t(psp::kStdDuplicates + 2 * h), 0xFFFF);
}

void RestoreHandleTable(std::uint16_t pspSeg) {
    // The pointer must come back first, because HandleTable reads it to find where the saved
    // entries belong.
    std::memcpy(mem::At(pspSeg, pd::kPspHandleCount), mem::At(pspSeg, psp::kHandleCountAndPtr), 6);
    std::memcpy(mem::At(HandleTable(pspSeg)), mem::At(pspSeg, psp::kHandleTable), pd::kMaxHandles);
}

Registers OpenNamed(Function f, std::uint8_t al, const char* name) {
    FarPtr at = mem::FarOf(name);
    Registers r;
    r.ds = at.Segment;
    r.dx = at.Offset;
    return Dos(f, al, r);
}

// The file a redirection names, opened or created; DOS's error code on failure.
std::uint16_t OpenRedirection(int stream, const char* name, std::uint16_t& handle) {
    Registers r;
    if (stream == 0) {
        r = OpenNamed(Function::OpenFile, pd::kOpenRead, name);
    } else if (name[0] == '>') {
        // Appending opens an existing file and moves to its end; only if the open fails is the
        // file created. The leading ">" is not part of the name.
        r = OpenNamed(Function::OpenFile, pd::kOpenReadWrite, name + 1);
        if (!Failed(r)) {
            Registers end;
            end.bx = r.ax;
            Dos(Function::MoveFilePointer, pd::kSeekFromEnd, end);
        } else {
            r = OpenNamed(Function::CreateFile, 0, name + 1);
        }
    } else {
        r = OpenNamed(Function::CreateFile, 0, name);
    }
    if (Failed(r)) return r.ax;
    handle = r.ax;
    return 0;
}

std::uint16_t Redirect(std::uint16_t pspSeg, char* const names[3]) {
    for (std::uint16_t h = 0; h < 3; ++h) {
        if (names[h] == nullptr) continue;
        std::uint16_t file = 0;
        if (std::uint16_t err = OpenRedirection(h, names[h], file); err != 0) return err;
        Registers dup;
        // The old handle is duplicated before the file takes its place, so that it can be put
        // back. DOS gives out the lowest free handle: with 0 to 4 in use, the first file gets 5
        // and its duplicate 6, and once 5 is closed the next file gets 5 and its duplicate 7.
        dup.bx = h;
        dup = Dos(Function::DuplicateHandle, dup);
        if (Failed(dup)) {
            CloseDosHandle(file);
            return dup.ax;
        }
        mem::WriteWord(pspSeg, std::uint16_t(psp::kStdDuplicates + 2 * h), dup.ax);
        Registers force;
        force.bx = file;
        force.cx = h;
        Dos(Function::ForceDuplicateHandle, force);
        CloseDosHandle(file);
    }
    return 0;
}

// --- the child's command ---

void PrepareExec(std::uint16_t pspSeg, const char* progPath, const char* cmdTail) {
    // Longer tails and paths are cut: DOS hands a child at most 126 characters.
    std::size_t tailLength = std::min<std::size_t>(std::strlen(cmdTail), kMaxTail);
    // The tail is a length byte, the text and a carriage return: "/c x" is stored as 4, the four
    // characters and 0Dh.
    mem::WriteByte(pspSeg, psp::kCommandTail, std::uint8_t(tailLength));
    std::memcpy(mem::At(pspSeg, psp::kCommandTail + 1), cmdTail, tailLength);
    mem::WriteByte(pspSeg, std::uint16_t(psp::kCommandTail + 1 + tailLength), '\r');
    std::size_t pathLength = std::min<std::size_t>(std::strlen(progPath), kMaxPath - 1);
    std::memcpy(mem::At(pspSeg, psp::kProgramPath), progPath, pathLength);
    mem::WriteByte(pspSeg, std::uint16_t(psp::kProgramPath + pathLength), 0);
    std::uint16_t block = psp::kExecBlock;
    // Segment 0 tells DOS to give the child a copy of the parent's environment. PlaceEnvironment
    // puts another segment here when the child gets its own, so it must run after this.
    mem::WriteWord(pspSeg, block, 0);
    mem::WriteWord(pspSeg, block + 2, psp::kCommandTail);
    mem::WriteWord(pspSeg, block + 4, pspSeg);
    mem::WriteWord(pspSeg, block + 6, psp::kFcb1);
    mem::WriteWord(pspSeg, block + 8, pspSeg);
    mem::WriteWord(pspSeg, block + 10, psp::kFcb2);
    mem::WriteWord(pspSeg, block + 12, pspSeg);
    Registers parse;
    parse.ds = pspSeg;
    parse.si = psp::kCommandTail + 1;
    parse.es = pspSeg;
    parse.di = psp::kFcb1;
    parse = Dos(Function::ParseFileName, pd::kSkipLeadingSeparator, parse);
    parse.di = psp::kFcb2;
    Dos(Function::ParseFileName, pd::kSkipLeadingSeparator, parse);
}

// Exchanges the two sets, so that a second call undoes the first; startVectors holds the program's
// handlers in between.
void ExchangeVectors() {
    for (std::size_t i = 0; i < sizeof kRunTimeVectors; ++i) {
        FarPtr now = platform::cpu::GetVector(kRunTimeVectors[i]);
        platform::cpu::SetVector(kRunTimeVectors[i], startVectors[i]);
        startVectors[i] = now;
    }
}

bool DosAtLeast333() {
    Registers r = Dos(Function::GetVersion);
    return r.al > 3 || (r.al == 3 && r.ah >= 33);
}

bool DosAtLeast3() {
    return Dos(Function::GetVersion).al >= 3;
}

// Under DOS 2: GANTRY.SWP, then SWQ, SWR, ... while the name is taken; a letter at Z stays
// and the next one to the left is raised.
void UniqueSwapName(ShortStr<81>& name, std::size_t dirLength) {
    std::size_t at = name.Len();
    while (IsPlainFile(name.View()) && at > dirLength) {
        while (at > dirLength && (name[at - 1] == 'Z' || name[at - 1] == '.')) --at;
        if (at == dirLength) break;
        // When SWZ is taken, W is raised and SXZ follows; the letters to the right are not set
        // back, so the loop ends after a bounded number of steps.
        ++name[at - 1];
    }
}

// The run's mode: -1 chain mode, 0 no swap (the child fits beside the door, or no medium is
// allowed), else the method's bits, with the swap file's directory (and under DOS 2 its
// name) in SwapName when a file is allowed.
int RunFlags(std::uint16_t method, std::uint16_t needed, ShortStr<81>& swapName) {
    if (method == 0) return -1;
    Registers largest;
    // DOS refuses a request for FFFFh paragraphs and returns the size of the largest free block in
    // BX. Needed is in paragraphs too: 5000h runs beside the door when 6000h are free, while FFFFh
    // is never below the free size.
    largest.bx = 0xFFFF;
    largest = Dos(Function::AllocateMemory, largest);
    if (needed < largest.bx) return 0;
    int flags = method;
    if (flags & kAllowFile) {
        if (!FindSwapDir(swapName)) {
            flags &= ~kAllowFile;
        } else if (DosAtLeast3()) {
            flags |= kDosNamesFile;
        } else {
            std::size_t dirLength = swapName.Len();
            swapName += "GANTRY.SWP";
            UniqueSwapName(swapName, dirLength);
            // Old DOS makes no private names: a hidden file at least keeps out of directory
            // listings, and the machine's DOS makes it its owner's alone.
            flags |= kHiddenSwapFile;
        }
    }
    return (flags & kMediumBits) ? flags : 0;
}

// The child sees only the five standard handles: entries 5 to 10 are kept in the resident
// area and marked free.
void HideHandles5To10(std::uint16_t pspSeg) {
    FarPtr table = HandleTable(pspSeg);
    // The duplicates that Redirect made may be here, and the child must not inherit them. The stub
    // copies these entries back before it restores the standard handles.
    std::memcpy(mem::At(pspSeg, psp::kHandles5To10),
                mem::At(table.Segment, std::uint16_t(table.Offset + 5)), 6);
    std::memset(mem::At(table.Segment, std::uint16_t(table.Offset + 5)), 0xFF, 6);
}

// Where the child's environment goes and how far the stub cuts the door's block: an
// inherited one stays where it is; the door's own goes to DOS in place when nothing is
// swapped, else behind the resident part, which grows by it.
void PlaceEnvironment(std::uint16_t pspSeg, bool swapped, std::uint16_t envSize,
                      std::uint8_t* envBlock) {
    auto* params = InPsp<StubParamsRec>(pspSeg, psp::kStubStack);
    *params = StubParamsRec{};
    if (envBlock == nullptr) {
        if (swapped) params->CutParagraphs = kResidentParagraphs;
    } else if (!swapped) {
        mem::WriteWord(pspSeg, psp::kExecBlock, mem::FarOf(envBlock).Segment);
    } else {
        params->EnvSource = mem::FarOf(envBlock);
        // Rounded up to an even count: 301 bytes become 302, which take 13h paragraphs, so the
        // stub keeps 58h + 13h = 6Bh paragraphs and the environment starts at PSP + 58h.
        params->EnvBytes = std::uint16_t((envSize + 1) & ~1);
        mem::WriteWord(pspSeg, psp::kExecBlock, std::uint16_t(pspSeg + kResidentParagraphs));
        params->CutParagraphs = std::uint16_t(kResidentParagraphs + (params->EnvBytes + 15) / 16);
    }
}

// Into the stub, with the divide-error vector on its bare interrupt return for the run and
// put back after it.
void EnterStubWithItsVectors(std::uint16_t pspSeg) {
    // The door has no stack in the arena; the slot names its data, where the run resumes.
    FarPtr doorData = mem::FarOf(residentCopy);
    mem::WriteWord(pspSeg, psp::kDoorStack, doorData.Segment);
    mem::WriteWord(pspSeg, psp::kDoorStack + 2, doorData.Offset);
    bool wasEnabled = platform::cpu::DisableInterrupts();
    FarPtr divide = platform::cpu::GetVector(0);
    // Kept in the PSP because the door's memory may be gone during the run, and read back before
    // RunSwapped restores the resident area over it.
    std::memcpy(mem::At(pspSeg, psp::kDivideVector), &divide, sizeof divide);
    platform::cpu::SetVector(0, FarPtr{psp::kBareIret, pspSeg});
    mem::WriteWord(pspSeg, psp::kStubStackPointer, psp::kStubStackTop - 4);
    platform::cpu::RestoreInterrupts(wasEnabled);
    EnterStub(pspSeg);
    std::memcpy(&divide, mem::At(pspSeg, psp::kDivideVector), sizeof divide);
    platform::cpu::SetVector(0, divide);
}

// Owns the heap memory of one SwapExec call, so that its early returns release it too.
// envAllocation is the address to free, not the aligned block inside it.
struct RunResources {
    char* names[3] = {nullptr, nullptr, nullptr};
    void* envAllocation = nullptr;
    std::uint16_t envAllocationSize = 0;
    ~RunResources() {
        for (char*& n : names) FreeRedirectionName(n);
        comm::FreeAndNil(envAllocation, envAllocationSize);
    }
};

// Every non-nil entry with its zero byte, one more zero at the end, on a paragraph boundary
// (DOS takes an environment by segment).
bool BuildEnvironment(RunResources& res, std::uint8_t*& block, std::uint16_t& size) {
    std::string text;
    for (std::uint16_t i = 0; i < EnvCount; ++i) {
        if (EnvTable[i] == nullptr) continue;
        text += EnvTable[i]->View();
        text += '\0';
    }
    text += '\0';
    if (text.size() > 0x7FF0) return false;
    res.envAllocationSize = std::uint16_t(text.size() + 15);
    if (!comm::AllocChecked(res.envAllocation, res.envAllocationSize)) return false;
    // Rounds up to a paragraph: an allocation at 12345h gives a block at 12350h, using 11 of the
    // 15 spare bytes.
    std::uintptr_t linear =
        std::uintptr_t(static_cast<std::uint8_t*>(res.envAllocation) - mem::Ram);
    block = mem::Ram + (linear + 15) / 16 * 16;
    std::memcpy(block, text.data(), text.size());
    size = std::uint16_t(text.size());
    return true;
}

}  // namespace

int PrepareSwap(int Flags, ShortStr<81>& SwapFileName) {
    SwapGlobalsRec& g = *SwapGlobals;
    std::uint16_t pspSeg = Psp();
    g = SwapGlobalsRec{};
    g.SwapHandle = 0xFFFF;
    NoteBlocks(g, pspSeg, Flags & kChildInheritsEnv);
    if (!StubBeyondResidentPart(pspSeg)) {
        g.Method = kMethodRefused;
        return kMethodRefused;
    }
    // Counted in paragraphs. The door's block adds only what lies past the resident part; each
    // further block adds its size and 2, one for its control block and one for its separator
    // record.
    std::uint32_t total = Mcb{g.OwnBlock}.Size() - kResidentParagraphs;
    for (Mcb m{FirstMcb(g.OwnBlock)}; m.Valid(); m = Mcb{m.Next()}) {
        if (SavedBlock(m, pspSeg, g)) {
            if (g.ExtraBlockCount++ == 0) g.FirstExtraBlock = m.Segment;
            total += m.Size() + 2;
        }
        // Tested after the block is counted, because the last one, marked Z, can belong to the
        // door too.
        if (m.Signature() != 'M') break;
    }
    bool xmsFirst = Flags & kXmsFirst;
    for (int pass = 0; pass < 2; ++pass) {
        bool ems = (pass == 0) != xmsFirst;
        if (ems && (Flags & kAllowEms) && TryEms(g, total)) return kMethodEms;
        if (!ems && (Flags & kAllowXms) && TryXms(g, total)) return kMethodXms;
    }
    if ((Flags & kAllowFile) && TryFile(g, Flags, SwapFileName, total) == kMethodFile)
        return kMethodFile;
    g.Method = kMethodChain;
    return kMethodChain;
}

std::uint16_t RunSwapped(int Flags, const char* ProgPath, const char* CmdTail,
                         std::uint16_t EnvSize, std::uint8_t* EnvBlock, char* InName, char* OutName,
                         char* ErrName) {
    SwapGlobalsRec& g = *SwapGlobals;
    std::uint16_t pspSeg = Psp();
    bool dos333 = DosAtLeast333();
    if (!StubBeyondResidentPart(pspSeg)) return kStubInResidentPart;
    if (Flags > 0 && g.Method != kMethodEms && g.Method != kMethodXms && g.Method != kMethodFile)
        return kNoMediumPrepared;
    // Taken before InstallStub writes over the area, and put back on the redirection failure path
    // and after the run.
    std::memcpy(residentCopy, mem::At(pspSeg, psp::kAreaStart), kResidentAreaBytes);

    BlockRec own{};
    if (Flags == 0) {
        g.Method = kMethodNone;
    } else if (Flags < 0) {
        g.Method = kMethodChain;
        NoteBlocks(g, pspSeg, EnvBlock == nullptr);
        // SwapExec does not call PrepareSwap for a chain run, so the start of the block walk is
        // set here.
        g.FirstExtraBlock = FirstMcb(g.OwnBlock);
    } else if (std::uint16_t failed = SwapOut(g, pspSeg, own); failed != 0) {
        ReleaseMedium(g);
        return failed;
    }

    InstallStub(pspSeg, g.Method);
    *InPsp<BlockRec>(pspSeg, psp::kCurrentRecord) = own;
    *InPsp<SwapGlobalsRec>(pspSeg, psp::kSwapGlobals) = g;

    SaveHandleTable(pspSeg, dos333);
    char* const names[3] = {InName, OutName, ErrName};
    if (std::uint16_t err = Redirect(pspSeg, names); err != 0) {
        // Undone in this order because the saved handles are read from the resident area, which
        // the copy then overwrites.
        PutBackStandardHandles(pspSeg);
        RestoreHandleTable(pspSeg);
        std::memcpy(mem::At(pspSeg, psp::kAreaStart), residentCopy, kResidentAreaBytes);
        ReleaseMedium(g);
        return std::uint16_t(kRedirectionError | (err & 0xFF));
    }
    HideHandles5To10(pspSeg);
    PrepareExec(pspSeg, ProgPath, CmdTail);
    PlaceEnvironment(pspSeg, Flags != 0, EnvSize, EnvBlock);
    EnterStubWithItsVectors(pspSeg);

    // The return path.
    std::uint16_t execAx = mem::ReadWord(pspSeg, psp::kExecAx);
    std::uint16_t execFlags = mem::ReadWord(pspSeg, psp::kExecFlags);
    RestoreHandleTable(pspSeg);
    std::memcpy(mem::At(pspSeg, psp::kAreaStart), residentCopy, kResidentAreaBytes);
    // The low byte takes DOS's error code: 8 gives 0308h.
    if (execFlags & platform::cpu::kCarryFlag) return std::uint16_t(kExecRefused | (execAx & 0xFF));
    return Dos(Function::GetReturnCode).ax;
}

std::uint16_t SwapExec(ShortStr<255> ProgName, ShortStr<255> CmdLine, std::uint16_t Method,
                       std::uint16_t Needed, bool UseEnvTable) {
    FindShell();
    ShortStr<255> path = ProgName;
    int kind = ResolveProgram(path);
    if (kind <= 0) return std::uint16_t(kProgramNotFound | -kind);
    if (kind == kBatchFile || kind == kShellItself) {
        if (ShellPath.Empty()) return kNoCommandProcessorCode;
        ShortStr<255> tail = ShellArgs;
        if (kind == kBatchFile) {
            tail += "/c ";
            tail += path.View();
            tail += ' ';
        }
        tail += CmdLine.View();
        CmdLine = tail;
        path = ShellPath;
    }
    RunResources res;
    std::size_t less = CmdLine.Find('<'), more = CmdLine.Find('>');
    if (less != std::string_view::npos || more != std::string_view::npos) {
        // npos is the largest value, so min picks the sign that is present, or the first of two; 1
        // is added because Start counts from 1.
        if (!ParseRedirection(CmdLine, std::min(less, more) + 1, res.names[0], res.names[1],
                              res.names[2]))
            return kRedirectionError;
    }
    std::uint8_t* envBlock = nullptr;
    std::uint16_t envSize = 0;
    if (UseEnvTable && EnvTable != nullptr && !BuildEnvironment(res, envBlock, envSize))
        return kNoEnvMemory;

    ShortStr<81> swapName;
    int flags = RunFlags(Method, Needed, swapName);
    if (flags > 0) {
        // With no block of its own the child inherits the door's environment, which must then stay
        // in memory.
        if (envBlock == nullptr) flags |= kChildInheritsEnv;
        int method = PrepareSwap(flags, swapName);
        // -1 gives 0101h (kNoMedium) and -2 gives 0102h (kStubInResidentPart).
        if (method < 0) return std::uint16_t(0x0100 - method);
    }
    std::string program(path.View()), tail(CmdLine.View());
    ExchangeVectors();
    std::uint16_t result = RunSwapped(flags, program.c_str(), tail.c_str(), envSize, envBlock,
                                      res.names[0], res.names[1], res.names[2]);
    ExchangeVectors();
    return result;
}

void SwapExecReset() {
    // This must run before the vectors are hooked, since the values read now are the ones in force
    // while a child runs.
    for (std::size_t i = 0; i < sizeof kRunTimeVectors; ++i)
        startVectors[i] = platform::cpu::GetVector(kRunTimeVectors[i]);
    SwapGlobals = static_cast<SwapGlobalsRec*>(pd::StaticData(sizeof(SwapGlobalsRec)));
    residentCopy = static_cast<std::uint8_t*>(pd::StaticData(kResidentAreaBytes));
    nextRecord = static_cast<BlockRec*>(pd::StaticData(sizeof(BlockRec)));
    ResidentStubReset();
    StubCode();
}

}  // namespace shell
