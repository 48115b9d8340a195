/*
 * Holds the records that the door's loaders fill, and returns them to their defaults.
 */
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

}  // namespace door
