// What a DOS program knows of DOS by number: the INT 21h functions, the error codes, the open
// mode and attribute bits, and the fields of the program segment prefix (PSP).
#pragma once

#include <cstdint>

namespace platform::dos {

// The INT 21h functions this DOS offers, by the number a program puts in AH.
enum class Function : std::uint8_t {
    SelectDisk = 0x0E,
    CurrentDisk = 0x19,
    SetTransferArea = 0x1A,
    SetVector = 0x25,
    ParseFileName = 0x29,
    GetDate = 0x2A,
    GetTime = 0x2C,
    GetTransferArea = 0x2F,
    GetVersion = 0x30,
    KeepProcess = 0x31,
    GetVector = 0x35,
    ChangeDirectory = 0x3B,
    CreateFile = 0x3C,
    OpenFile = 0x3D,
    CloseFile = 0x3E,
    ReadFile = 0x3F,
    WriteFile = 0x40,
    DeleteFile = 0x41,
    MoveFilePointer = 0x42,
    FileAttributes = 0x43,
    Ioctl = 0x44,
    DuplicateHandle = 0x45,
    ForceDuplicateHandle = 0x46,
    GetCurrentDirectory = 0x47,
    AllocateMemory = 0x48,
    FreeMemory = 0x49,
    ResizeMemory = 0x4A,
    Exec = 0x4B,
    Terminate = 0x4C,
    GetReturnCode = 0x4D,
    FindFirst = 0x4E,
    SetPsp = 0x50,
    GetPsp = 0x51,
    ListOfLists = 0x52,
    CreateUniqueFile = 0x5A,
    GetPspAddress = 0x62,
};

// AL of the functions that take one.
constexpr std::uint8_t kSeekFromStart = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2;  // 42h
constexpr std::uint8_t kGetAttributes = 0x00;                                       // 43h
constexpr std::uint8_t kIoctlIsRemoteHandle = 0x0A;                                 // 44h
constexpr std::uint8_t kIoctlSetSharingRetry = 0x0B;                                // 44h
constexpr std::uint8_t kLoadAndExecute = 0x00;                                      // 4Bh
constexpr std::uint8_t kSkipLeadingSeparator = 0x01;                                // 29h
// DX bit of 440Ah: the handle's file lies on a network drive.
constexpr std::uint16_t kRemoteHandleBit = 0x8000;

// DOS error codes used here.
enum DosError : std::uint16_t {
    kNoError = 0,
    kInvalidFunction = 1,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kMemoryBlocksDestroyed = 7,
    kInsufficientMemory = 8,
    kInvalidBlock = 9,
    kBadFormat = 11,
    kInvalidAccessCode = 12,
    kInvalidDrive = 15,
    kSharingViolation = 32,
    kFileExists = 80,
};

// Open mode byte: bits 0-2 access (0 read, 1 write, 2 both), bits 4-6 sharing
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kOpenRead = 0x00, kOpenWrite = 0x01, kOpenReadWrite = 0x02;
constexpr std::uint8_t kShareMask = 0x70;

// File attributes.
constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                       kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;

// Handles 0..4 are the standard devices; the program's handle table lives in its PSP.
constexpr std::uint16_t kMaxHandles = 20;

// What find-first puts into the disk transfer area.
constexpr std::uint16_t kDtaAttributes = 0x15;  // byte
constexpr std::uint16_t kDtaSize = 0x1A;        // dword
constexpr std::uint16_t kDtaName = 0x1E;        // 13 bytes: the name, zero-terminated

// PSP fields.
constexpr std::uint16_t kPspExit = 0x00;            // INT 20h (CD 20)
constexpr std::uint16_t kPspTopOfMemory = 0x02;     // word: the segment past the program's memory
constexpr std::uint16_t kPspParent = 0x16;          // word: the parent's PSP
constexpr std::uint16_t kPspHandleTable = 0x18;     // 20 bytes: file table entries, FFh free
constexpr std::uint16_t kPspEnvironment = 0x2C;     // word: environment segment
constexpr std::uint16_t kPspHandleCount = 0x32;     // word
constexpr std::uint16_t kPspHandleTablePtr = 0x34;  // far pointer to the handle table
constexpr std::uint16_t kPspFcb1 = 0x5C;            // 16 bytes: the first file control block
constexpr std::uint16_t kPspFcb2 = 0x6C;            // 16 bytes: the second
constexpr std::uint16_t kPspCommandTail = 0x80;     // length byte, text, CR

}  // namespace platform::dos
