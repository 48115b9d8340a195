// What this machine offers a program that a PC does not. Everything else the system reaches
// as a PC program would (interrupts, I/O ports, the BIOS data area, the run-time); these few
// services have no PC counterpart, so they are called by name, and only from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::screen {
// Until the door takes the screen, output reads as plain lines on the terminal; after it,
// the screen is drawn in place. A plain screen sends out, as lines, what is written before
// the screen is taken, what the program writes to its standard output at any time, and what
// its exit chain writes (its last words: an error report, say).
void TakeScreen();
bool ScreenTaken();
}  // namespace platform::screen

namespace platform::seat {
// A machine without a terminal publishes its screen and keyboard for the sysop's seat (when
// configured to), on a socket whose default name carries the node the program serves, and
// says where on standard error.
void OpenForNode(int node);
// What the list of the nodes shows of this one besides its node and since when it runs: who
// is on it, what they are doing and the minutes they have left (negative: no limit), as the
// program's own text (CP437). Each seat that attaches is told.
void TellStatus(std::string_view who, std::string_view doing, int minutesLeft);
}  // namespace platform::seat

namespace platform::events {
// A program that waits says when its wait next has something to do unless input comes (a
// key, the line): not before Ms of the machine's clock from now (0 or less says nothing), or
// now. Until it next reads the clock, its idle calls sleep until then instead of waking at
// every tick it could see, or do not sleep at all: the machine cannot see a byte that waits
// in a driver's buffer in the program's memory.
void NothingDueFor(std::int64_t ms);
void SomethingDueNow();
}  // namespace platform::events

namespace platform::dos {
// Renames From over To in one step, so that a reader finds either the old file or the new
// one, never none. DOS's own rename (INT 21h 56h) refuses an existing target.
std::uint16_t ReplaceFile(std::string_view from, std::string_view to);
// A file the program must not leave behind should it be killed while a host program runs
// (the swap file that holds its memory): the machine removes it then. Marked from its
// creation until it is deleted or to be kept.
void MarkToRemoveIfKilled(std::string_view name);
void UnmarkToRemoveIfKilled(std::string_view name);
}  // namespace platform::dos
