// The board's files: opened with a sharing mode and retried while another node holds them.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/board_records.h"
#include "platform/runtime/runtime.h"

namespace door {

// Attempts made by OpenWithRetry before giving up, one right after the other.
constexpr int kOpenAttempts = 21;

bool OpenWithRetry(platform::runtime::RecordFile& F, std::string_view Name,
                   std::uint16_t RecordSize);
void LoadCallerInfo();
void LoadBoardConfig();
void ReadConference(std::uint8_t ConfNo);
bool ReadBbsStats(BbsStatsRec& Stats);

// The names of the node's two files.
ShortStr<255> DropFileName();
ShortStr<255> ConfigFileName();

// At exit: each of the two files that was read is opened exclusively (with the same
// retries) and its record written over the first one. Returns the I/O result of the write
// and the close (0 when they succeeded, and when the file could not be opened, which is
// no error: the board may have taken it away).
int WriteBackRecord(std::string_view Name, const void* Record, std::uint16_t RecordSize);

}  // namespace door
