// Arbitrary bytes as another board's drop file, in each of the three formats. Nothing may
// crash; a file that is read gives a caller the door can take (time left not negative, a
// telnet line only from DOOR32.SYS, a COM port only where the format names one), and a
// refusal names a line the file has, in a message of bounded length with no raw control byte.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/common/board_drop_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    for (tools::DropFormat format :
         {tools::DropFormat::Door32, tools::DropFormat::DoorSys, tools::DropFormat::DorInfo}) {
        for (bool nodeGiven : {false, true}) {
            tools::BoardCall call;
            tools::DropFileError error;
            if (tools::ReadBoardDropFile(format, text, nodeGiven, call, error)) {
                fuzzsupport::Check(call.Setup.TimeLeft >= 0);
                fuzzsupport::Check(call.Setup.Node >= 0 && call.Setup.Node <= 255);
                fuzzsupport::Check(call.Line != tools::CallerLine::Telnet ||
                                   format == tools::DropFormat::Door32);
                fuzzsupport::Check(call.Port >= 0 && call.Port <= 255);
                fuzzsupport::Check(format != tools::DropFormat::Door32 || call.Port == 0);
            } else {
                fuzzsupport::Check(!error.What.empty());
                fuzzsupport::Check(error.Line >= 0 && std::size_t(error.Line) <= lines + 1);
                fuzzsupport::Check(error.What.size() < 1024);
                for (const char c : error.What) {
                    fuzzsupport::Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
                }
            }
        }
    }
    const int node = tools::DorInfoNodeFromName(text);
    fuzzsupport::Check(node >= 0 && node <= 255);
    return 0;
}
