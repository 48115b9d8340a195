// A wire in memory, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial/wire.h"

namespace platform::wires {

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
