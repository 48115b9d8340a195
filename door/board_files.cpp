/*
 * Loads the board's files into records and DoorState, and writes a record back. Reads go through
 * OpenWithRetry, which lets other nodes read but not write meanwhile; WriteBackRecord shuts them
 * out altogether. BoardDir and NodeNumber must be set first, because the file names are built from
 * them.
 */
#include "door/board_files.h"

#include <cstring>
#include <string>

#include "console/clock_text.h"
#include "console/share_text_device.h"
#include "console/text_functions.h"
#include "door/door_state.h"

namespace door {

namespace rt = platform::runtime;

namespace {

constexpr std::uint8_t kMaxConference = 200;
// What the message-base directory says when the conference has none.
constexpr const char* kNoMsgBaseDir = "NODIR";

bool OpenInModeWithRetry(rt::RecordFile& f, std::string_view name, std::uint16_t size);

// Opens, reads the first record (a short file leaves the rest zero) and closes. False when
// the file is missing or stays locked.
bool ReadFirstRecord(std::string_view name, void* record, std::uint16_t size) {
    if (!console::FileExists(ShortStr<255>(name))) return false;
    rt::RecordFile f;
    if (!OpenWithRetry(f, name, size)) return false;
    // Sized for the larger of the two records read this way, 15211 bytes against 1704; size must
    // not exceed it.
    std::uint8_t raw[sizeof(BoardConfigRec)] = {};
    std::uint32_t got = 0;
    rt::ReadRecord(f, raw, true, &got);
    rt::Close(f);
    std::memcpy(record, raw, size);
    return true;
}

// Up to 21 attempts, one right after the other, in the open mode set before.
bool OpenInModeWithRetry(rt::RecordFile& f, std::string_view name, std::uint16_t size) {
    rt::Assign(f, name);
    bool saved = rt::IoChecking;
    // With checking off, a failed Reset leaves its code for IOResult instead of ending the
    // program, so the loop can try again.
    rt::IoChecking = false;
    int result = 0;
    for (int count = 0; count < kOpenAttempts; ++count) {
        rt::Reset(f, size);
        result = rt::IOResult();
        if (result == 0) break;
    }
    rt::IoChecking = saved;
    return result == 0;
}

}  // namespace

// Node 2 gives PCEDOOR.DA2; BoardDir is joined as it stands, so it must end in a separator.
ShortStr<255> DropFileName() {
    return DoorState.BoardDir + "PCEDOOR.DA" + std::to_string(DoorState.NodeNumber);
}

ShortStr<255> ConfigFileName() {
    return DoorState.BoardDir + "EXPRESS.CF" + std::to_string(DoorState.NodeNumber);
}

bool OpenWithRetry(rt::RecordFile& F, std::string_view Name, std::uint16_t RecordSize) {
    console::SetShareMode(true, false);
    return OpenInModeWithRetry(F, Name, RecordSize);
}

void LoadCallerInfo() {
    if (!ReadFirstRecord(DropFileName().View(), &CallerInfo, sizeof(CallerInfoRec))) return;
    DoorState.AnsiOn = CallerInfo.AnsiGraphics != 0;
    DoorState.LocalMode = CallerInfo.LocalLogon != 0;
    DoorState.TimeLimit = CallerInfo.TimeLeft;
    DoorState.TimeLimitOn = true;
    // MinutesLeft counts TimeLimit down from this hour and minute, so the clock is read as the
    // limit is taken over.
    console::DosDateTime now = console::ReadDosDateTime();
    DoorState.DoorStartHour = std::uint16_t(now.Hour);
    DoorState.DoorStartMinute = std::uint16_t(now.Minute);
    DoorState.DropFileRead = true;
}

void LoadBoardConfig() {
    if (!ReadFirstRecord(ConfigFileName().View(), &BoardConfig, sizeof(BoardConfigRec))) return;
    DoorState.ConfigRead = true;
}

void ReadConference(std::uint8_t ConfNo) {
    // A number above 200 leaves the current conference and MsgBaseDir as they were.
    if (ConfNo > kMaxConference) return;
    rt::RecordFile f;
    if (!OpenWithRetry(f, DoorState.BoardDir + "CONFER.CFG", sizeof(ConferenceRecType))) {
        DoorState.MsgBaseDir = kNoMsgBaseDir;
        return;
    }
    // File records count from 0: conference 3 is record 2, while 0 and 1 both read the first.
    if (ConfNo > 1) rt::Seek(f, ConfNo - 1u);
    rt::ReadRecord(f, &ConferenceRec);
    rt::Close(f);
    if (!ConferenceRec.ConfMsgPath.Empty() && ConferenceRec.ConfHasMsgBase) {
        DoorState.MsgBaseDir = ConferenceRec.ConfMsgPath + "MSGBASE\\";
    } else {
        DoorState.MsgBaseDir = kNoMsgBaseDir;
    }
}

bool ReadBbsStats(BbsStatsRec& Stats) {
    rt::RecordFile f;
    // On failure Stats is left untouched.
    if (!OpenWithRetry(f, DoorState.BoardDir + "BBS.DAT", sizeof(BbsStatsRec))) return false;
    rt::ReadRecord(f, &Stats);
    rt::Close(f);
    return true;
}

int WriteBackRecord(std::string_view Name, const void* Record, std::uint16_t RecordSize) {
    console::SetShareMode(false, false);
    rt::RecordFile f;
    if (!OpenInModeWithRetry(f, Name, RecordSize)) return 0;
    // The open has put the checking state back, so it is switched off again for the write and the
    // close.
    const bool saved = rt::IoChecking;
    rt::IoChecking = false;
    rt::WriteRecord(f, Record);
    // Fetched before the close so that each step has its own result; the write's error takes
    // precedence.
    const int written = rt::IOResult();
    rt::Close(f);
    const int closed = rt::IOResult();
    rt::IoChecking = saved;
    return written != 0 ? written : closed;
}

}  // namespace door
