// Files by handle: open with a sharing mode, create, create-unique, read, write, seek, and
// the test for a file on a network drive. Each returns kNoError or a DOS error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle);
std::uint16_t Create(std::string_view path, std::uint8_t attributes, std::uint16_t& handle);
std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint16_t count, std::uint16_t& got);
std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint16_t count,
                    std::uint16_t& written);
// Origin 0 start, 1 current, 2 end.
std::uint16_t Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                   std::uint32_t& position);
// Creates a new file with a name of DOS's choosing in Dir (which ends in a backslash) and
// appends the name to Dir (INT 21h 5Ah). The file is the creator's alone to read.
std::uint16_t CreateUnique(std::string& dir, std::uint8_t attributes, std::uint16_t& handle);
// True when the handle's file lies on a network drive (INT 21h 440Ah, DX bit 8000h).
bool IsRemoteHandle(std::uint16_t handle);
// The same for a host descriptor.
bool HostFileIsRemote(int fd);

// How DOS retries an open or create that meets a sharing violation (INT 21h 440Bh, DX the
// count, CX the delay): Count times more, each after a delay of at most Delay milliseconds
// that ends as soon as the holder in the way closes its handle or ends. The defaults are
// DOS's own, set at boot.
constexpr std::uint16_t kDefaultSharingRetries = 3;
constexpr std::uint16_t kDefaultSharingRetryDelay = 1;
void SetSharingRetry(std::uint16_t count, std::uint16_t delay);

}  // namespace platform::dos
