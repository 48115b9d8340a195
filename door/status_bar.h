// The sysop's status bar: two rows at the top of the local screen with the caller's data
// and help on the sysop keys, nine pages of it. Local only, never sent to the caller.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace door {

using platform::ShortStr;

constexpr std::uint8_t kStatusPageCount = 9;
constexpr std::uint8_t kRemoveBarPage = 10;

// Where the fields that the sysop's keys change stand on the bar, so that a key redraws its
// field alone: the caller's flags on page 1, the kill flag, level and minutes on page 2.
constexpr std::uint8_t kCallerPage = 1, kNumbersPage = 2;
constexpr std::uint8_t kVipColumn = 78, kVipRow = 1;    // the blank of "Vip [ ]"
constexpr std::uint8_t kChatColumn = 78, kChatRow = 2;  // the blank of "Chat [ ]"
constexpr std::uint8_t kKillColumn = 62, kKillRow = 2;  // the blank of "Kill User [ ]"
constexpr std::uint8_t kLevelColumn = 7, kLevelRow = 1;
constexpr std::uint8_t kMinutesColumn = 7, kMinutesRow = 2;

// A set flag is a blinking diamond: VIP in green, chat and kill in red.
constexpr char kDiamond = '\x04';
constexpr std::uint8_t kBlinkLightGreen = 0x8A;
constexpr std::uint8_t kBlinkLightRed = 0x8C;

// 1..9 draw that page, 10 removes the bar, anything else does nothing.
void ShowStatusPage(std::uint8_t Page);
// Draws two bar lines and takes the top two rows from the window.
void DrawStatusBar(const ShortStr<255>& Line1, const ShortStr<255>& Line2);
// Clears the two rows and gives the whole screen back to the window.
void RemoveStatusBar();
// Writes one bar line from the cursor on; each caret switches the highlight.
void WriteBarLine(const ShortStr<255>& Text);
// Writes Text at Column, Row (1..80, 1..2) of the bar in the given colours, then puts
// cursor, colour and cursor shape back.
void WriteBarField(std::uint8_t Fore, std::uint8_t Back, std::uint8_t Column, std::uint8_t Row,
                   const ShortStr<255>& Text);
// One saved set: cursor column and row (window-relative) and text attribute.
void SaveLocalCursor();
void RestoreLocalCursor();

}  // namespace door
