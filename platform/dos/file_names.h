// Calls on names rather than handles: delete, rename, attributes, find-first, and a file
// name parsed into a file control block (INT 21h 29h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/cpu.h"

namespace platform::dos {

std::uint16_t Delete(std::string_view path);
std::uint16_t Rename(std::string_view from, std::string_view to);
std::uint16_t GetAttributes(std::string_view path, std::uint16_t& attributes);

// Find-first over a name (wildcards * and ? in the last component); fills what DOS puts into
// the disk transfer area.
struct FindResult {
    std::uint8_t Attributes = 0;
    std::uint32_t Size = 0;
    std::string Name;  // 8.3-style name as found
};
std::uint16_t FindFirst(std::string_view pattern, std::uint8_t attributes, FindResult& result);

// INT 21h 29h with its registers: DS:SI the text, ES:DI the FCB, AL the parsing options.
void ParseFileName(cpu::Registers& r);

}  // namespace platform::dos
