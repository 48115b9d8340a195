// A COM port's wire: where the bytes of the emulated UART go. Backed by a TCP connection
// (listening or connecting), a descriptor handed over by a BBS, standard input/output, a new
// pseudo-terminal, a host serial device, or memory (tests). Optional Telnet framing and
// UTF-8 translation sit between the chip and the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wires {

class Wire {
  public:
    virtual ~Wire() = default;

    // The program touched the port for the first time (a listening wire waits for its
    // caller here, saying so on standard error).
    virtual void Open() {}

    // Takes in what the host has for this wire and notices a far end that went away. Must
    // be cheap: called at every safe point, it makes a system call only when enough time
    // has passed since the last one or when the machine is about to idle.
    virtual void Poll() = 0;
    // Moves up to Max received bytes (framing already removed) to Buffer; never blocks.
    virtual std::size_t Receive(std::uint8_t* buffer, std::size_t max) = 0;
    // How many received bytes wait for Receive. Not virtual: the chip asks at every line
    // status read, so each wire keeps the count in available_ as bytes arrive and leave.
    std::size_t Available() const { return available_; }

    // Queues bytes for the far end; returns how many it took (fewer when the far end is not
    // keeping up: the chip then holds its transmitter). Gathered, not one write per byte.
    virtual std::size_t Send(const std::uint8_t* data, std::size_t count) = 0;
    // One byte, as Send. A wire that gathers plain bytes leaves room for them to be appended
    // to its buffer here, without a call: the chip sends a door's output a byte at a time.
    std::size_t SendByte(std::uint8_t byte) {
        if (byteRoom_ != 0) {
            --byteRoom_;
            byteBuffer_->push_back(byte);
            return 1;
        }
        return Send(&byte, 1);
    }
    // Sends what is queued (at yields, idle waits, shutdown).
    virtual void Flush() = 0;

    // Modem status lines as the UART sees them.
    virtual bool Carrier() const = 0;  // DCD: the far end is connected
    virtual bool ClearToSend() const { return true; }
    virtual bool DataSetReady() const { return Carrier(); }
    virtual bool RingIndicator() const { return false; }
    // Modem control lines from the UART. DTR dropping hangs the line up.
    virtual void SetControlLines(bool dtr, bool rts) = 0;
    // Speed and framing the program set (applied to a host serial device).
    virtual void SetLine(std::uint32_t /*baud*/, std::uint8_t /*lineControl*/) {}
    virtual void SendBreak() {}

    // Descriptor to wait on when the machine idles, or -1.
    // It changes at Open, when the line drops, and while received bytes wait for the chip
    // (a descriptor whose input is not being taken would end every wait at once).
    virtual int WaitFd() const { return -1; }
    // The machine waited on WaitFd() and found it Readable or not: a wire that reads on a
    // timer reads at once after input, and need not look again just after nothing came.
    virtual void WaitEnded(bool /*readable*/) {}
    // At shutdown: closes what the wire opened (a descriptor handed over by a BBS stays open).
    virtual void Close() = 0;

  protected:
    std::size_t available_ = 0;
    // Where SendByte appends, and how many more bytes it may before it must call Send. A
    // wire sets the room again whenever its buffer or its state changes.
    std::vector<std::uint8_t>* byteBuffer_ = nullptr;
    std::size_t byteRoom_ = 0;
};

// Builds a wire from a GANTRY_COMn setting's wire part (before the chip options), e.g.
// "tcp-listen:2323,telnet" or "pty:/tmp/com1". Error describes a bad setting.
std::unique_ptr<Wire> MakeWire(std::string_view setting, int comNumber, std::string& error);

// A wire in memory whose far end a test plays.
class MemoryWire : public Wire {
  public:
    // The far end types bytes; they reach the chip at the next safe point.
    void FarSend(std::string_view bytes);
    // Everything the program sent so far (flushed or not), and clearing it.
    std::string FarReceived() const { return sent_; }
    void ClearFarReceived() { sent_.clear(); }
    void SetCarrier(bool on) { carrier_ = on; }
    void SetClearToSend(bool on) { cts_ = on; }
    void SetDataSetReady(bool on) { dsr_ = on; }
    void SetRing(bool on) { ring_ = on; }
    // The far end stops taking bytes after this many more (backpressure); -1: no limit.
    void SetSendRoom(long room) { room_ = room; }
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    int HangUps() const { return hangUps_; }
    std::uint32_t Baud() const { return baud_; }
    std::uint8_t LineControl() const { return lcr_; }
    int Breaks() const { return breaks_; }
    bool Opened() const { return opened_; }
    bool Closed() const { return closed_; }

    void Open() override { opened_ = true; }
    void Poll() override {}
    std::size_t Receive(std::uint8_t* buffer, std::size_t max) override;
    std::size_t Send(const std::uint8_t* data, std::size_t count) override;
    void Flush() override {}
    bool Carrier() const override { return carrier_; }
    bool ClearToSend() const override { return cts_; }
    bool DataSetReady() const override { return dsr_; }
    bool RingIndicator() const override { return ring_; }
    void SetControlLines(bool dtr, bool rts) override;
    void SetLine(std::uint32_t baud, std::uint8_t lineControl) override {
        baud_ = baud;
        lcr_ = lineControl;
    }
    void SendBreak() override { ++breaks_; }
    void Close() override { closed_ = true; }

  private:
    std::string incoming_;
    std::size_t readAt_ = 0;
    std::string sent_;
    bool carrier_ = true, cts_ = true, dsr_ = true, ring_ = false;
    bool dtr_ = false, rts_ = false;
    long room_ = -1;
    int hangUps_ = 0;
    int breaks_ = 0;
    std::uint32_t baud_ = 0;
    std::uint8_t lcr_ = 0;
    bool opened_ = false, closed_ = false;
};

}  // namespace platform::wires
