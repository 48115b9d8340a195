/*
 * Keeps the activity and the minutes in one shared state and passes both on, with the caller's
 * name, when a setter sees a change. Told makes the first setter call after a reset report even if
 * its value equals the default.
 */
#include "door/node_status.h"

#include "door/board_records.h"
#include "platform/extensions.h"

namespace door {

namespace {

const char* ActivityText(CallerActivity activity) {
    switch (activity) {
        case CallerActivity::AtQuestion:
            return "at the question";
        case CallerActivity::InEditor:
            return "in the editor";
        case CallerActivity::InChat:
            return "in chat";
        case CallerActivity::InShell:
            return "in the shell";
        case CallerActivity::InDoor:
            break;
    }
    return "in the door";
}

struct NodeStatusState {
    CallerActivity Activity = CallerActivity::InDoor;
    int Minutes = kNoMinutesLeft;
    bool Told = false;
};
NodeStatusState Status;

// The name is read afresh for each report, but a change of name alone does not cause one.
void Tell() {
    Status.Told = true;
    platform::seat::TellStatus(CallerInfo.UserName.View(), ActivityText(Status.Activity),
                               Status.Minutes);
}

}  // namespace

CallerActivity SetCallerActivity(CallerActivity activity) {
    const CallerActivity before = Status.Activity;
    Status.Activity = activity;
    if (activity != before || !Status.Told) Tell();
    return before;
}

CallerActivity CurrentCallerActivity() {
    return Status.Activity;
}

void TellMinutesLeft(int minutes) {
    if (minutes == Status.Minutes && Status.Told) return;
    Status.Minutes = minutes;
    Tell();
}

void ResetNodeStatus() {
    // Also clears Told, and reports nothing itself.
    Status = NodeStatusState{};
}

}  // namespace door
