// Arbitrary GANTRY_COMn settings through the port settings' parser and, for the wires that
// touch nothing before the program opens them (tcp-listen, tcp), the wire factory. A
// setting is either refused with a reason or taken; one that was taken, written out again
// from what was taken, is taken the same way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_factory.h"

namespace {

namespace serial = platform::serial;
using fuzzsupport::Check;

const char* TypeName(platform::UartType type) {
    switch (type) {
        case platform::UartType::U8250B:
            return "8250B";
        case platform::UartType::U16450:
            return "16450";
        case platform::UartType::U16550:
            return "16550";
        case platform::UartType::U16550A:
            return "16550A";
    }
    return "";
}

std::string WrittenOut(const serial::PortSetting& s) {
    std::string text = s.Wire;
    char number[16];
    if (s.Type) text += std::string(",uart=") + TypeName(*s.Type);
    if (s.Base) {
        std::snprintf(number, sizeof(number), ",addr=0x%X", unsigned(*s.Base));
        text += number;
    }
    if (s.Irq) text += ",irq=" + std::to_string(unsigned(*s.Irq));
    return text;
}

bool Same(const serial::PortSetting& a, const serial::PortSetting& b) {
    return a.Wire == b.Wire && a.Type == b.Type && a.Base == b.Base && a.Irq == b.Irq;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    serial::PortSetting setting;
    std::string error;
    if (!serial::ParseSetting(text, setting, error)) {
        Check(!error.empty());
        return 0;
    }
    serial::PortSetting again;
    std::string againError;
    Check(serial::ParseSetting(WrittenOut(setting), again, againError));
    Check(Same(setting, again));
    const std::string_view wire = setting.Wire;
    if (wire.starts_with("tcp-listen:") || wire.starts_with("tcp:")) {
        std::string wireError;
        auto made = platform::wires::MakeWire(wire, 1, wireError);
        Check((made == nullptr) != wireError.empty());
    }
    return 0;
}
