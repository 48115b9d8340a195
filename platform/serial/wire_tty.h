// A host serial device (tty:DEVICE), or a terminal handed over by a BBS (fd:N): raw mode,
// the program's speed and framing applied, DTR and RTS set on the real lines, and DCD, CTS,
// DSR and RI read from them. The program dropping DTR drops the real DTR, and the modem
// hangs up by itself. A device without modem lines (a pseudo-terminal refuses the ioctls)
// is taken as always connected until it goes away, and dropping DTR then ends the line.
// The device's settings are put back at Close; a handed-over descriptor stays open.
#pragma once

#include <termios.h>

#include <string>

#include "platform/serial/wire_stream.h"

namespace platform::wires {

class TtyWire : public StreamWire {
  public:
    // Opens Device at Open.
    TtyWire(int comNumber, WireOptions options, std::string device)
        : StreamWire(comNumber, options), device_(std::move(device)) {}
    // Uses the open terminal Fd.
    TtyWire(int comNumber, WireOptions options, int fd) : StreamWire(comNumber, options), fd_(fd) {}

    void Open() override;
    void Close() override;
    void Cut() override;

    bool Carrier() const override;
    bool ClearToSend() const override;
    bool DataSetReady() const override;
    bool RingIndicator() const override;
    void SetLine(std::uint32_t baud, std::uint8_t lineControl) override;
    void SendBreak() override;

    // Whether the device answered the modem-line ioctls.
    bool HasModemLines() const { return modemLines_; }

  protected:
    void HangUp() override;
    void FarEndGone() override;
    void CheckLines() override;
    void ControlLinesChanged(bool dtrWas, bool rtsWas) override;
    // RTS is the real line's: the modem stops sending by itself.
    bool RtsStopsReading() const override { return false; }

  private:
    void ApplyLine();
    void PutBackSettings();
    bool Line(int bit) const { return modemLines_ && (status_ & bit) != 0; }

    std::string device_;
    int fd_ = -1;
    bool opened_ = false;
    bool haveSaved_ = false;
    termios saved_{};
    bool modemLines_ = false;
    int status_ = 0;
    std::uint32_t baud_ = 0;
    std::uint8_t lineControl_ = 0;
    bool lineSet_ = false;
};

// The termios speed nearest to Baud.
speed_t NearestSpeed(std::uint32_t baud);
// Puts the data bits, stop bits and parity of a line control byte into Mode.
void SetFraming(termios& mode, std::uint8_t lineControl);

}  // namespace platform::wires
