// The board's records as they lie in its files: the caller's drop file, the node's
// configuration, one conference and the statistics. Fixed sizes, packed, little-endian;
// every byte the door does not use is kept in a filler so that it goes back as it came.
// A string with no capacity of its own gets the room before the next field (at most 255).
// Length bytes stay as read, so the records go back byte for byte; a length above the
// capacity counts as the capacity wherever the string is used (ShortStr::View).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/core/short_str.h"

namespace door {

using platform::ShortStr;

static_assert(std::endian::native == std::endian::little,
              "the board's records are read and written as little-endian bytes");

// Boolean bytes are kept as bytes: a file may hold any value there, and any value but 0
// reads as true, as the board's own programs take it.
using FlagByte = std::uint8_t;

// Entries of the computer type table that fit between its offset and the next field.
constexpr int kComputerTypeEntries = 35;

#pragma pack(push, 1)

struct CallerInfoRec {
    ShortStr<30> UserName;
    ShortStr<46> Location;
    ShortStr<15> PhoneNumber;
    ShortStr<8> LastCallTime;
    ShortStr<8> LastCallDate;
    ShortStr<8> FirstCallDate;
    ShortStr<255> BirthDate;
    std::uint8_t Filler377[762] = {};
    std::uint16_t MsgsPosted = 0;
    std::uint16_t MsgsReceived = 0;
    std::uint16_t SecurityLevel = 0;
    std::uint16_t LastConference = 0;
    std::uint16_t TimesCalled = 0;
    std::uint16_t Uploads = 0;
    std::uint16_t Downloads = 0;
    std::uint16_t Ratio = 0;
    std::uint16_t RatioType = 0;
    std::uint16_t PageLength = 0;
    std::uint16_t ComputerType = 0;
    std::uint16_t TimeDay = 0;
    std::uint8_t Filler1163[2] = {};
    std::int32_t DownBDay = 0;
    std::uint8_t Filler1169[4] = {};
    std::int32_t UploadBytes = 0;
    std::int32_t DownloadBytes = 0;
    std::uint8_t Filler1181[3] = {};
    FlagByte KillFlag = 0;
    std::uint8_t Filler1185[8] = {};
    FlagByte VipFlag = 0;
    std::uint8_t Filler1194[11] = {};
    ShortStr<45> Comment;
    std::int32_t UploadWeek = 0;
    std::int32_t DownloadWeek = 0;
    std::uint8_t Filler1259[1] = {};
    std::uint16_t TopUploadCps = 0;
    std::uint16_t TopDownloadCps = 0;
    std::int32_t ByteCredit = 0;
    std::int16_t FileCredit = 0;
    std::uint8_t Filler1270[2] = {};
    std::int32_t UploadMonth = 0;
    std::int32_t DownloadMonth = 0;
    std::uint8_t Filler1280[5] = {};
    FlagByte ChatFlag = 0;
    std::uint8_t Filler1286[20] = {};
    std::uint8_t ComNumber = 0;
    std::int32_t ConnectBaud = 0;
    std::int32_t LockedBaud = 0;
    std::uint8_t Conference = 0;
    std::uint8_t CallerNode = 0;
    std::int16_t TimeLeft = 0;
    FlagByte AnsiGraphics = 0;
    std::uint8_t Filler1320[63] = {};
    FlagByte LocalLogon = 0;
    std::uint8_t CommDriver = 0;
    std::uint8_t Filler1385[319] = {};
};

struct BoardConfigRec {
    std::uint8_t Filler0[501] = {};
    ShortStr<30> BoardName;
    ShortStr<255> SysopName;
    std::uint8_t Filler788[444] = {};
    ShortStr<15> ComputerTypes[kComputerTypeEntries];
    std::uint8_t Filler1792[6] = {};
    ShortStr<121> TextFilesDir;
    ShortStr<10> BoardColour1;
    ShortStr<10> BoardColour2;
    ShortStr<10> BoardColour3;
    ShortStr<10> BoardColour4;
    std::uint8_t Filler1964[1698] = {};
    ShortStr<10> SysopChatColour;
    ShortStr<10> CallerChatColour;
    std::uint8_t Filler3684[1369] = {};
    std::uint8_t PortIrq = 0;
    std::uint16_t PortAddress = 0;
    std::uint8_t Filler5056[215] = {};
    ShortStr<255> BoardLocation;
    std::uint8_t Filler5527[9684] = {};
};

struct ConferenceRecType {
    ShortStr<16> ConfName;
    ShortStr<255> ConfMsgPath;
    std::uint8_t Filler273[418] = {};
    FlagByte ConfHasMsgBase = 0;
    std::uint8_t Filler692[26] = {};
};

struct BbsStatsRec {
    std::int32_t TotalCalls = 0;
    std::uint8_t Filler4[13] = {};
    std::uint16_t TodayCalls = 0;
    std::uint8_t Filler19[120] = {};
};

#pragma pack(pop)

// The records are read and written as raw bytes.
static_assert(std::is_standard_layout_v<CallerInfoRec> &&
              std::is_trivially_copyable_v<CallerInfoRec>);
static_assert(std::is_standard_layout_v<BoardConfigRec> &&
              std::is_trivially_copyable_v<BoardConfigRec>);
static_assert(std::is_standard_layout_v<ConferenceRecType> &&
              std::is_trivially_copyable_v<ConferenceRecType>);
static_assert(std::is_standard_layout_v<BbsStatsRec> && std::is_trivially_copyable_v<BbsStatsRec>);

static_assert(sizeof(CallerInfoRec) == 1704);
static_assert(offsetof(CallerInfoRec, UserName) == 0);
static_assert(offsetof(CallerInfoRec, Location) == 31);
static_assert(offsetof(CallerInfoRec, PhoneNumber) == 78);
static_assert(offsetof(CallerInfoRec, LastCallTime) == 94);
static_assert(offsetof(CallerInfoRec, LastCallDate) == 103);
static_assert(offsetof(CallerInfoRec, FirstCallDate) == 112);
static_assert(offsetof(CallerInfoRec, BirthDate) == 121);
static_assert(offsetof(CallerInfoRec, MsgsPosted) == 1139);
static_assert(offsetof(CallerInfoRec, MsgsReceived) == 1141);
static_assert(offsetof(CallerInfoRec, SecurityLevel) == 1143);
static_assert(offsetof(CallerInfoRec, LastConference) == 1145);
static_assert(offsetof(CallerInfoRec, TimesCalled) == 1147);
static_assert(offsetof(CallerInfoRec, Uploads) == 1149);
static_assert(offsetof(CallerInfoRec, Downloads) == 1151);
static_assert(offsetof(CallerInfoRec, Ratio) == 1153);
static_assert(offsetof(CallerInfoRec, RatioType) == 1155);
static_assert(offsetof(CallerInfoRec, PageLength) == 1157);
static_assert(offsetof(CallerInfoRec, ComputerType) == 1159);
static_assert(offsetof(CallerInfoRec, TimeDay) == 1161);
static_assert(offsetof(CallerInfoRec, DownBDay) == 1165);
static_assert(offsetof(CallerInfoRec, UploadBytes) == 1173);
static_assert(offsetof(CallerInfoRec, DownloadBytes) == 1177);
static_assert(offsetof(CallerInfoRec, KillFlag) == 1184);
static_assert(offsetof(CallerInfoRec, VipFlag) == 1193);
static_assert(offsetof(CallerInfoRec, Comment) == 1205);
static_assert(offsetof(CallerInfoRec, UploadWeek) == 1251);
static_assert(offsetof(CallerInfoRec, DownloadWeek) == 1255);
static_assert(offsetof(CallerInfoRec, TopUploadCps) == 1260);
static_assert(offsetof(CallerInfoRec, TopDownloadCps) == 1262);
static_assert(offsetof(CallerInfoRec, ByteCredit) == 1264);
static_assert(offsetof(CallerInfoRec, FileCredit) == 1268);
static_assert(offsetof(CallerInfoRec, UploadMonth) == 1272);
static_assert(offsetof(CallerInfoRec, DownloadMonth) == 1276);
static_assert(offsetof(CallerInfoRec, ChatFlag) == 1285);
static_assert(offsetof(CallerInfoRec, ComNumber) == 1306);
static_assert(offsetof(CallerInfoRec, ConnectBaud) == 1307);
static_assert(offsetof(CallerInfoRec, LockedBaud) == 1311);
static_assert(offsetof(CallerInfoRec, Conference) == 1315);
static_assert(offsetof(CallerInfoRec, CallerNode) == 1316);
static_assert(offsetof(CallerInfoRec, TimeLeft) == 1317);
static_assert(offsetof(CallerInfoRec, AnsiGraphics) == 1319);
static_assert(offsetof(CallerInfoRec, LocalLogon) == 1383);
static_assert(offsetof(CallerInfoRec, CommDriver) == 1384);

static_assert(sizeof(BoardConfigRec) == 15211);
static_assert(offsetof(BoardConfigRec, BoardName) == 501);
static_assert(offsetof(BoardConfigRec, SysopName) == 532);
static_assert(offsetof(BoardConfigRec, ComputerTypes) == 1232);
static_assert(sizeof(ShortStr<15>) == 16);
static_assert(offsetof(BoardConfigRec, TextFilesDir) == 1798);
static_assert(offsetof(BoardConfigRec, BoardColour1) == 1920);
static_assert(offsetof(BoardConfigRec, BoardColour2) == 1931);
static_assert(offsetof(BoardConfigRec, BoardColour3) == 1942);
static_assert(offsetof(BoardConfigRec, BoardColour4) == 1953);
static_assert(offsetof(BoardConfigRec, SysopChatColour) == 3662);
static_assert(offsetof(BoardConfigRec, CallerChatColour) == 3673);
static_assert(offsetof(BoardConfigRec, PortIrq) == 5053);
static_assert(offsetof(BoardConfigRec, PortAddress) == 5054);
static_assert(offsetof(BoardConfigRec, BoardLocation) == 5271);

static_assert(sizeof(ConferenceRecType) == 718);
static_assert(offsetof(ConferenceRecType, ConfName) == 0);
static_assert(offsetof(ConferenceRecType, ConfMsgPath) == 17);
static_assert(offsetof(ConferenceRecType, ConfHasMsgBase) == 691);

static_assert(sizeof(BbsStatsRec) == 139);
static_assert(offsetof(BbsStatsRec, TotalCalls) == 0);
static_assert(offsetof(BbsStatsRec, TodayCalls) == 17);

// Live for the whole run; the statistics are read into a temporary record when needed.
extern CallerInfoRec CallerInfo;
extern BoardConfigRec BoardConfig;
extern ConferenceRecType ConferenceRec;

// All three records back to zero, as at program start.
void BoardRecordsReset();

}  // namespace door
