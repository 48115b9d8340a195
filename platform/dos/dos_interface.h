// What a DOS program knows of DOS by number: the error codes, the open mode and attribute
// bits, and the fields of the program segment prefix (PSP).
#pragma once

#include <cstdint>

namespace platform::dos {

// DOS error codes used here.
enum DosError : std::uint16_t {
    kNoError = 0,
    kInvalidFunction = 1,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kInsufficientMemory = 8,
    kInvalidBlock = 9,
    kInvalidAccessCode = 12,
    kInvalidDrive = 15,
    kSharingViolation = 32,
    kFileExists = 80,
};

// Open mode byte: bits 0-2 access (0 read, 1 write, 2 both), bits 4-6 sharing
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kShareMask = 0x70;

// File attributes.
constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                       kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;

// Handles 0..4 are the standard devices; the program's handle table lives in its PSP.
constexpr std::uint16_t kMaxHandles = 20;

// PSP fields.
constexpr std::uint16_t kPspHandleTable = 0x18;     // 20 bytes: file table entries, FFh free
constexpr std::uint16_t kPspEnvironment = 0x2C;     // word: environment segment
constexpr std::uint16_t kPspHandleCount = 0x32;     // word
constexpr std::uint16_t kPspHandleTablePtr = 0x34;  // far pointer to the handle table
constexpr std::uint16_t kPspCommandTail = 0x80;     // length byte, text, CR

}  // namespace platform::dos
