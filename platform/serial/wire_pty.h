// A new pseudo-terminal whose slave side is the caller's line: a terminal program (or a
// test) opens the slave and talks to the door through it.
//
// Carrier is "someone has the slave open". Linux reports POLLHUP on the master while no one
// does, and reads give EIO; so the wire opens the slave once itself (to put it in raw mode)
// and closes it, and from then on the master's hang-up state is the carrier. Open waits for
// the first opener, as a listening TCP wire waits for its caller, so that a door which looks
// at carrier first thing finds its caller there. A caller who closes the slave drops
// carrier; one who opens it again raises it. The program dropping DTR closes the master:
// whoever has the slave sees the hang-up (EIO, and SIGHUP if it is their controlling
// terminal), and the line stays down. Before the master closes, the wire waits a little for
// the caller to read what was sent last.
#pragma once

#include <string>

#include "platform/serial/wire_stream.h"

namespace platform::wires {

class PtyWire : public StreamWire {
  public:
    // Link: where to put a symbolic link to the slave (empty: none).
    PtyWire(int comNumber, WireOptions options, std::string link)
        : StreamWire(comNumber, options), link_(std::move(link)) {}
    ~PtyWire() override;

    void Open() override;
    void Close() override;
    void Cut() override;

    // The slave's name, once Open made it ("" before, or when it failed).
    std::string SlaveName() const;

  protected:
    void HangUp() override;
    void FarEndGone() override;
    void CheckLines() override;

  private:
    bool CreatePty();
    bool MakeLink();
    void RemoveLink();
    bool SlaveOpen() const;
    // Closing the master throws away what the caller has not read yet: wait (at most
    // kCloseDrainTime) until the slave has taken it.
    void WaitUntilRead();

    std::string link_;
    std::string slave_;
    int master_ = -1;
    bool linked_ = false;
    bool opened_ = false;
    bool hungUp_ = false;
};

}  // namespace platform::wires
