#include "door/board_files.h"

#include <string>

#include "door/door_state.h"

namespace door {

namespace rt = platform::runtime;

namespace {

constexpr std::uint8_t kMaxConference = 200;

}  // namespace

bool OpenWithRetry(rt::RecordFile& F, std::string_view Name, std::uint16_t RecordSize) {
    rt::FileMode = kDenyWriteMode;
    rt::Assign(F, Name);
    bool saved = rt::IoChecking;
    rt::IoChecking = false;
    int result = 0;
    for (int count = 0; count < kOpenAttempts; ++count) {
        rt::Reset(F, RecordSize);
        result = rt::IOResult();
        if (result == 0) break;
    }
    rt::IoChecking = saved;
    return result == 0;
}

void ReadConference(std::uint8_t ConfNo) {
    if (ConfNo > kMaxConference) return;
    rt::RecordFile f;
    if (!OpenWithRetry(f, DoorState.BoardDir + "CONFER.CFG", sizeof(ConferenceRecType))) {
        DoorState.MsgBaseDir = "NODIR";
        return;
    }
    if (ConfNo > 1) rt::Seek(f, ConfNo - 1u);
    rt::ReadRecord(f, &ConferenceRec);
    rt::Close(f);
    if (!ConferenceRec.ConfMsgPath.Empty() && ConferenceRec.ConfHasMsgBase) {
        DoorState.MsgBaseDir = ConferenceRec.ConfMsgPath + "MSGBASE\\";
    } else {
        DoorState.MsgBaseDir = "NODIR";
    }
}

bool ReadBbsStats(BbsStatsRec& Stats) {
    rt::RecordFile f;
    if (!OpenWithRetry(f, DoorState.BoardDir + "BBS.DAT", sizeof(BbsStatsRec))) return false;
    rt::ReadRecord(f, &Stats);
    rt::Close(f);
    return true;
}

}  // namespace door
