// A fresh machine with the serial library and the UART driver (or the FOSSIL driver) started,
// COM1 wired to a scripted modem, the port opened through the driver table and a modem record made
// for it. Every code raised through the port's error report is logged.
#pragma once

#include <cstdint>
#include <vector>

#include "comm/fossil_driver.h"
#include "comm/port_services.h"
#include "comm/port_table.h"
#include "comm/serial_units.h"
#include "comm/uart_driver.h"
#include "modem/hayes_modem.h"
#include "platform/core/clock.h"
#include "tests/modem/scripted_modem.h"
#include "tests/support/machine_fixture.h"

namespace modemtest {

inline std::vector<std::uint16_t> reports;

inline void LogReport(void*, std::uint16_t& code) {
    reports.push_back(code);
}

class ModemTest : public testsupport::MachineTest {
  protected:
    ScriptedModem far;
    comm::CommPort* port = nullptr;
    modem::ModemRec* rec = nullptr;

    void SetUp() override {
        testsupport::MachineTest::SetUp();
        comm::StartSerialUnits();
        if (OverFossil()) comm::InstallFossilDriver();
        reports.clear();
        StartScriptedModem(far);
        comm::PortDriver.OpenPort(
            port, 0, 19200, 0, 8, 1, 2048, 2048,
            OverFossil() ? comm::kFossilDefaultOptions : comm::kDefaultOptions);
        ASSERT_EQ(comm::CommResult, 0);
        ASSERT_NE(port, nullptr);
        port->ErrorHook = LogReport;
        modem::ModemInit(rec, port);
        ASSERT_NE(rec, nullptr);
    }
    // The port runs through the machine's FOSSIL service instead of the UART driver.
    virtual bool OverFossil() const { return false; }
    void TearDown() override {
        modem::ModemDone(rec);
        if (port != nullptr) comm::PortDriver.ClosePort(port);
        StopScriptedModem(far);
        testsupport::MachineTest::TearDown();
    }

    // Lets the driver and the chip send what is still queued.
    void SendAll() {
        comm::DrainOutput(port, 18);
        for (int poll = 0; poll < 1000 && !comm::TransmitterEmpty(port); ++poll) {
        }
    }

    // Moves the clock to the first moment of the next tick, so that a timed run starts with
    // a whole tick ahead of it.
    static void StartOfNextTick() {
        std::int32_t tick = platform::clock::Ticks();
        while (platform::clock::Ticks() == tick) platform::clock::Advance(1);
    }
};

class FossilModemTest : public ModemTest {
  protected:
    bool OverFossil() const override { return true; }
};

// The tick count at a moment of the fixed clock: ticks since midnight of the time of day
// (kept in hundredths) at 1193182/65536 a second.
inline std::int32_t TickAtMs(std::int64_t bootMsOfDay, std::int64_t monotonicMs) {
    std::int64_t ms = (bootMsOfDay + monotonicMs) / 10 * 10;
    return std::int32_t(ms * 1193182 / 65536000);
}

}  // namespace modemtest
