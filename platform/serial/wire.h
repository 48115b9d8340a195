// A COM port's wire: where the bytes of the emulated UART go. Backed by a TCP connection
// (listening or connecting), a descriptor handed over by a BBS, standard input/output, a new
// pseudo-terminal, a host serial device, or memory (tests). Optional Telnet framing and
// UTF-8 translation sit between the chip and the connection.
#pragma once

#include <chrono>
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
    // The same, only when the byte can be appended without a call; false leaves it unsent.
    bool SendByteAtOnce(std::uint8_t byte) {
        if (byteRoom_ == 0 || byteBuffer_->size() == byteBuffer_->capacity()) return false;
        --byteRoom_;
        byteBuffer_->push_back(byte);
        return true;
    }
    // Count bytes, as SendByteAtOnce: all appended, or none and false.
    bool SendBytesAtOnce(const std::uint8_t* data, std::size_t count) {
        if (byteRoom_ == 0 || byteRoom_ < count ||
            byteBuffer_->capacity() - byteBuffer_->size() < count)
            return false;
        byteRoom_ -= count;
        byteBuffer_->insert(byteBuffer_->end(), data, data + count);
        return true;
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
    // Descriptor that must take output again before queued bytes can move, or -1: an idle
    // machine wakes when it becomes writable.
    virtual int WritableFd() const { return -1; }
    // When the wire has work of its own to do at a safe point (received bytes it holds back
    // go on), on the host's steady clock: an idle machine wakes by then. max(): none.
    virtual std::chrono::steady_clock::time_point DueAt() const {
        return std::chrono::steady_clock::time_point::max();
    }
    // At shutdown: closes what the wire opened (a descriptor handed over by a BBS stays open).
    virtual void Close() = 0;
    // The host ended the call (a hang-up or termination signal reached the machine): the line
    // goes at once without waiting for queued output, and carrier stays down.
    virtual void Cut() { Close(); }

  protected:
    std::size_t available_ = 0;
    // Where SendByte appends, and how many more bytes it may before it must call Send. A
    // wire sets the room again whenever its buffer or its state changes.
    std::vector<std::uint8_t>* byteBuffer_ = nullptr;
    std::size_t byteRoom_ = 0;
};

}  // namespace platform::wires
