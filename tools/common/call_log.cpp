/*
 * Builds log lines from the inside out: a value is escaped and quoted when its field is made,
 * fields are joined as they stand, then time and event go in front and the newline last. No later
 * step quotes a value again, so a field built by hand must carry its quotes already. Door output
 * is cut apart separately: DoorLines keeps an unfinished line between Feed calls, and Finish hands
 * out what is left.
 */
#include "tools/common/call_log.h"

namespace tools {

namespace {

bool NeedsQuotes(std::string_view value) {
    // An empty value counts too, so it is written as key="" and not as a bare key=.
    return value.empty() || value.find_first_of(" \"=\\") != std::string_view::npos;
}

std::string QuotedValue(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// 2026-05-01T12:00:00+02:00: strftime gives the zone's offset without its colon.
std::string LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string time(text, n);
    if (time.size() >= 5) time.insert(time.size() - 2, ":");
    return time;
}

}  // namespace

LogField Plain(std::string_view key, std::string_view value) {
    const std::string shown = EscapedOutsideText(value);
    return {std::string(key), NeedsQuotes(shown) ? "\"" + shown + "\"" : shown};
}

LogField Plain(std::string_view key, long long value) {
    return {std::string(key), std::to_string(value)};
}

LogField Outside(std::string_view key, std::string_view text, std::size_t maxBytes) {
    // Escaped text has a backslash before every quote and backslash of its own already.
    return {std::string(key), QuotedOutsideText(text, maxBytes)};
}

std::string LogFieldText(const std::vector<LogField>& fields) {
    std::string text;
    for (const LogField& f : fields) text += " " + f.Key + "=" + f.Value;
    return text;
}

std::string CallLogLine(std::time_t when, std::string_view event,
                        const std::vector<LogField>& fields) {
    return CallLogLine(when, event, LogFieldText(fields));
}

std::string CallLogLine(std::time_t when, std::string_view event, std::string_view fieldText) {
    std::string line = "time=" + LocalTime(when) + " event=";
    line += NeedsQuotes(event) ? QuotedValue(event) : std::string(event);
    line += fieldText;
    return line + "\n";
}

const char* CallOutcome(int exitCode) {
    switch (exitCode) {
        case 0:
            return "ended";
        case 1:
            return "thrown-out";
        case 99:
            return "hung-up";
        default:
            // DoorExitCode gives 128 plus the signal's number: SIGKILL (9) arrives as 137, killed,
            // while 2 or 128 itself is failed.
            return exitCode > 128 ? "killed" : "failed";
    }
}

void DoorLines::Feed(std::string_view bytes, const LineFn& line) {
    for (const char c : bytes) {
        if (c == '\n') {
            // The CR may have come with an earlier Feed; it waits in held_ until LF shows it
            // belongs to the line end.
            if (!held_.empty() && held_.back() == '\r') held_.pop_back();
            // The end of a line that was cut just before it ends nothing more.
            if (!held_.empty() || !cut_) line(held_);
            held_.clear();
            cut_ = false;
            continue;
        }
        held_ += c;
        cut_ = false;
        if (held_.size() == kDoorLineBytes) {
            line(held_);
            held_.clear();
            // With 400 bytes and then LF, the LF finds held_ empty and cut_ set, so no empty line
            // follows the piece.
            cut_ = true;
        }
    }
}

void DoorLines::Finish(const LineFn& line) {
    // No LF came, so a CR at the end stays in the text.
    if (!held_.empty()) line(held_);
    held_.clear();
    cut_ = false;
}

}  // namespace tools
