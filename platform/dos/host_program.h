// A host program run as a DOS child: its arguments from the command tail (the command
// processor's /C as the shell's -c), the environment it is given, a POSIX shell's prompt and
// startup file, and the terminal given over to it until it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// Runs the program and waits for it. Returns kNoError with its exit code and termination
// type, or the DOS error for a program that could not start.
std::uint16_t RunHostProgram(const std::string& host, std::string_view tail,
                             const std::vector<std::string>& environment, std::uint8_t& code,
                             std::uint8_t& type);

}  // namespace platform::dos
