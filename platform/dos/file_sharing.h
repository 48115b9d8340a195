// DOS sharing modes between processes (other nodes of the board), with open-file-description
// locks on bytes far past any data: one byte each for "open for reading", "open for
// writing", "denies reading" and "denies writing", taken shared by every handle that has
// that property, and a gate byte taken exclusively while an open checks and takes its own.
// Each property has a second byte, held alongside it, that an open kept out waits on, and a
// third that such opens queue on.
#pragma once

#include <cstdint>

namespace platform::dos {

// The sharing part of an open mode byte: 00h compatibility, 10h deny all, 20h deny write,
// 30h deny read, 40h deny none. Compatibility counts as deny none.
struct ShareRequest {
    bool reads = false, writes = false;
    bool deniesRead = false, deniesWrite = false;
};
ShareRequest ShareRequestOf(std::uint8_t mode);

// The property of other holders that kept an open out.
enum class ShareProperty : std::uint8_t {
    None,
    OpenForRead,
    OpenForWrite,
    DeniesRead,
    DeniesWrite
};

// Checks the other holders of the file open on DataFd against Request and, when nothing
// conflicts, takes this handle's locks. Returns the lock descriptor (kept as long as the
// handle: DataFd itself when DataReadsAndWrites says it is open for both, else one of its
// own) or -1 with Error set (32 on a conflict, with Conflict the property in the way).
int AcquireShare(int dataFd, bool dataReadsAndWrites, const ShareRequest& request,
                 std::uint16_t& error, ShareProperty& conflict);
// Lets go of the lock descriptor of the handle open on DataFd; the locks on DataFd itself
// go when it closes.
void ReleaseShare(int lockFd, int dataFd);

// A wait for the holders in an open's way to let go, kept across the retries of one open.
// Waiters for the same property of a file queue one behind the other, so that a holder's
// going wakes the first of them only; the first keeps its place until its open is through.
struct ShareWait {
    int fd = -1;  // an open file description of the wait's own on the file
    std::uint64_t device = 0, inode = 0;
    ShareProperty property = ShareProperty::None;
};

// Waits until no other handle on the file open on DataFd holds Property, or Micros pass,
// whichever is first: it wakes as soon as the last such holder closes or dies (and the
// waiters before it have had their turn). True when they let go in time.
bool WaitForRelease(ShareWait& wait, int dataFd, ShareProperty property, std::int64_t micros);
// Ends the wait and gives up its place, when the open is through.
void EndShareWait(ShareWait& wait);

}  // namespace platform::dos
