// What each sysop's program says of itself when asked: --help and --version, on standard
// output, whether or not a terminal is attached, and exit code 0.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// The program's name as it was called (the last part of its path).
std::string ProgramName(const char* argv0);

// "NAME (Gantry) VERSION", the kit's own version.
std::string VersionLine(std::string_view name);

// When Arg is --help or --version: prints Help or the version line of the program called as
// Argv0, and ends the program with exit code 0 (1 when standard output took neither).
void AnswerHelpOrVersion(std::string_view arg, const char* argv0, std::string_view help);

}  // namespace tools
