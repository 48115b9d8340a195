// The board's files: opened with a sharing mode and retried while another node holds them.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/board_records.h"
#include "platform/runtime.h"

namespace door {

// Attempts made by OpenWithRetry before giving up, one right after the other.
constexpr int kOpenAttempts = 21;
// Read and write access, others may read but not write.
constexpr std::uint8_t kDenyWriteMode = 0x22;

bool OpenWithRetry(platform::runtime::RecordFile& F, std::string_view Name,
                   std::uint16_t RecordSize);
void ReadConference(std::uint8_t ConfNo);
bool ReadBbsStats(BbsStatsRec& Stats);

}  // namespace door
