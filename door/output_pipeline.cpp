#include "door/output_pipeline.h"

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "console/ansi_emulator.h"
#include "console/clock_text.h"
#include "door/colour_codes.h"
#include "door/door_state.h"
#include "door/key_input.h"
#include "door/macros.h"
#include "door/screen_chars.h"
#include "platform/runtime/runtime.h"

namespace door {

namespace {

[[gnu::always_inline]] inline bool CarrierLost() {
    return DoorState.CarrierCheck && !comm::CarrierDetected(DoorState.DoorPort);
}

// Whether a step before the screens would change a text with this byte: the sign of a pipe
// code, macro or @X code that is on, or a bell in quiet mode.
[[gnu::always_inline]] inline bool StepWouldChange(char ch) {
    return (ch == '|' && DoorState.PipeCodesOn) ||
           (ch == '@' && (DoorState.MacrosOn || DoorState.AtXCodesOn)) ||
           (ch == kBell && DoorState.QuietMode);
}

bool StepsWouldChange(std::string_view Text) {
    for (char ch : Text) {
        if (StepWouldChange(ch)) return true;
    }
    return false;
}

// DoorSendChar, inline where the pipeline sends.
[[gnu::always_inline]] inline void SendChar(std::uint8_t Ch) {
    while (!comm::PortDriver.TransmitReady(DoorState.DoorPort)) GiveUpTimeSlice();
    comm::PortDriver.PutChar(DoorState.DoorPort, Ch);
}

void SendToCaller(std::string_view Text) {
    if (DoorState.LocalMode) return;
    for (char ch : Text) SendChar(std::uint8_t(ch));
}

[[noreturn]] void EndForLostCarrier() {
    platform::runtime::WriteLn(kNoCarrierText);
    platform::runtime::Halt(kNoCarrierExitCode);
}

// The steps that change the text, on a copy of its own.
[[gnu::noinline]] void RunPipelineOnCopy(std::string_view Text, bool lineEnd) {
    ShortStr<255> copy = Text;
    if (DoorState.PipeCodesOn && copy.Contains('|')) ProcessPipeCodes(copy);
    if (DoorState.MacrosOn && copy.Contains('@')) ExpandMacros(copy);
    if (DoorState.AtXCodesOn && copy.Contains('@')) ProcessAtXCodes(copy);
    if (lineEnd) copy += "\r\n";  // what does not fit is lost
    LocalWrite(copy);
    SendToCaller(copy.View());
}

void RunPipeline(std::string_view Text, bool lineEnd) {
    Text = Text.substr(0, ShortStr<255>::kCapacity);
    if (CarrierLost()) EndForLostCarrier();
    // A text no step changes needs no copy of its own: most of a display file's bytes.
    if (lineEnd || StepsWouldChange(Text)) return RunPipelineOnCopy(Text, lineEnd);
    console::AnsiWriteString(Text);
    SendToCaller(Text);
}

// The same for a text of one byte, which a display writes for every byte of its file.
void RunPipelineOnByte(char Ch) {
    if (CarrierLost()) EndForLostCarrier();
    if (StepWouldChange(Ch)) return RunPipelineOnCopy(std::string_view(&Ch, 1), false);
    console::AnsiWriteChar(Ch);
    if (!DoorState.LocalMode) SendChar(std::uint8_t(Ch));
}

}  // namespace

void DoorWrite(const ShortStr<255>& Text) {
    RunPipeline(Text.View(), false);
}

void DoorWriteBytes(std::string_view Text) {
    if (Text.size() == 1) return RunPipelineOnByte(Text[0]);
    RunPipeline(Text, false);
}

void DoorWriteLn(const ShortStr<255>& Text) {
    RunPipeline(Text.View(), true);
}

void DoorNewLine() {
    DoorWrite("\r\n");
}

void DoorClearScreen() {
    DoorWrite("\x1b[2J");
}

void DoorSaveCursor() {
    DoorWrite("\x1b[s");
}

void DoorRestoreCursor() {
    DoorWrite("\x1b[u");
}

void DoorSetColour(std::uint8_t Colour) {
    if (DoorState.AnsiOn) DoorWrite(SgrFor(Colour) + "m");
}

void DoorPipeColour(std::uint8_t Fore, std::uint8_t Back) {
    if (!DoorState.AnsiOn) return;
    bool saved = DoorState.PipeCodesOn;
    DoorState.PipeCodesOn = true;
    DoorWrite("|" + console::TwoDigits(Fore) + "|" + console::TwoDigits(std::uint16_t(Back + 40)));
    DoorState.PipeCodesOn = saved;
}

void LocalWrite(ShortStr<255>& Text) {
    if (DoorState.QuietMode) {
        for (std::size_t i = Text.Len(); i > 0; --i) {
            if (Text[i - 1] == kBell) Text.Delete(i - 1, 1);
        }
    }
    console::AnsiWriteString(Text);
}

void DoorSendChar(std::uint8_t Ch) {
    SendChar(Ch);
}

}  // namespace door
