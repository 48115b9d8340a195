/*
 * Names the program and answers its help and version arguments, ending the process when it does;
 * with any other argument, control returns to the caller.
 */
#include "tools/common/program_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door_state.h"

namespace tools {

std::string ProgramName(const char* argv0) {
    if (argv0 == nullptr || argv0[0] == '\0') return "gantry";
    const char* slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

std::string VersionLine(std::string_view name) {
    return std::string(name) + " (" + door::kKitName + ") " + door::kKitVersion;
}

void AnswerHelpOrVersion(std::string_view arg, const char* argv0, std::string_view help) {
    std::string text;
    if (arg == "--help") {
        text = help;
    } else if (arg == "--version") {
        text = VersionLine(ProgramName(argv0)) + "\n";
    } else {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // fwrite may only fill the buffer; flushing before the exit lets a failed write turn into exit
    // code 1.
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

}  // namespace tools
