// ModemInit may find no memory for the record, yet the door goes on to hang up through the
// nil pointer it was left with. A hang-up by DTR needs only the port, so the port of such a
// failed ModemInit is remembered here; while it is still open, a hang-up by DTR on a nil
// record drops DTR on it. Every other operation on a nil record sends nothing and reports
// 8 (no record for lack of memory), so that a caller testing CommResult sees why.
#pragma once

#include "comm/port_table.h"
#include "modem/modem_rec.h"

namespace modem {

void RememberPortWithoutRecord(comm::CommPort* Port);
void ForgetPortWithoutRecord();
// The remembered port while it is still registered in the port table, else nil.
comm::CommPort* PortWithoutRecord();
// For an operation on Modem: true, with 8 reported, when Modem is nil.
bool NoRecord(const ModemRec* Modem);

}  // namespace modem
