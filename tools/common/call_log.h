// The door server's call log: one line for each event, the local time first and then
// key=value fields that a log tool takes apart: what happened (event), on which node, from
// which peer, for which caller (name) and how it ended (outcome), with what the event has
// besides. A value with a space, a quote, an equals sign or a backslash in it is written in
// double quotes, with a backslash before each quote and backslash inside; what came from
// outside is escaped as the tools show outside text, so that no line can act on the terminal
// that shows it, end early or forge a field. ServerLog writes the lines.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/outside_text.h"

namespace tools {

struct LogField {
    std::string Key;
    std::string Value;  // as written: bare, or in quotes
};

// A value this program made (a number, a word, an address): quoted only where it must be.
LogField Plain(std::string_view key, std::string_view value);
LogField Plain(std::string_view key, long long value);
// Text from outside (a name, a reason with a peer's bytes in it, a door's line): escaped, cut
// after MaxBytes and always quoted.
LogField Outside(std::string_view key, std::string_view text,
                 std::size_t maxBytes = kShownFieldBytes);

// " KEY=VALUE..." as a line writes Fields, each after a space.
std::string LogFieldText(const std::vector<LogField>& fields);
// "time=TIME event=EVENT FIELD...\n", TIME the local time as 2026-05-01T12:00:00+02:00; the
// second form takes the fields as LogFieldText wrote them.
std::string CallLogLine(std::time_t when, std::string_view event,
                        const std::vector<LogField>& fields);
std::string CallLogLine(std::time_t when, std::string_view event, std::string_view fieldText);

// How a call ended, by its door's exit code: ended, hung-up, thrown-out, killed (a signal
// ended the door) or failed.
const char* CallOutcome(int exitCode);

// A line of a door's standard error longer than this is logged in pieces of it.
constexpr std::size_t kDoorLineBytes = 400;

// A door's standard error cut into lines as its bytes come: each line without its end (CR LF
// or LF), a line too long in pieces of kDoorLineBytes.
class DoorLines {
  public:
    using LineFn = std::function<void(std::string_view)>;
    void Feed(std::string_view bytes, const LineFn& line);
    // What came after the last line end, at the end of the door's output.
    void Finish(const LineFn& line);

  private:
    std::string held_;
    bool cut_ = false;  // the last piece was cut at kDoorLineBytes
};

}  // namespace tools
