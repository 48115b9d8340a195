// TCP wires: one caller accepted on a listening port, a connection made to a host, or a
// socket handed over by a BBS (fd:N), which is used as it is and never closed by us: when the
// program drops DTR it is shut down, which hangs the caller up as a modem would, but the
// descriptor stays the BBS's to close.
#pragma once

#include <atomic>
#include <string>

#include "platform/serial/wire_stream.h"

namespace platform::wires {

class SocketWire : public StreamWire {
  public:
    enum class Mode { Listen, Connect, HandedOver };

    // Host and port for Listen and Connect; Fd for HandedOver. Listen on port 0 takes any
    // free port (the notice names it).
    SocketWire(int comNumber, WireOptions options, Mode mode, std::string host, std::string port,
               int fd = -1);

    void Open() override;

    Mode WireMode() const { return mode_; }
    // The port a Listen wire waits on (0 until it listens); may be read from another thread.
    int ListeningPort() const { return listeningPort_.load(); }

  private:
    void ListenAndAccept();
    void ConnectOut();
    void Connected(int fd, bool owned);

    Mode mode_;
    std::string host_, port_;
    int fd_;
    bool opened_ = false;
    std::atomic<int> listeningPort_{0};
};

}  // namespace platform::wires
