#include "app/oneliner_wall.h"

#include <string>

#include "console/text_functions.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/key_input.h"
#include "door/output_pipeline.h"
#include "door/status_bar.h"
#include "platform/dos/dos.h"
#include "platform/extensions.h"
#include "platform/runtime/runtime.h"

namespace app {

using door::DoorSetColour;
using door::DoorWrite;
using door::DoorWriteLn;
using platform::ShortStr;
namespace rt = platform::runtime;

ShortStr<kWallLineLength> WallLines[kWallSize + 1];
char WallAnswer = 0;

namespace {

constexpr const char* kBanner = "KOV oNELiNER v1.o fOR pC-eXPRESS v1.20+";
constexpr const char* kDefaultCredit = "by quorvane of vR! 1996.";
constexpr const char* kTitleText = " KOV oNELiNER v1.o fOR pC-eXPRESS";
constexpr const char* kTitleCredit = "by quorvane of vR! 96";
constexpr const char* kClosingCredit = "code by quorvane - vR! 1996";
constexpr int kFatalDiskExitCode = 99;
// Written whole beside the wall, then renamed over it: a reader finds the old wall or the
// new one, never a torn one.
constexpr const char* kWallTempName = "KOV!TEXT.$$$";
// Held by the one node that updates the wall; left beside it.
constexpr const char* kWallLockName = "KOV!TEXT.LCK";
// Another node's update holds the wall for a moment. DOS waits for it inside the open (its
// sharing retry): each retry comes as soon as the holder lets go, or after the delay at
// most, so nodes queued behind each other go on one right after the other instead of at the
// next turn of a timer. 200 retries of 25 ms at most: 5 s in all. The wall asks for this
// around its own opens only; the board files' opens keep DOS's defaults.
constexpr std::uint16_t kBusyRetries = 200;
constexpr std::uint16_t kBusyRetryMs = 25;

// clang-format off
// As the screen shows it:
//               ▄▀▀▀▄  █▄  █  █▀▀▀▀  █       ▀█▀   █▄  █  █▀▀▀▀  █▀▀▀▄
//               █   █  █ █ █  █▄▄▄   █        █    █ █ █  █▄▄▄   █▄▄▄▀
//               █   █  █  ██  █      █        █    █  ██  █      █  ▀▄
//               █   █  █   █  █▄▄▄▄  █▄▄▄▄   ▄█▄   █   █  █▄▄▄▄  █   █
//                ▀▀▀   ▀   ▀                       ▀   ▀         ▀   ▀
const char* const kLogo[5] = {
    "@X04" "            \xDC\xDF\xDF\xDF\xDC  \xDB\xDC  \xDB  \xDB\xDF\xDF\xDF\xDF  \xDB       \xDF\xDB\xDF   \xDB\xDC  \xDB  \xDB\xDF\xDF\xDF\xDF  \xDB\xDF\xDF\xDF\xDC            ",
    "@X0C" "            \xDB   \xDB  \xDB \xDB \xDB  \xDB\xDC\xDC\xDC   \xDB        \xDB    \xDB \xDB \xDB  \xDB\xDC\xDC\xDC   \xDB\xDC\xDC\xDC\xDF            ",
    "@X08" "            \xDB   \xDB  \xDB  \xDB\xDB  \xDB      \xDB        \xDB    \xDB  \xDB\xDB  \xDB      \xDB  \xDF\xDC            ",
    "@X08" "            \xDB   \xDB  \xDB   \xDB  \xDB\xDC\xDC\xDC\xDC  \xDB\xDC\xDC\xDC\xDC   \xDC\xDB\xDC   \xDB   \xDB  \xDB\xDC\xDC\xDC\xDC  \xDB   \xDB            ",
    "@X07" "             \xDF\xDF\xDF   \xDF   \xDF                       \xDF   \xDF         \xDF   \xDF            ",
};
// clang-format on

// clang-format off
// As the screen shows it:
//                        ██   ██    █████    ██   ██
//                        ██  ██    ██   ██   ██   ██
//                        ██ ██     ██   ██   ██   ██
//                        ████      ██   ██   ██   ██
//                        ██ ██     ██   ██    ██ ██
//                        ██  ██    ██   ██     ███
//                        ██   ██    █████       █
const char* const kClosingArt[7] = {
    "                     \xDB\xDB   \xDB\xDB    \xDB\xDB\xDB\xDB\xDB    \xDB\xDB   \xDB\xDB                     ",
    "                     \xDB\xDB  \xDB\xDB    \xDB\xDB   \xDB\xDB   \xDB\xDB   \xDB\xDB                     ",
    "                     \xDB\xDB \xDB\xDB     \xDB\xDB   \xDB\xDB   \xDB\xDB   \xDB\xDB                     ",
    "                     \xDB\xDB\xDB\xDB      \xDB\xDB   \xDB\xDB   \xDB\xDB   \xDB\xDB                     ",
    "                     \xDB\xDB \xDB\xDB     \xDB\xDB   \xDB\xDB    \xDB\xDB \xDB\xDB                      ",
    "                     \xDB\xDB  \xDB\xDB    \xDB\xDB   \xDB\xDB     \xDB\xDB\xDB                       ",
    "                     \xDB\xDB   \xDB\xDB    \xDB\xDB\xDB\xDB\xDB       \xDB                        ",
};
// clang-format on

struct Piece {
    std::uint8_t Colour;
    const char* Text;
};

// The sixth banner line: 81 characters, so its last space wraps onto the next row.
const Piece kBannerPieces[9] = {
    {8, "+--------"}, {7, "/________\\"}, {8, "------quorvane!-----"}, {7, "/"},
    {8, "+   "},      {7, "/________\\"}, {8, "---------------vR!"},   {7, "\\____|"},
    {7, "|  "},
};

std::string Repeated(char c, int n) {
    return std::string(std::size_t(n), c);
}

}  // namespace

ShortStr<255> DefaultWallLine() {
    ShortStr<255> line(kBanner);
    line += " ";
    line += kDefaultCredit;
    return line;
}

ShortStr<255> WallTitle() {
    std::string text = std::string(kTitleText) + " " + kTitleCredit + "    ";
    return " " + console::CenterText(ShortStr<255>(text), 84, ' ');
}

namespace {

void WaitWhileBusy() {
    platform::dos::SetSharingRetry(kBusyRetries, kBusyRetryMs);
}

void StopWaitingWhenBusy() {
    platform::dos::SetSharingRetry(platform::dos::kDefaultSharingRetries,
                                   platform::dos::kDefaultSharingRetryDelay);
}

// Opens F (already assigned) for reading with checking off, waiting while another program
// (the board, a sysop's tool) holds the wall against reading. Returns the I/O result.
int ResetWhileBusy(rt::TextFile& f) {
    WaitWhileBusy();
    rt::Reset(f);
    StopWaitingWhenBusy();
    return rt::IOResult();
}

void ReadWallLines(rt::TextFile& f, ShortStr<kWallLineLength> (&lines)[kWallSize + 1]) {
    for (int i = 1; i <= kWallSize; ++i) rt::ReadLn(f, lines[i]);
}

}  // namespace

void LoadWall() {
    rt::TextFile f;
    rt::Assign(f, kWallFileName);
    rt::IoChecking = false;
    if (ResetWhileBusy(f) != 0) {
        rt::Rewrite(f);
        if (rt::IOResult() != 0) {
            rt::IoChecking = true;
            rt::WriteLn("Fatal disk I/O error!");
            rt::Halt(kFatalDiskExitCode);
        }
        rt::IoChecking = true;
        ShortStr<255> line = DefaultWallLine();
        for (int i = 0; i < kWallSize; ++i) rt::WriteLine(f, line.View());
        rt::Close(f);
        rt::Reset(f);
    }
    rt::IoChecking = true;
    ReadWallLines(f, WallLines);
    rt::Close(f);
}

namespace {

// Takes the updaters' lock: a file beside the wall held with deny-all. The wall itself is
// never held, only replaced in one step, so readers always find a whole wall. Returns the
// DOS handle.
std::uint16_t LockWall() {
    namespace dos = platform::dos;
    constexpr std::uint8_t kReadWriteDenyAll = 0x12;
    std::uint16_t handle = 0;
    WaitWhileBusy();
    std::uint16_t err = dos::Open(kWallLockName, kReadWriteDenyAll, handle);
    if (err == dos::kFileNotFound) {
        // A directory where the lock cannot be made says so, not that the lock is missing.
        // Another node may make it and take it first: then it is busy, and DOS waits.
        std::uint16_t created = 0;
        err = dos::Create(kWallLockName, 0, created);
        if (err == dos::kNoError) {
            dos::Close(created);
            err = dos::Open(kWallLockName, kReadWriteDenyAll, handle);
        }
    }
    StopWaitingWhenBusy();
    if (err != dos::kNoError) rt::IoFailed(err);
    return handle;
}

}  // namespace

namespace {

// Writes the wall's lines 2 to 14 and the new line to the temporary file beside it. Returns
// the I/O result of the first operation that failed, or 0.
int WriteBeside(const ShortStr<kWallLineLength> (&current)[kWallSize + 1],
                const ShortStr<255>& newLine) {
    rt::TextFile temp;
    rt::Assign(temp, kWallTempName);
    rt::IoChecking = false;
    rt::Rewrite(temp);
    int result = rt::IOResult();
    if (result == 0) {
        // After a failed write the others do nothing, and the close gives the file back.
        for (int i = 2; i <= kWallSize; ++i) rt::WriteLine(temp, current[i].View());
        rt::WriteLine(temp, newLine.View());
        result = rt::IOResult();
        rt::Close(temp);
        if (result == 0) result = rt::IOResult();
    }
    rt::IOResult();
    rt::IoChecking = true;
    return result;
}

}  // namespace

// Adds the line to the wall as it is now: other nodes may have added theirs since this one
// read it. One node at a time reads, writes beside and renames over. The wall read stays
// open until the lock is given back: the last close of the old wall frees its blocks, the
// slowest step of replacing it, and the next node need not wait for that.
void UpdateWall(const ShortStr<255>& newLine) {
    std::uint16_t lock = LockWall();
    ShortStr<kWallLineLength> current[kWallSize + 1];
    rt::TextFile wall;
    rt::Assign(wall, kWallFileName);
    rt::IoChecking = false;
    int result = ResetWhileBusy(wall);
    rt::IoChecking = true;
    if (result == 0) {
        ReadWallLines(wall, current);
    } else if (result == platform::dos::kFileNotFound) {
        for (int i = 1; i <= kWallSize; ++i) current[i] = WallLines[i];
    } else {
        rt::IoFailed(result);
    }

    int err = WriteBeside(current, newLine);
    if (err == 0) err = platform::dos::ReplaceFile(kWallTempName, kWallFileName);
    // A full disk or a read-only wall: nothing half-written stays behind, the wall is as it
    // was, and the failure is the run-time error that the door reports.
    if (err != 0) platform::dos::Delete(kWallTempName);
    platform::dos::Close(lock);
    if (result == 0) rt::Close(wall);
    if (err != 0) rt::IoFailed(err);
}

void ShowHeader() {
    door::DoorClearScreen();
    DoorSetColour(8);
    for (const char* line : kLogo) DoorWriteLn(line);
    for (const Piece& piece : kBannerPieces) {
        DoorSetColour(piece.Colour);
        DoorWrite(piece.Text);
    }
}

void AddLine() {
    DoorSetColour(8);
    DoorWriteLn(
        ".------------------- @X07Enter text below, up to @X0C70 @X07characters "
        "@X08-------------------.");
    ShortStr<255> newLine;
    DoorSetColour(12);
    DoorWrite("    ");
    door::DoorInputLine(newLine, kWallLineLength, false, false, ' ');

    UpdateWall(newLine);

    DoorSetColour(8);
    DoorWriteLn("`" + Repeated('-', 77) + "\xEF");
}

void ShowClosing() {
    door::DoorClearScreen();
    DoorWriteLn(Repeated(' ', 26));
    DoorSetColour(7);
    DoorWriteLn("                  KOV bRiNGS yOU tHiS eXCELLENT oNELiNER.. ");
    DoorSetColour(8);
    for (const char* line : kClosingArt) DoorWriteLn(line);
    DoorSetColour(7);
    DoorWriteLn((Repeated(' ', 29) + kClosingCredit + Repeated(' ', 69)).substr(0, 69));
    DoorSetColour(7);
}

void OnelinerMain() {
    door::DoorInit();
    door::DoorState.DoorTitleLine = WallTitle();
    door::ShowStatusPage(9);
    door::DoorClearScreen();
    door::DoorState.AnsiOn = true;
    LoadWall();
    ShowHeader();
    DoorSetColour(15);
    for (int i = 1; i <= kWallSize; ++i) DoorWriteLn("    " + WallLines[i] + "    ");
    DoorSetColour(8);
    DoorWriteLn(
        "`--------------------- @X07Add a new line to oneliner@X08? (@X0Cy@X08/@X0Cn@X08) "
        "---------------------\xEF");
    door::KeyCode key = door::DoorGetKey();
    WallAnswer = platform::UpCase(char(key));
    if (WallAnswer == 'Y') AddLine();
    if (WallAnswer != 'N') rt::Halt(0);
    ShowClosing();
    rt::Halt(0);
}

}  // namespace app
