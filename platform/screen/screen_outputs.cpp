#include "platform/screen/screen_outputs.h"

#include <memory>

#include "platform/screen/plain_output.h"
#include "platform/screen/terminal_renderer.h"

namespace platform::screen {
namespace {

// --- the sysop's terminal ---

struct TerminalOutput {
    std::unique_ptr<TerminalRenderer> Renderer;
    int Id = -1;
    bool PutAside = false;  // finished for a host program while it was taken: taken again after
};
TerminalOutput terminal;

TerminalOutput& TerminalOf(void* context) {
    return *static_cast<TerminalOutput*>(context);
}

// Until the screen is taken, and while a host program has the terminal, characters go out as
// plain lines; while it is taken, long output is drawn as it comes.
void FollowRenderer(TerminalOutput& t) {
    bool taken = t.Renderer->Taken();
    SetListenerWants(t.Id, ListenerWants{.Text = !taken, .LongOutput = taken});
}

void TerminalText(void* context, std::uint8_t ch, bool) {
    if (ch != '\a') TerminalOf(context).Renderer->PlainChar(ch);  // the bell comes as Bell
}

void TerminalTaken(void* context, const Frame& frame) {
    TerminalOutput& t = TerminalOf(context);
    t.Renderer->Take(frame);
    FollowRenderer(t);
}

void TerminalChanged(void* context, const Frame& frame) {
    TerminalOf(context).Renderer->Draw(frame);
}

void TerminalBell(void* context) {
    TerminalOf(context).Renderer->Bell();
}

void TerminalPutAside(void* context, const Frame& frame) {
    TerminalOutput& t = TerminalOf(context);
    if (!t.Renderer->Taken()) return;
    t.Renderer->Finish(frame);
    t.PutAside = true;
    FollowRenderer(t);
}

void TerminalTakenBack(void* context, const Frame& frame) {
    TerminalOutput& t = TerminalOf(context);
    if (!t.PutAside) return;
    t.PutAside = false;
    t.Renderer->Take(frame);
    FollowRenderer(t);
}

void TerminalEnded(void* context, const Frame& frame) {
    TerminalOutput& t = TerminalOf(context);
    t.Renderer->Finish(frame);
    t = TerminalOutput{};
}

void StartTerminal() {
    terminal = TerminalOutput{};
    terminal.Renderer =
        std::make_unique<TerminalRenderer>(TerminalFd(), ColourDepthFromEnvironment());
    terminal.Id = AddListener(Listener{.Context = &terminal,
                                       .Text = TerminalText,
                                       .Taken = TerminalTaken,
                                       .Changed = TerminalChanged,
                                       .Bell = TerminalBell,
                                       .PutAside = TerminalPutAside,
                                       .TakenBack = TerminalTakenBack,
                                       .Ended = TerminalEnded},
                              ListenerWants{.Text = true});
}

// --- plain lines on a standard output that is no terminal ---

std::unique_ptr<PlainOutput> lines;

void LinesText(void*, std::uint8_t ch, bool asLine) {
    if (asLine) lines->Char(ch);
}

void LinesChanged(void*, const Frame&) {
    lines->WriteOut();
}

void LinesEnded(void*, const Frame&) {
    lines.reset();  // what is buffered goes out
}

void StartLines() {
    lines = std::make_unique<PlainOutput>(TerminalFd());
    AddListener(Listener{.Text = LinesText, .Changed = LinesChanged, .Ended = LinesEnded},
                ListenerWants{.Text = true, .LinesOnly = true});
}

}  // namespace

void StartOutputs(ScreenKind kind) {
    if (kind == ScreenKind::Tty) StartTerminal();
    if (kind == ScreenKind::Plain) StartLines();
}

}  // namespace platform::screen
