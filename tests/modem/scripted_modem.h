// The far end of COM1's in-memory wire played as a Hayes modem: it echoes what it is sent
// (when echo is on), answers each command line from a script after a delay, takes "+++"
// as an escape only with a second of silence on both sides, and notes when every byte
// reached it and when DTR changed. It runs from the machine's safe points, as a wire does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/wire_memory.h"

namespace modemtest {

// A byte as it reached the far end: when, on the machine's clock.
struct Arrival {
    char Ch;
    std::int64_t Ms;
    std::int32_t Ticks;
};

struct DtrChange {
    bool On;
    std::int64_t Ms;
    std::int32_t Ticks;
};

// A memory wire that also notes when each byte the program sends and each change of DTR
// reached it.
class TimedWire : public platform::wires::MemoryWire {
  public:
    std::size_t Send(const std::uint8_t* data, std::size_t count) override;
    void SetControlLines(bool dtr, bool rts) override;
    std::vector<Arrival> Arrivals;
    std::vector<DtrChange> DtrChanges;
};

struct Reply {
    std::string Bytes;
    std::int64_t AfterMs = 0;
};
// "\r\n" Text "\r\n", as a modem answers with verbal results (V1).
Reply Verbal(std::string_view text, std::int64_t afterMs = 0);
// The code and a CR, as with numeric results (V0).
Reply Numeric(int code, std::int64_t afterMs = 0);

// A second of silence around "+++".
constexpr std::int64_t kEscapeGuardMs = 1000;

struct ScriptedModem {
    TimedWire Wire;
    bool Echo = true;
    // Command line as received (without its CR; "A/" and "+++" need none) -> reply. A
    // command without an entry gets no reply.
    std::map<std::string, Reply> Answers;
    std::vector<std::string> Commands;  // every command recognised, in order

    // Internal state of the far end.
    std::size_t Seen = 0;
    std::string Line;
    int PlusRun = 0;
    bool QuietBeforePlus = false;
    std::int64_t LastByteMs = -1;
    struct Pending {
        std::int64_t AtMs;
        std::string Bytes;
    };
    std::vector<Pending> Queue;
    bool News = false;
    int SourceId = -1;
};

// Connects the modem's wire to COM1 and starts playing it at safe points.
void StartScriptedModem(ScriptedModem& modem);
void StopScriptedModem(ScriptedModem& modem);

// What the far end has received, as text.
inline std::string Received(const ScriptedModem& modem) {
    return modem.Wire.FarReceived();
}

}  // namespace modemtest
