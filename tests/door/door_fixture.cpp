#include "tests/door/door_fixture.h"

#include "door/kit_units.h"
#include "platform/core/events.h"

namespace doortest {

CallerLine Line;

namespace {

bool CharReady(comm::CommPort*) {
    return !Line.toDoor.empty();
}

void GetChar(comm::CommPort*, std::uint8_t& ch) {
    comm::CommResult = 0;
    if (Line.toDoor.empty()) {
        comm::CommResult = comm::NothingToRead;
        ch = 0;
        return;
    }
    ch = Line.toDoor.front();
    Line.toDoor.pop_front();
}

bool TransmitReady(comm::CommPort*) {
    if (Line.transmitFullPolls > 0) {
        --Line.transmitFullPolls;
        return false;
    }
    return true;
}

void PutChar(comm::CommPort*, std::uint8_t ch) {
    Line.received += char(ch);
}

std::uint8_t GetModemStatus(comm::CommPort*) {
    return Line.carrier ? 0xB0 : 0x30;
}

void FlushBuffers(comm::CommPort*, bool input, bool) {
    if (input) Line.toDoor.clear();
}

}  // namespace

void DoorTest::SetUp() {
    testsupport::MachineTest::SetUp();
    door::StartKitUnits();
    Line = CallerLine{};
    keys_ = testsupport::ScriptedKeys();
    keys_.Install();
}

void DoorTest::TearDown() {
    testsupport::MachineTest::TearDown();
}

void DoorTest::GoRemote() {
    comm::PortDriver.CharReady = CharReady;
    comm::PortDriver.GetChar = GetChar;
    comm::PortDriver.TransmitReady = TransmitReady;
    comm::PortDriver.PutChar = PutChar;
    comm::PortDriver.GetModemStatus = GetModemStatus;
    comm::PortDriver.FlushBuffers = FlushBuffers;
    door::DoorState.DoorPort = &port_;
    door::DoorState.LocalMode = false;
    door::DoorState.CarrierCheck = true;
}

}  // namespace doortest
