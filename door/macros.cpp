/*
 * Replaces @NAME@ macros in a text in place, leftmost first, with values worked out at that moment
 * by the functions in a table. After each replacement the search starts again at the beginning of
 * the text, so macros inside a value are expanded too. Expansion ends at the first @ that opens no
 * known macro, at a value that cannot be read, or at the replacement limit. @CLREOL@ is not in the
 * table and is handled before the search.
 */
#include "door/macros.h"

#include <string>

#include "console/clock_text.h"
#include "console/text_functions.h"
#include "door/board_files.h"
#include "door/board_records.h"
#include "door/door_state.h"
#include "door/output_pipeline.h"

namespace door {

namespace {

// Counts the closing @. The longest name in the table, COMPUTERTYPE@, has 13 characters.
constexpr std::size_t kMaxNameLength = 21;

// Stop leaves the macro as written and ends the expansion of the whole text.
enum class Outcome { Value, Stop };

std::string Number(long long v) {
    return std::to_string(v);
}

std::string RatioTypeText(std::uint16_t type) {
    static const char* const kTexts[4] = {"files+bytes", "files only", "bytes only", "disabled"};
    // No text is given for other values; an empty value keeps the rest of the line intact.
    return type < 4 ? kTexts[type] : "";
}

std::string ComputerTypeText(std::uint16_t type) {
    // Beyond the table's room there is no entry: the value is empty.
    if (type >= kComputerTypeEntries) return "";
    return BoardConfig.ComputerTypes[type].Str();
}

struct Macro {
    const char* Name;  // upper case, with the closing "@"
    Outcome (*Value)(std::string& out);
    bool ClearsScreen = false;  // the screen is cleared as soon as the macro is replaced
};

// The lambda captures nothing, so it converts to the plain function pointer in Macro. The
// expression runs at each expansion, not when the table is built.
#define MACRO(name, expr)            \
    {                                \
        name, [](std::string& out) { \
            out = (expr);            \
            return Outcome::Value;   \
        }                            \
    }

Outcome StatsValue(std::string& out, bool total) {
    BbsStatsRec stats{};
    if (!ReadBbsStats(stats)) return Outcome::Stop;  // left as written; expansion ends here
    out = total ? Number(stats.TotalCalls) : Number(stats.TodayCalls);
    return Outcome::Value;
}

// Names lack the opening @ and are compared whole, so TIME@ and TIMELEFT@ cannot be confused and
// the order of entries does not matter.
const Macro kMacros[] = {
    MACRO("USERNAME@", CallerInfo.UserName.Str()),
    MACRO("LOCATION@", CallerInfo.Location.Str()),
    MACRO("BOARDNAME@", BoardConfig.BoardName.Str()),
    MACRO("SYSOP@", BoardConfig.SysopName.Str()),
    MACRO("BBSLOCATION@", BoardConfig.BoardLocation.Str()),
    MACRO("KITVERSION@", std::string(kKitVersion)),
    MACRO("SECLEVELS@", Number(CallerInfo.SecurityLevel)),
    MACRO("PHONENR@", CallerInfo.PhoneNumber.Str()),
    MACRO("LASTTIME@", CallerInfo.LastCallTime.Str()),
    MACRO("LASTDATE@", CallerInfo.LastCallDate.Str()),
    MACRO("LASTCONF@", Number(CallerInfo.LastConference)),
    MACRO("MPOSTED@", Number(CallerInfo.MsgsPosted)),
    MACRO("MRECIVED@", Number(CallerInfo.MsgsReceived)),
    MACRO("UPS@", Number(CallerInfo.Uploads)),
    MACRO("DOWNS@", Number(CallerInfo.Downloads)),
    MACRO("RATIO@", Number(CallerInfo.Ratio)),
    MACRO("RATIOTYPE@", RatioTypeText(CallerInfo.RatioType)),
    MACRO("COMPUTERTYPE@", ComputerTypeText(CallerInfo.ComputerType)),
    MACRO("TIMEDAY@", Number(CallerInfo.TimeDay)),
    MACRO("TOPUPCPS@", Number(CallerInfo.TopUploadCps)),
    MACRO("TOPDOWNCPS@", Number(CallerInfo.TopDownloadCps)),
    MACRO("DOWNBDAY@", Number(CallerInfo.DownBDay)),
    MACRO("UPK@", Number(CallerInfo.UploadBytes)),
    MACRO("DOWNK@", Number(CallerInfo.DownloadBytes)),
    {"CONFNAME@",
     [](std::string& out) {
         // Must come first, as the name is then taken from the shared ConferenceRec.
         ReadConference(CallerInfo.Conference);
         out = ConferenceRec.ConfName.Str();
         return Outcome::Value;
     }},
    MACRO("CALLS@", Number(CallerInfo.TimesCalled)),
    MACRO("TIMELEFT@", Number(CallerInfo.TimeLeft)),
    MACRO("DATE@", console::DateText('M').Str()),
    MACRO("TIME@", console::TimeText('E').Str()),
    MACRO("NODENR@", Number(CallerInfo.CallerNode)),
    {"TOTALSCALLS@", [](std::string& out) { return StatsValue(out, true); }},
    {"TODAYCALLS@", [](std::string& out) { return StatsValue(out, false); }},
    MACRO("BAUD@", DoorState.LocalMode ? std::string("Local") : Number(CallerInfo.ConnectBaud)),
    MACRO("MOREOFF@", std::string()),
    MACRO("MOREON@", std::string()),
    {"CLS@",
     [](std::string& out) {
         // The macro itself leaves no text; the flag below makes ExpandMacros clear the screen.
         out.clear();
         return Outcome::Value;
     },
     true},
};

#undef MACRO

const Macro* FindMacro(std::string_view name) {
    for (const Macro& m : kMacros) {
        if (name == m.Name) return &m;
    }
    return nullptr;
}

// Replaces the first one only, and only in upper case. One left in the text would stop the
// expansion, since the table does not know it.
void ReplaceClearToEndOfLine(ShortStr<255>& text) {
    std::size_t at = text.Find("@CLREOL@");
    if (at == std::string_view::npos) return;
    text.Delete(at, 8);
    text.Insert(at, "\x1b[0K");
}

}  // namespace

void ExpandMacros(ShortStr<255>& Text) {
    ReplaceClearToEndOfLine(Text);
    for (int replaced = 0; replaced < kMaxMacroReplacements; ++replaced) {
        std::size_t r = Text.Find('@');
        if (r == std::string_view::npos) return;
        std::string_view after = Text.View().substr(r + 1);
        std::size_t close = after.find('@');
        // Without a closing @ the rest of the text is taken. It matches nothing, because every
        // name in the table ends with @; a name cut at the limit fails in the same way.
        std::size_t take = close == std::string_view::npos ? after.size() : close + 1;
        if (take > kMaxNameLength) take = kMaxNameLength;
        ShortStr<255> name = console::UpperText(ShortStr<255>(after.substr(0, take)));
        const Macro* macro = FindMacro(name.View());
        // In "me@home @TIME@" the first @ opens "HOME @", which is unknown, so @TIME@ is left as
        // written too.
        if (macro == nullptr) return;
        std::string value;
        if (macro->Value(value) == Outcome::Stop) return;
        std::size_t nameLength = std::string_view(macro->Name).size();
        // In "Hi @TIME@!" r is 3 and the name has 5 characters, so the tail starts at 3 + 1 + 5 =
        // 9, the "!". The text is built in a std::string because it may pass 255 characters before
        // it is cut on assignment.
        std::string rebuilt = std::string(Text.View().substr(0, r)) + value +
                              std::string(Text.View().substr(r + 1 + nameLength));
        Text = rebuilt;
        // This happens before the text is shown, so the words in front of @CLS@ also appear on the
        // cleared screen. The clearing sequence holds no @ and does not lead back here.
        if (macro->ClearsScreen) DoorClearScreen();
    }
}

}  // namespace door
