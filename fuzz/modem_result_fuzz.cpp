// Arbitrary bytes from the modem, read as results through the UART driver and COM1's chip
// until none are left. The layer must stay intact: no crash, every outcome one the layer or
// the port services can give, and the record consistent with it (a numeric CONNECT only at
// a speed its table allows, a verbal CONNECT only when the line holds the word, a speed
// untouched by anything else, texts trimmed, codes never negative after a numeric result).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "comm/comm_result.h"
#include "comm/comm_util.h"
#include "comm/port_services.h"
#include "comm/port_table.h"
#include "comm/serial_units.h"
#include "fuzz/fuzz_support.h"
#include "modem/hayes_modem.h"
#include "modem/modem_results.h"
#include "platform/machine.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"

namespace {

platform::wires::MemoryWire wire;
comm::CommPort* port = nullptr;
modem::ModemRec* rec = nullptr;

constexpr std::int32_t kUntouchedSpeed = -12345;
constexpr std::uint16_t kWait = 1;        // ticks: inputs that stop mid-line end quickly
constexpr int kMaxReadsPerInput = 10000;  // every read takes a byte or waits out kWait

using fuzzsupport::Check;

void BootOnce() {
    static bool booted = false;
    if (booted) return;
    platform::Boot(fuzzsupport::QuietMachine());
    comm::StartSerialUnits();
    platform::serial::ConnectWire(1, &wire);
    comm::PortDriver.OpenPort(port, 0, 19200, 0, 8, 1, 4096, 1024, comm::kDefaultOptions);
    Check(port != nullptr);
    modem::ModemInit(rec, port);
    Check(rec != nullptr);
    booted = true;
}

bool Trimmed(const platform::String255& text) {
    return text.Empty() || (text.At(0) > ' ' && text.At(text.Len() - 1) > ' ');
}

bool IsReadFailure(std::uint16_t code) {
    switch (code) {
        case comm::Raised(comm::BufferOverflow):  // characters lost to a full ring
        case comm::Raised(comm::NothingToRead):
        case comm::Raised(comm::TimedOut):
        case comm::Raised(comm::LineIncomplete):
        case comm::Raised(comm::LineTooLong):  // a line of 255 characters without its end
        // An unreadable first character, or a numeric result that is no number.
        case comm::Raised(modem::ModemUnrecognised):
            return true;
    }
    return false;
}

bool IsClassified(std::uint16_t code) {
    switch (code) {
        case comm::Success:
        case modem::ModemUnrecognised:
        case modem::ModemConnect:
        case modem::ModemRing:
        case comm::Raised(modem::ModemNoCarrier):
        case comm::Raised(modem::ModemNoDialTone):
        case comm::Raised(modem::ModemBusy):
        case comm::Raised(modem::ModemNoAnswer):
        case comm::Raised(modem::ModemError):
            return true;
    }
    return false;
}

void CheckOutcome() {
    std::uint16_t code = comm::CommResult;
    Check(IsReadFailure(code) || IsClassified(code));
    if (IsReadFailure(code)) {
        Check(rec->LastResponse.Empty());
        Check(rec->LastCode == -1);
        Check(rec->ConnectSpeed == kUntouchedSpeed);
        return;
    }
    if (rec->LastWasVerbal) {
        Check(rec->LastCode == -1);
        Check(Trimmed(rec->LastResponse));
    } else {
        Check(rec->LastResponse.Empty());
        Check(rec->LastCode >= 0);
    }
    if (code != modem::ModemConnect) {
        Check(rec->ConnectSpeed == kUntouchedSpeed);
        return;
    }
    if (rec->LastWasVerbal) {
        platform::String255 upper;
        comm::UpperCopy(rec->LastResponse, upper);
        std::string_view matched = upper.View().substr(0, modem::kMatchedResponseLength);
        Check(matched.find("CONNECT") != std::string_view::npos);
        Check(!rec->Reliable);  // no marker is set
    } else {
        std::int32_t speed = rec->ConnectSpeed;
        Check(speed == 0 || speed == 1200 || speed == 2400);
        Check(!rec->Reliable);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BootOnce();
    comm::FlushInput(port);
    wire.FarSend(std::string_view(reinterpret_cast<const char*>(data), size));
    for (int read = 0; read < kMaxReadsPerInput; ++read) {
        if (wire.Available() == 0 && comm::InUsed(port) == 0) break;
        rec->ConnectSpeed = kUntouchedSpeed;
        rec->Reliable = false;
        modem::ModemGetResponse(rec, kWait);
        CheckOutcome();
    }
    return 0;
}
