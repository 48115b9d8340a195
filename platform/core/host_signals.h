// The host's termination signals as the machine takes them. SIGHUP, SIGTERM and SIGINT do
// not kill the process: the handler notes the first one and wakes the machine, which then
// cuts every line (carrier drops, as when a caller hangs up) so that the program ends through
// its exit chain. Another signal while that runs changes nothing. SIGXFSZ is ignored: a write
// past the file-size limit fails as on a full disk.
#pragma once

namespace platform::signals {

// Takes SIGHUP, SIGTERM and SIGINT from now on, and ignores SIGXFSZ (a real run; tests that
// want it). Idempotent.
void Install();
// Puts back what the process had before Install and forgets any signal (tests).
void Remove();
bool Installed();

// The first signal that came and is not held back; 0 while none has.
int Taken();
// Readable from the moment a signal is taken until Drain; -1 when not installed. A wait
// that must end when the host asks the program to stop polls it too.
int WakeFd();
void Drain();

// While a child program runs, a signal is kept until the door is back: Hold keeps what comes
// from being taken, Release (as often as Hold was called) takes what came meanwhile.
void Hold();
void Release();

}  // namespace platform::signals
