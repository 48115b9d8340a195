// The caller on standard input and output (a BBS that runs the door with its connection as
// the door's standard handles). Carrier is high until input ends or output fails.
#pragma once

#include <unistd.h>

#include "platform/serial/wire_stream.h"

namespace platform::wires {

class StdioWire : public StreamWire {
  public:
    // Tests give other descriptors than the process's own.
    StdioWire(int comNumber, WireOptions options, int in = STDIN_FILENO, int out = STDOUT_FILENO)
        : StreamWire(comNumber, options), in_(in), out_(out) {}
    void Open() override;

  protected:
    // A socket is shut down; a pipe or terminal is let go by putting /dev/null in its place,
    // so that the descriptor numbers stay taken and nothing else writes to the caller.
    void HangUp() override;

  private:
    int in_, out_;
    bool opened_ = false;
};

}  // namespace platform::wires
