// Arbitrary bytes as a node's drop file and configuration file, and the door's whole
// start-up on them: the records read, clamped and acted on, the port the files name opened
// (or refused), the termination procedure writing them back. Nothing may crash, and the run
// must end with one of the exit codes the door gives.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "comm/comm_result.h"
#include "door/board_records.h"
#include "door/door_startup.h"
#include "door/kit_units.h"
#include "door/output_pipeline.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"
#include "tests/support/temp_dir.h"

namespace {

// The node's directory, for the whole run; removed when the run ends normally.
const std::string& Dir() {
    static const testsupport::TempDir dir;
    return dir.Path();
}

void Write(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream(Dir() + "/" + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void StartUp() {
    door::DoorInit();
    platform::runtime::Halt(0);
}

bool ExpectedExit(int code) {
    switch (code) {
        case 0:
        case door::kBadComNumberExitCode:
        case door::kBadIrqExitCode:
        case door::kNoCarrierExitCode:
        // A port that cannot be opened ends the run with the low byte of the result.
        case comm::OutOfMemory & 0xFF:
        case comm::NoFreeSlot & 0xFF:
        case comm::BadBufferSize & 0xFF:
        case comm::NotSupported & 0xFF:  // no such driver
        case comm::NoUart & 0xFF:
        case comm::NoFossil & 0xFF:  // the FOSSIL driver asked for, and no service there
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t dropSize = std::min(size, sizeof(door::CallerInfoRec));
    Write("PCEDOOR.DA0", data, dropSize);
    Write("EXPRESS.CF0", data + dropSize, size - dropSize);
    platform::MachineConfig config = fuzzsupport::QuietMachine();
    config.Environment = {"PCEXPRESS=" + Dir()};
    platform::Boot(config);
    int code = platform::RunProgram(door::KitUnitStartups(), StartUp);
    platform::Shutdown();
    if (!ExpectedExit(code)) std::abort();
    return 0;
}
