// The oneliner wall: fourteen lines that callers left last, and one more if they like.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace app {

constexpr int kWallSize = 14;
constexpr std::uint8_t kWallLineLength = 70;
constexpr const char* kWallFileName = "KOV!TEXT.DAT";

extern platform::ShortStr<kWallLineLength> WallLines[kWallSize + 1];  // 1 oldest .. 14 newest
extern char WallAnswer;

// The line a new wall file holds fourteen times.
platform::ShortStr<255> DefaultWallLine();
// The status bar's title for the wall.
platform::ShortStr<255> WallTitle();

void LoadWall();
void ShowHeader();
void AddLine();
// Adds a line to the wall as it is now, under an exclusive hold, by a rename over it.
void UpdateWall(const platform::ShortStr<255>& newLine);
void ShowClosing();

// The program's main body.
void OnelinerMain();

}  // namespace app
