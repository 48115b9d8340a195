#include "modem/modem_without_record.h"

namespace modem {

namespace {

comm::CommPort* portWithoutRecord = nullptr;

}  // namespace

void RememberPortWithoutRecord(comm::CommPort* Port) {
    portWithoutRecord = Port;
}

void ForgetPortWithoutRecord() {
    portWithoutRecord = nullptr;
}

comm::CommPort* PortWithoutRecord() {
    if (portWithoutRecord == nullptr) return nullptr;
    // A closed port's record is gone; its memory may hold another port by now.
    for (int entry = 1; entry <= comm::kPortTableSize; ++entry) {
        if (comm::PortTable[entry] == portWithoutRecord) return portWithoutRecord;
    }
    return nullptr;
}

bool NoRecord(const ModemRec* Modem) {
    if (Modem != nullptr) return false;
    comm::PortDriver.ReportError(PortWithoutRecord(), comm::OutOfMemory);
    return true;
}

}  // namespace modem
