// A fresh machine with the serial library and the FOSSIL driver started, an in-memory wire
// on COM1 whose far end the test plays, and a look at every INT 14h call the driver makes:
// each is recorded and passed on to the machine's FOSSIL service unless the test answers it
// itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "comm/fossil_driver.h"
#include "comm/port_table.h"
#include "platform/core/cpu.h"
#include "platform/serial/fossil_service.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/comm/comm_fixture.h"

namespace fossiltest {

struct Int14Spy {
    static inline std::vector<platform::cpu::Registers> Calls;
    // Returns true when it answered the call itself; the service then does not see it.
    static inline std::function<bool(platform::cpu::Registers&)> Answer;

    static void Handler(platform::cpu::Registers& r) {
        Calls.push_back(r);
        if (Answer && Answer(r)) return;
        platform::fossil::Int14(r);
    }
    static void Install() {
        Calls.clear();
        Answer = nullptr;
        platform::cpu::SetVector(platform::fossil::kVector, platform::cpu::RegisterNative(Handler));
    }
    // The functions (AH) called since the last Clear.
    static std::vector<int> Functions() {
        std::vector<int> f;
        for (const auto& r : Calls) f.push_back(r.ah);
        return f;
    }
};

class FossilTest : public commtest::CommTest {
  protected:
    void SetUp() override {
        commtest::CommTest::SetUp();
        comm::FossilUnitInit();
        platform::serial::ConnectWire(1, &wire);
        // Without the service INT 14h stays pointing at nothing, as on a machine without it.
        if (platform::fossil::Present()) Int14Spy::Install();
    }
    void TearDown() override {
        Int14Spy::Answer = nullptr;
        commtest::CommTest::TearDown();
    }
    comm::CommPort* OpenCom1() {
        comm::CommPort* port = nullptr;
        comm::PortDriver.OpenPortKeep(port, 0, 5000, 5000);
        return port;
    }

    platform::wires::MemoryWire wire;
};

}  // namespace fossiltest
