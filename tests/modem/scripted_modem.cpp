/*
 * Plays a modem at the far end of the wire from an event source. Bytes the program sends are
 * stamped with the clock as the wire takes them; each poll then echoes the new ones, gathers them
 * into commands and sends the scripted replies that have fallen due. The source holds the
 * ScriptedModem's address, so the modem must stay in place until it is stopped.
 */
#include "tests/modem/scripted_modem.h"

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/serial/serial_ports.h"

namespace modemtest {

namespace clk = platform::clock;

std::size_t TimedWire::Send(const std::uint8_t* data, std::size_t count) {
    std::size_t taken = MemoryWire::Send(data, count);
    for (std::size_t i = 0; i < taken; ++i) {
        Arrivals.push_back(Arrival{char(data[i]), clk::MonotonicMs(), clk::Ticks()});
    }
    return taken;
}

void TimedWire::SetControlLines(bool dtr, bool rts) {
    // Compared before the base call, which would replace the old DTR level.
    if (dtr != Dtr()) DtrChanges.push_back(DtrChange{dtr, clk::MonotonicMs(), clk::Ticks()});
    MemoryWire::SetControlLines(dtr, rts);
}

Reply Verbal(std::string_view text, std::int64_t afterMs) {
    return Reply{"\r\n" + std::string(text) + "\r\n", afterMs};
}

Reply Numeric(int code, std::int64_t afterMs) {
    return Reply{std::to_string(code) + "\r", afterMs};
}

namespace {

void Answer(ScriptedModem& modem, const std::string& command, std::int64_t now) {
    modem.Commands.push_back(command);
    auto it = modem.Answers.find(command);
    if (it != modem.Answers.end()) {
        modem.Queue.push_back({now + it->second.AfterMs, it->second.Bytes});
    }
}

void TakeByte(ScriptedModem& modem, const Arrival& byte, std::int64_t now) {
    if (byte.Ch == '+') {
        if (modem.PlusRun == 0) {
            // Measured at the first plus of a run only; LastByteMs is -1 until a byte has come,
            // which counts as silence.
            modem.QuietBeforePlus =
                modem.LastByteMs < 0 || byte.Ms - modem.LastByteMs >= kEscapeGuardMs;
        }
        ++modem.PlusRun;
    } else {
        modem.PlusRun = 0;
    }
    modem.LastByteMs = byte.Ms;
    if (modem.Echo) {
        modem.Wire.FarSend(std::string_view(&byte.Ch, 1));
        modem.News = true;
    }
    if (byte.Ch == '\r') {
        Answer(modem, modem.Line, now);
        modem.Line.clear();
        return;
    }
    modem.Line += byte.Ch;
    if (modem.Line == "A/") {  // repeats the last command at once, with no CR
        Answer(modem, modem.Line, now);
        modem.Line.clear();
    }
}

void Play(void* context) {
    ScriptedModem& modem = *static_cast<ScriptedModem*>(context);
    std::int64_t now = clk::MonotonicMs();
    for (; modem.Seen < modem.Wire.Arrivals.size(); ++modem.Seen) {
        TakeByte(modem, modem.Wire.Arrivals[modem.Seen], now);
    }
    // Exactly three: a fourth plus spoils the escape. Clearing the run answers it once, and
    // clearing the line keeps the pluses out of the next command.
    if (modem.PlusRun == 3 && modem.QuietBeforePlus && now - modem.LastByteMs >= kEscapeGuardMs) {
        modem.PlusRun = 0;
        modem.Line.clear();
        Answer(modem, "+++", now);
    }
    // Runs after the input is taken, so a reply with no delay leaves in the same poll. One queued
    // at 5000 with AfterMs 200 waits for the first poll at 5200 or later.
    for (auto it = modem.Queue.begin(); it != modem.Queue.end();) {
        if (it->AtMs <= now) {
            modem.Wire.FarSend(it->Bytes);
            modem.News = true;
            it = modem.Queue.erase(it);
        } else {
            ++it;
        }
    }
}

bool TakeNews(void* context) {
    ScriptedModem& modem = *static_cast<ScriptedModem*>(context);
    bool news = modem.News;
    modem.News = false;
    return news;
}

}  // namespace

void StartScriptedModem(ScriptedModem& modem) {
    platform::serial::ConnectWire(1, &modem.Wire);
    modem.SourceId =
        platform::events::AddSource(platform::events::Source{Play, &modem, -1, TakeNews, nullptr});
}

void StopScriptedModem(ScriptedModem& modem) {
    platform::events::RemoveSource(modem.SourceId);
    platform::serial::ConnectWire(1, nullptr);
}

}  // namespace modemtest
