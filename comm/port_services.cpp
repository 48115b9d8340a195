#include "comm/port_services.h"

#include "comm/comm_util.h"
#include "platform/core/cpu.h"

namespace comm {

namespace {

constexpr std::uint8_t kTransmitterEmpty = 0x40;  // line status TEMT
constexpr int kMaxLine = 255;

void Report(CommPort* Port, std::uint16_t Code) {
    PortDriver.ReportError(Port, Code);
}

// Raises a time-out or abort that ended a wait; other codes stay as they are.
void ReportWaitEnd(CommPort* Port) {
    std::uint16_t base = BaseCode(CommResult);
    if (base == TimedOut || base == Aborted) Report(Port, base + kReportedOffset);
}

void NoReceive(CommPort*, std::uint8_t) {}

}  // namespace

// --- terminator sets ---
bool InSet(const TermSet& Terms, std::uint8_t Ch) {
    return (Terms.Bits[Ch >> 3] & (1u << (Ch & 7))) != 0;
}

void AddToSet(TermSet& Terms, std::uint8_t Ch) {
    Terms.Bits[Ch >> 3] = static_cast<std::uint8_t>(Terms.Bits[Ch >> 3] | (1u << (Ch & 7)));
}

bool SetIsEmpty(const TermSet& Terms) {
    for (std::uint8_t byte : Terms.Bits) {
        if (byte != 0) return false;
    }
    return true;
}

void CaseFoldSet(TermSet& Terms) {
    // The first pass looks only at the members given, so 64 brings in 96 but not 128 too;
    // the second pass also sees what the first added.
    const TermSet given = Terms;
    for (int c = 64; c <= 96; ++c) {
        if (InSet(given, std::uint8_t(c))) AddToSet(Terms, std::uint8_t(c + 32));
    }
    for (int c = 96; c <= 128; ++c) {
        if (InSet(Terms, std::uint8_t(c))) AddToSet(Terms, std::uint8_t(c - 32));
    }
}

// --- receive hook ---
ReceiveProcedure ReceiveHook = NoReceive;

void ResetReceiveHook() {
    ReceiveHook = NoReceive;
}

// --- conveniences ---
bool TransmitterEmpty(CommPort* Port) {
    Port->LineStatus = PortDriver.GetLineStatus(Port);
    return (Port->LineStatus & kTransmitterEmpty) != 0;
}

void FlushInput(CommPort* Port) {
    PortDriver.FlushBuffers(Port, true, false);
}
void FlushOutput(CommPort* Port) {
    PortDriver.FlushBuffers(Port, false, true);
}

std::uint16_t InUsed(CommPort* Port) {
    std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    PortDriver.BufferStatus(Port, inFree, outFree, inUsed, outUsed);
    return inUsed;
}

void SetDTR(CommPort* Port, bool On) {
    PortDriver.SetModemLines(Port, On, (Port->ModemControl & kModemControlRts) != 0);
}

void SetRTS(CommPort* Port, bool On) {
    PortDriver.SetModemLines(Port, (Port->ModemControl & kModemControlDtr) != 0, On);
}

void HardwareFlowOn(CommPort* Port, std::uint16_t StopAt, std::uint16_t ResumeAt,
                    std::uint16_t Flags) {
    PortDriver.SetHardwareFlow(Port, true, StopAt, ResumeAt, Flags);
}

void SetOption(CommPort* Port, std::uint16_t Bits) {
    Port->Options = static_cast<std::uint16_t>(Port->Options | (Bits & ~kProtectedOptions));
}

void ClearOption(CommPort* Port, std::uint16_t Bits) {
    Port->Options = static_cast<std::uint16_t>(Port->Options & ~(Bits & ~kProtectedOptions));
}

bool HasOption(CommPort* Port, std::uint16_t Bits) {
    return (Port->Options & Bits) == Bits;
}

// --- waits ---
bool WaitCheck(CommPort* Port, const TickTimer& T) {
    if (TimerExpired(T)) {
        CommResult = TimedOut;
        return true;
    }
    if (Port->AbortHook != nullptr && Port->AbortHook()) {
        CommResult = Aborted;
        return true;
    }
    return false;
}

void GetCharTimeout(CommPort* Port, std::uint8_t& Ch, std::uint16_t Ticks) {
    CommResult = 0;
    Ch = kNoChar;
    if (PortDriver.CharReady(Port)) {
        PortDriver.GetChar(Port, Ch);
        return;
    }
    TickTimer timer;
    TimerSet(timer, Ticks);
    while (!PortDriver.CharReady(Port) && !WaitCheck(Port, timer)) {
    }
    if (CommResult == TimedOut || CommResult == Aborted) {
        Report(Port, CommResult + kReportedOffset);
        return;
    }
    PortDriver.GetChar(Port, Ch);
}

namespace {

bool PeekReady(CommPort* Port, std::uint16_t Index) {
    return Index == 1 ? PortDriver.CharReady(Port) : InUsed(Port) >= Index;
}

}  // namespace

void PeekCharTimeout(CommPort* Port, std::uint8_t& Ch, std::uint16_t Index, std::uint16_t Ticks) {
    CommResult = 0;
    if (PeekReady(Port, Index)) {
        PortDriver.PeekChar(Port, Ch, Index);
        return;
    }
    TickTimer timer;
    TimerSet(timer, Ticks);
    // Both are asked on every pass: a character that is there when the time runs out is
    // still peeked, and the time-out is reported as well.
    bool ready = false, ended = false;
    do {
        ready = PeekReady(Port, Index);
        ended = WaitCheck(Port, timer);
    } while (!ready && !ended);
    if (ready) PortDriver.PeekChar(Port, Ch, Index);
    if (CommResult == TimedOut || CommResult == Aborted) Report(Port, CommResult + kReportedOffset);
}

void DrainOutput(CommPort* Port, std::uint16_t Ticks) {
    CommResult = 0;
    TickTimer timer;
    TimerSet(timer, Ticks);
    while (CommResult == 0 && Port->OutCount != 0 && !WaitCheck(Port, timer)) {
    }
    ReportWaitEnd(Port);
}

void WaitForString(CommPort* Port, const platform::String255& S, std::uint16_t Ticks) {
    CommResult = 0;
    // Waiting for nothing is done before it starts; the loop below would otherwise compare
    // against a character the string does not have and could only end by time-out.
    if (S.Empty()) return;
    bool ignoreCase = HasOption(Port, kOptIgnoreCase);
    platform::String255 wanted = S;
    if (ignoreCase) UpperCopy(wanted, wanted);
    TickTimer timer;
    TimerSet(timer, Ticks);
    std::size_t matched = 0;
    do {
        if (PortDriver.CharReady(Port)) {
            std::uint8_t ch = kNoChar;
            PortDriver.GetChar(Port, ch);
            ReceiveHook(Port, ch);
            if (ignoreCase) ch = std::uint8_t(platform::UpCase(char(ch)));
            ++matched;
            if (ch == wanted.At(matched - 1)) {
                if (matched == wanted.Len()) return;
            } else {
                // Only the mismatching character is looked at again, not what came before.
                matched = ch == wanted.At(0) ? 1 : 0;
            }
        }
    } while (!WaitCheck(Port, timer) && CommResult == 0);
    ReportWaitEnd(Port);
}

// --- line reading ---
bool TerminatorWaiting(CommPort* Port, std::uint16_t MaxLen, const TermSet& Terms) {
    if (!Port->CanPeek) {
        Report(Port, NeedsPeek);
        return false;
    }
    std::uint16_t waiting = InUsed(Port);
    if (MaxLen != 0 && waiting >= MaxLen) return true;
    if (SetIsEmpty(Terms)) return false;
    TermSet terms = Terms;
    if (HasOption(Port, kOptIgnoreCase)) CaseFoldSet(terms);
    for (std::uint16_t index = 1; index <= waiting; ++index) {
        std::uint8_t ch = kNoChar;
        PortDriver.PeekChar(Port, ch, index);
        if (InSet(terms, ch)) return true;
        if (index == 0xFFFF) break;
    }
    return false;
}

namespace {

// Stores Ch as character Length of the line and decides whether the line is complete (a
// terminator, or MaxLen reached); otherwise moves on to the next position. False when the
// line reached 255 characters without an end: reported, and cut there.
bool StoreLineChar(CommPort* Port, platform::String255& S, std::uint8_t ch, int& length,
                   std::uint8_t MaxLen, bool hasTerms, const TermSet& Terms, bool& done,
                   bool& hitTerm) {
    S[std::size_t(length - 1)] = static_cast<char>(ch);
    if (hasTerms && InSet(Terms, ch)) done = hitTerm = true;
    if (MaxLen != 0 && length >= MaxLen) done = true;
    if (!done && ++length > kMaxLine) {
        Report(Port, LineTooLong + kReportedOffset);
        S.SetLength(kMaxLine);
        return false;
    }
    return true;
}

}  // namespace

void ReadLineNow(CommPort* Port, platform::String255& S, std::uint8_t MaxLen, TermSet Terms) {
    CommResult = 0;
    S.SetLength(0);
    bool hasTerms = !SetIsEmpty(Terms);
    if (MaxLen == 0 && !hasTerms) {
        Report(Port, InvalidArgument);
        return;
    }
    if (hasTerms && HasOption(Port, kOptIgnoreCase)) CaseFoldSet(Terms);
    if (!HasOption(Port, kOptPartialLines) && Port->CanPeek &&
        !TerminatorWaiting(Port, MaxLen, Terms)) {
        Report(Port, NothingToRead + kReportedOffset);
        return;
    }
    int length = 1;  // position of the character being read, counted from 1
    bool done = false, hitTerm = false;
    do {
        if (!PortDriver.CharReady(Port)) {
            Report(Port, (length == 1 ? NothingToRead : LineIncomplete) + kReportedOffset);
            S.SetLength(length - 1);
            return;
        }
        std::uint8_t ch = kNoChar;
        PortDriver.GetChar(Port, ch);
        if (CommResult != 0) {
            S.SetLength(length - 1);
            return;
        }
        if (!StoreLineChar(Port, S, ch, length, MaxLen, hasTerms, Terms, done, hitTerm)) return;
    } while (!done);
    bool dropTerminator = hasTerms && hitTerm && !HasOption(Port, kOptKeepTerminator);
    S.SetLength(dropTerminator ? length - 1 : length);
}

namespace {

// A port that can look into waiting input: wait until a whole line is there, then take it.
void ReadLineWhenWaiting(CommPort* Port, platform::String255& S, std::uint8_t MaxLen,
                         const TermSet& Terms, const TickTimer& Timer) {
    while (!TerminatorWaiting(Port, MaxLen, Terms) && !WaitCheck(Port, Timer)) {
    }
    std::uint16_t waitEnd = CommResult;
    if (waitEnd != 0 && !HasOption(Port, kOptPartialLines)) {
        Report(Port, BaseCode(waitEnd) + kReportedOffset);
        return;
    }
    ReadLineNow(Port, S, MaxLen, Terms);
    std::uint16_t base = BaseCode(CommResult);
    if (waitEnd != 0 && (CommResult == 0 || base == LineIncomplete || base == NothingToRead)) {
        Report(Port, BaseCode(waitEnd) + kReportedOffset);  // what cut the wait short
    }
}

// A port that cannot: character by character, each with a fresh time-out of Ticks.
void ReadLineByChars(CommPort* Port, platform::String255& S, std::uint8_t MaxLen,
                     const TermSet& Terms, std::uint16_t Ticks) {
    bool hasTerms = !SetIsEmpty(Terms);
    int length = 1;
    bool done = false, hitTerm = false;
    do {
        std::uint8_t ch = kNoChar;
        GetCharTimeout(Port, ch, Ticks);
        if (CommResult != 0) {
            if (BaseCode(CommResult) == NothingToRead)
                Report(Port, LineIncomplete + kReportedOffset);
            S.SetLength(length - 1);
            return;
        }
        if (!StoreLineChar(Port, S, ch, length, MaxLen, hasTerms, Terms, done, hitTerm)) return;
    } while (!done);
    // Only a terminator is dropped. A line cut at MaxLen keeps its last character, as on a
    // port that can peek; dropping it would lose a character the caller never sees.
    bool dropTerminator = hitTerm && !HasOption(Port, kOptKeepTerminator);
    S.SetLength(dropTerminator ? length - 1 : length);
}

}  // namespace

void ReadLineTimeout(CommPort* Port, platform::String255& S, std::uint8_t MaxLen, TermSet Terms,
                     std::uint16_t Ticks) {
    CommResult = 0;
    S.SetLength(0);
    bool hasTerms = !SetIsEmpty(Terms);
    TickTimer timer;
    TimerSet(timer, Ticks);
    if (hasTerms && HasOption(Port, kOptIgnoreCase)) CaseFoldSet(Terms);
    if (Port->CanPeek) {
        ReadLineWhenWaiting(Port, S, MaxLen, Terms, timer);
    } else {
        ReadLineByChars(Port, S, MaxLen, Terms, Ticks);
    }
}

}  // namespace comm
