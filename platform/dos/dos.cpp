/*
 * Serves INT 21h for a DOS program. Int21 picks a handler from a table by the number in AH; the
 * handler turns registers into arguments, calls the service that does the work and puts its
 * results back into registers or the program's memory. Services that can fail hand their code to
 * Report, which turns it into the carry flag and AX, so a handler stores its own results after
 * that step. The transfer area's address and the version last from call to call, and Boot sets
 * both afresh.
 */
#include "platform/dos/dos.h"

#include <array>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/dos/directories.h"
#include "platform/dos/process.h"

namespace platform::dos {

namespace {

using cpu::Registers;

// Where find-first puts its result. A program moves it with 1Ah and reads it back with 2Fh; Boot
// sets the default.
memory::FarPtr dta;
std::uint8_t versionMajor = 5, versionMinor = 0;

// What DOS does with a call's outcome: carry clear on success; else carry set and the error
// in AX.
std::uint16_t Report(Registers& r, std::uint16_t code) {
    if (code == kNoError) {
        r.flags &= std::uint16_t(~cpu::kCarryFlag);
    } else {
        // AX changes on failure alone. On success it keeps what the program passed, so a call that
        // returns a handle or a count must store it in AX after Report, not before.
        r.flags |= cpu::kCarryFlag;
        r.ax = code;
    }
    return code;
}

std::string NameAtDsDx(const Registers& r) {
    return ReadAsciiz(r.ds, r.dx);
}

// --- drives, vectors, clock, version ---

void SelectDiskCall(Registers& r) {
    r.al = std::uint8_t(SelectDrive(r.dl));
}

void CurrentDiskCall(Registers& r) {
    r.al = std::uint8_t(CurrentDrive());
}

void SetVectorCall(Registers& r) {
    // A FarPtr lists the offset first, then the segment: DS:DX becomes {DX, DS}.
    cpu::SetVector(r.al, memory::FarPtr{r.dx, r.ds});
}

void GetVectorCall(Registers& r) {
    memory::FarPtr v = cpu::GetVector(r.al);
    r.es = v.Segment;
    r.bx = v.Offset;
}

// The clock is read at a safe point, as a program that reads the time is one.
clock::DateTime ReadClock() {
    // The time is taken last, so it is not older than whatever the safe point let happen.
    events::SafePoint();
    events::NoteClockRead();
    return clock::Now();
}

void GetDateCall(Registers& r) {
    clock::DateTime t = ReadClock();
    r.cx = std::uint16_t(t.Year);
    r.dh = std::uint8_t(t.Month);
    r.dl = std::uint8_t(t.Day);
    r.al = std::uint8_t(t.DayOfWeek);
}

void GetTimeCall(Registers& r) {
    clock::DateTime t = ReadClock();
    r.ch = std::uint8_t(t.Hour);
    r.cl = std::uint8_t(t.Minute);
    r.dh = std::uint8_t(t.Second);
    r.dl = std::uint8_t(t.Hundredths);
}

void GetVersionCall(Registers& r) {
    // The major number goes in the low byte: version 5.0 gives AX = 0005h.
    r.al = versionMajor;
    r.ah = versionMinor;
    r.bx = 0;
    r.cx = 0;
}

// --- directories and names ---

void ChangeDirectoryCall(Registers& r) {
    Report(r, ChangeDirectory(NameAtDsDx(r)));
}

void GetCurrentDirectoryCall(Registers& r) {
    std::string dir;
    // Here DL counts from 1, with 0 for the current drive, while 0Eh counts from 0: DL = 3 is C:,
    // drive number 2.
    int drive = r.dl == 0 ? CurrentDrive() : r.dl - 1;
    if (Report(r, CurrentDirectory(drive, dir) ? kNoError : kInvalidDrive) != kNoError) return;
    // The program's buffer has 64 bytes, so at most 63 characters go in and the closing zero still
    // fits.
    dir = dir.substr(0, kMaxCurrentDirectory);
    std::memcpy(memory::At(r.ds, r.si), dir.c_str(), dir.size() + 1);
}

void DeleteFileCall(Registers& r) {
    Report(r, Delete(NameAtDsDx(r)));
}

void FileAttributesCall(Registers& r) {
    // Only reading attributes is served; a request to set them is refused with access denied, and
    // the file is not looked at.
    if (r.al != kGetAttributes) {
        Report(r, kAccessDenied);
        return;
    }
    std::uint16_t attributes = 0;
    if (Report(r, GetAttributes(NameAtDsDx(r), attributes)) == kNoError) r.cx = attributes;
}

void SetTransferAreaCall(Registers& r) {
    dta = memory::FarPtr{r.dx, r.ds};
}

void GetTransferAreaCall(Registers& r) {
    r.es = dta.Segment;
    r.bx = dta.Offset;
}

void FindFirstCall(Registers& r) {
    FindResult found;
    if (Report(r, FindFirst(NameAtDsDx(r), std::uint8_t(r.cx), found)) != kNoError) return;
    std::uint8_t* area = memory::At(dta);
    area[kDtaAttributes] = found.Attributes;
    std::uint32_t size = found.Size;
    // Copied as bytes because the field lies at 1Ah, which need not be aligned for a 32-bit store
    // in host memory.
    std::memcpy(area + kDtaSize, &size, 4);
    // An 8.3 name has at most 12 characters; with its zero it fills the 13-byte field exactly.
    std::string name = found.Name.substr(0, 12);
    std::memcpy(area + kDtaName, name.c_str(), name.size() + 1);
}

// --- files by handle ---

void CreateFileCall(Registers& r) {
    std::uint16_t h = 0;
    if (Report(r, Create(NameAtDsDx(r), std::uint8_t(r.cx), h)) == kNoError) r.ax = h;
}

void OpenFileCall(Registers& r) {
    std::uint16_t h = 0;
    if (Report(r, Open(NameAtDsDx(r), r.al, h)) == kNoError) r.ax = h;
}

void CloseFileCall(Registers& r) {
    Report(r, Close(r.bx));
}

void ReadFileCall(Registers& r) {
    std::uint16_t got = 0;
    // Fewer bytes than CX asked for is still success: at the end of the file carry is clear and AX
    // is 0.
    if (Report(r, Read(r.bx, memory::At(r.ds, r.dx), r.cx, got)) == kNoError) r.ax = got;
}

void WriteFileCall(Registers& r) {
    std::uint16_t written = 0;
    // A full disk also comes back as success with AX below CX, so the program must compare the
    // two. CX = 0 cuts the file off at its current position.
    if (Report(r, Write(r.bx, memory::At(r.ds, r.dx), r.cx, written)) == kNoError) r.ax = written;
}

void MoveFilePointerCall(Registers& r) {
    std::uint32_t pos = 0;
    // CX:DX is one signed number, joined unsigned so that the shift is well defined: FFFFh:FFF0h
    // is -16, a move backwards.
    std::int32_t offset = std::int32_t((std::uint32_t(r.cx) << 16) | r.dx);
    if (Report(r, Seek(r.bx, offset, r.al, pos)) != kNoError) return;
    // The new position returns in DX:AX: 12345h gives DX = 0001h and AX = 2345h.
    r.dx = std::uint16_t(pos >> 16);
    r.ax = std::uint16_t(pos);
}

void IoctlCall(Registers& r) {
    if (r.al == kIoctlSetSharingRetry) {
        // The values hold for later opens and creates by handle; a count of 0 makes the first
        // sharing violation final.
        SetSharingRetry(r.dx, r.cx);
        Report(r, kNoError);
        return;
    }
    if (r.al != kIoctlIsRemoteHandle) {
        Report(r, kInvalidFunction);
        return;
    }
    // The handle is checked first because IsRemoteHandle answers false for a closed handle too,
    // which would then pass for a local file.
    if (Report(r, FileOf(r.bx) == nullptr ? kInvalidHandle : kNoError) == kNoError)
        r.dx = IsRemoteHandle(r.bx) ? kRemoteHandleBit : 0;
}

void DuplicateHandleCall(Registers& r) {
    std::uint16_t h = 0;
    if (Report(r, Duplicate(r.bx, h)) == kNoError) r.ax = h;
}

void ForceDuplicateHandleCall(Registers& r) {
    Report(r, ForceDuplicate(r.bx, r.cx));
}

void CreateUniqueFileCall(Registers& r) {
    std::string dir = NameAtDsDx(r);
    std::uint16_t h = 0;
    if (Report(r, CreateUnique(dir, std::uint8_t(r.cx), h)) != kNoError) return;
    // The full path goes back over the string the program passed, so its buffer needs room for 8
    // more characters and the zero.
    std::memcpy(memory::At(r.ds, r.dx), dir.c_str(), dir.size() + 1);
    r.ax = h;
}

// --- memory blocks ---

void AllocateMemoryCall(Registers& r) {
    std::uint16_t segment = 0, largest = 0;
    // On failure AX holds the error and BX the largest size reported, so a program can ask again
    // for what there is.
    if (Report(r, AllocateBlock(r.bx, segment, largest)) == kNoError)
        r.ax = segment;
    else
        r.bx = largest;
}

void FreeMemoryCall(Registers& r) {
    Report(r, FreeBlock(r.es));
}

void ResizeMemoryCall(Registers& r) {
    std::uint16_t largest = 0;
    // BX is replaced on failure alone; after a success it still holds the size asked for.
    if (Report(r, ResizeBlock(r.es, r.bx, largest)) != kNoError) r.bx = largest;
}

// --- programs ---

void ParseFileNameCall(Registers& r) {
    ParseFileName(r);
}

void KeepProcessCall(Registers& r) {
    // DX is the number of paragraphs that stay allocated after the program ends.
    EndProgram(r.al, kStayedResident, r.dx);
}

void ExecCall(Registers& r) {
    if (r.al != kLoadAndExecute) {
        Report(r, kInvalidFunction);
        return;
    }
    // Reads a far pointer from the parameter block at ES:BX, offset word first. The 16-bit casts
    // make an address past FFFFh wrap within the segment, as it does on the processor.
    auto farAt = [&](std::uint16_t offset) {
        return memory::FarPtr{memory::ReadWord(r.es, std::uint16_t(r.bx + offset)),
                              memory::ReadWord(r.es, std::uint16_t(r.bx + offset + 2))};
    };
    // The block holds the environment segment at 0, the command tail's address at 2 and those of
    // the two file control blocks at 6 and 10.
    ExecBlock block{memory::ReadWord(r.es, r.bx), farAt(2), farAt(6), farAt(10)};
    Report(r, Exec(ReadAsciiz(r.ds, r.dx, kMaxExecPath), block));
}

void TerminateCall(Registers& r) {
    EndProgram(r.al, kEndedNormally, 0);
}

void GetReturnCodeCall(Registers& r) {
    // Reporting success leaves AX alone, so the return code survives the next line.
    r.ax = ReturnCode();
    Report(r, kNoError);
}

void SetPspCall(Registers& r) {
    SetCurrentPsp(r.bx);
}

void GetPspCall(Registers& r) {
    r.bx = CurrentPsp();
}

void ListOfListsCall(Registers& r) {
    r.es = kListOfListsSegment;
    r.bx = kListOfListsOffset;
}

using Service = void (*)(Registers&);

struct ServiceEntry {
    Function Number;
    Service Call;
};

// The order of rows is free, but a number must appear once: a later row would replace an earlier
// one. GetPsp and GetPspAddress share a handler.
constexpr ServiceEntry kServices[] = {
    {Function::SelectDisk, SelectDiskCall},
    {Function::CurrentDisk, CurrentDiskCall},
    {Function::SetTransferArea, SetTransferAreaCall},
    {Function::SetVector, SetVectorCall},
    {Function::ParseFileName, ParseFileNameCall},
    {Function::GetDate, GetDateCall},
    {Function::GetTime, GetTimeCall},
    {Function::GetTransferArea, GetTransferAreaCall},
    {Function::GetVersion, GetVersionCall},
    {Function::KeepProcess, KeepProcessCall},
    {Function::GetVector, GetVectorCall},
    {Function::ChangeDirectory, ChangeDirectoryCall},
    {Function::CreateFile, CreateFileCall},
    {Function::OpenFile, OpenFileCall},
    {Function::CloseFile, CloseFileCall},
    {Function::ReadFile, ReadFileCall},
    {Function::WriteFile, WriteFileCall},
    {Function::DeleteFile, DeleteFileCall},
    {Function::MoveFilePointer, MoveFilePointerCall},
    {Function::FileAttributes, FileAttributesCall},
    {Function::Ioctl, IoctlCall},
    {Function::DuplicateHandle, DuplicateHandleCall},
    {Function::ForceDuplicateHandle, ForceDuplicateHandleCall},
    {Function::GetCurrentDirectory, GetCurrentDirectoryCall},
    {Function::AllocateMemory, AllocateMemoryCall},
    {Function::FreeMemory, FreeMemoryCall},
    {Function::ResizeMemory, ResizeMemoryCall},
    {Function::Exec, ExecCall},
    {Function::Terminate, TerminateCall},
    {Function::GetReturnCode, GetReturnCodeCall},
    {Function::FindFirst, FindFirstCall},
    {Function::SetPsp, SetPspCall},
    {Function::GetPsp, GetPspCall},
    {Function::ListOfLists, ListOfListsCall},
    {Function::CreateUniqueFile, CreateUniqueFileCall},
    {Function::GetPspAddress, GetPspCall},
};

// The services by AH; nullptr for a function this DOS does not offer.
constexpr std::array<Service, 256> kServiceOf = [] {
    // Starts with all entries null, which is how Int21 knows a function that has no row.
    std::array<Service, 256> byNumber{};
    for (const ServiceEntry& e : kServices) byNumber[std::uint8_t(e.Number)] = e.Call;
    return byNumber;
}();

}  // namespace

void Int21(cpu::Registers& r) {
    // The table has 256 entries, so no value of AH can fall outside it.
    if (Service call = kServiceOf[r.ah]) {
        call(r);
    } else {
        Report(r, kInvalidFunction);
    }
}

void SetVersion(std::uint8_t major, std::uint8_t minor) {
    versionMajor = major;
    versionMinor = minor;
}

void Boot(const BootImage& image) {
    SetVersion(5, 0);
    ResetProcesses();
    ResetFileTable();
    SetSharingRetry(kDefaultSharingRetries, kDefaultSharingRetryDelay);
    ResetDirectories();
    BootProgram(image);
    // Must follow BootProgram, which sets up the PSP this points into. The default area shares its
    // bytes with the command tail at 80h: a find-first before any 1Ah writes the name at PSP:9Eh,
    // over the tail's text.
    dta = memory::FarPtr{kPspCommandTail, PspSegment()};
}

}  // namespace platform::dos
