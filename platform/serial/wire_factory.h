// Making a COM port's wire from its setting.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/wire.h"

namespace platform::wires {

// Builds a wire from a GANTRY_COMn setting's wire part (before the chip options), e.g.
// "tcp-listen:2323,telnet" or "pty:/tmp/com1". Error describes a bad setting.
std::unique_ptr<Wire> MakeWire(std::string_view setting, int comNumber, std::string& error);

// Whether Option (in lower case) is one of the wire's own options: telnet, utf8, rawdel,
// rawkeys, lfenter.
bool IsWireOption(std::string_view option);

}  // namespace platform::wires
