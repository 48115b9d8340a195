#include "door/board_records.h"

namespace door {

CallerInfoRec CallerInfo;
BoardConfigRec BoardConfig;
ConferenceRecType ConferenceRec;

void BoardRecordsReset() {
    CallerInfo = CallerInfoRec{};
    BoardConfig = BoardConfigRec{};
    ConferenceRec = ConferenceRecType{};
}

void ClampStrings(CallerInfoRec& r) {
    r.UserName.ClampLength();
    r.Location.ClampLength();
    r.PhoneNumber.ClampLength();
    r.LastCallTime.ClampLength();
    r.LastCallDate.ClampLength();
    r.FirstCallDate.ClampLength();
    r.BirthDate.ClampLength();
    r.Comment.ClampLength();
}

void ClampStrings(BoardConfigRec& r) {
    r.BoardName.ClampLength();
    r.SysopName.ClampLength();
    for (auto& type : r.ComputerTypes) type.ClampLength();
    r.TextFilesDir.ClampLength();
    r.BoardColour1.ClampLength();
    r.BoardColour2.ClampLength();
    r.BoardColour3.ClampLength();
    r.BoardColour4.ClampLength();
    r.SysopChatColour.ClampLength();
    r.CallerChatColour.ClampLength();
    r.BoardLocation.ClampLength();
}

void ClampStrings(ConferenceRecType& r) {
    r.ConfName.ClampLength();
    r.ConfMsgPath.ClampLength();
}

}  // namespace door
