// What every wire on host descriptors shares: gathering the chip's bytes into few writes,
// holding them when the far end is slow (and then taking fewer), reading at a pace that costs
// no system call per safe point, Telnet framing and UTF-8 translation, carrier that drops
// when the far end goes away, and RTS as flow control: while the chip holds RTS low the wire
// gives it nothing and takes nothing from the host, so the kernel's buffer (and the sender's
// TCP window) keeps the rest, as a caller's modem stops sending.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/caller_keys.h"
#include "platform/serial/caller_terminal.h"
#include "platform/serial/telnet_codec.h"
#include "platform/serial/utf8_codec.h"
#include "platform/serial/wire.h"

namespace platform::wires {

struct WireOptions {
    bool Telnet = false;   // also takes a lone LF from the caller as Enter
    bool Utf8 = false;     // also puts the cursor home after each clear screen
    bool RawDel = false;   // the caller's DEL stays DEL instead of becoming Backspace
    bool RawKeys = false;  // the caller's VT key sequences stay as they come
    bool LfEnter = false;  // CR LF, CR NUL and a lone LF from the caller are one CR
};

class StreamWire : public Wire {
  public:
    using Clock = std::chrono::steady_clock;

    // Queued output is written at once when it reaches this size,
    static constexpr std::size_t kGatherBytes = 16 * 1024;
    // or when its first byte has waited this long (or at Flush).
    static constexpr auto kGatherTime = std::chrono::milliseconds(1);
    // Beyond this much queued output Send takes no more: the chip holds its transmitter.
    static constexpr std::size_t kPendingLimit = 64 * 1024;
    // A read is made only this long after the previous one, unless that one found data.
    static constexpr auto kReadInterval = std::chrono::microseconds(150);
    static constexpr std::size_t kReadChunk = 4096;
    // Received bytes held for the chip; beyond this the kernel keeps the rest.
    static constexpr std::size_t kReceiveHold = 4096;
    // Modem status and pseudo-terminal state are looked at this often.
    static constexpr auto kLineCheckInterval = std::chrono::milliseconds(2);
    // At hang-up and shutdown, how long queued output may take to leave.
    static constexpr auto kCloseDrainTime = std::chrono::seconds(2);

    StreamWire(int comNumber, WireOptions options);
    ~StreamWire() override;
    StreamWire(const StreamWire&) = delete;
    StreamWire& operator=(const StreamWire&) = delete;

    void Poll() override;
    std::size_t Receive(std::uint8_t* buffer, std::size_t max) override;
    std::size_t Send(const std::uint8_t* data, std::size_t count) override;
    void Flush() override;
    bool Carrier() const override { return up_; }
    void SetControlLines(bool dtr, bool rts) override;
    int WaitFd() const override;
    void WaitEnded(bool readable) override;
    int WritableFd() const override;
    Clock::time_point DueAt() const override;
    void Close() override;
    void Cut() override;

    // For tests and benchmarks: system calls made so far, and output not yet written.
    std::uint64_t ReadCalls() const { return readCalls_; }
    std::uint64_t WriteCalls() const { return writeCalls_; }
    std::size_t Pending() const { return pending_.size() - pendingAt_; }

  protected:
    // The descriptors a connection's bytes move through.
    struct Channel {
        int ReadFd = -1;
        int WriteFd = -1;
        bool Owned = false;  // closed when the line goes; otherwise the BBS's
    };

    // The connection is up: carrier rises and the Telnet offers go out.
    void Connect(const Channel& channel);
    // Carrier drops; output still queued has nobody to go to.
    void LineDown();
    // Gives the descriptors back: closes what we opened, puts back flags we changed.
    void Release();
    // Tries to write queued output for up to kCloseDrainTime.
    void Drain();
    // Writes a line to standard error, prefixed with the port's name.
    void Say(const std::string& text) const;

    bool Up() const { return up_; }
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    const Channel& CurrentChannel() const { return channel_; }

    // The program dropped DTR: by default the connection is ended (shut down, so that the
    // far end sees it even if a copy of the descriptor lives on) and released.
    virtual void HangUp();
    // Reads ended (EOF, reset, EIO) or a write failed.
    virtual void FarEndGone();
    // Called every kLineCheckInterval while a channel is held.
    virtual void CheckLines() {}
    // DTR or RTS changed (before any hang-up).
    virtual void ControlLinesChanged(bool /*dtrWas*/, bool /*rtsWas*/) {}
    // Whether RTS low stops reading from the host. A wire whose RTS reaches a real line
    // reads on: the modem at the far end of that line stops by itself.
    virtual bool RtsStopsReading() const { return true; }

  private:
    // Received bytes not yet given to the chip, and what the chip may take of them now.
    std::size_t Held() const { return received_.size() - receivedAt_; }
    void UpdateAvailable() { available_ = rts_ ? Held() : 0; }
    // The room SendByte may fill: plain bytes joining gathered output that is not yet due.
    void UpdateByteRoom();
    struct FdState {
        int Fd = -1;
        bool Socket = false;
        bool Pipe = false;
        int OldFlags = -1;  // flags before we made it non-blocking, or -1
    };
    FdState Prepare(int fd);
    void Restore(FdState& state);

    void ReadIncoming();
    void Deliver(const std::uint8_t* bytes, std::size_t count);
    // Received bytes are appended from here on: what the chip has taken is dropped first.
    void CompactReceived();
    // The start of a key held back too long goes on as it came.
    void ReleaseHeldKey();
    void QueueRaw(const std::vector<std::uint8_t>& bytes);
    void WritePending(Clock::time_point now);
    long WriteSome(const std::uint8_t* data, std::size_t count);
    long ReadSome(std::uint8_t* buffer, std::size_t count);

    int comNumber_;
    WireOptions options_;
    Channel channel_;
    FdState read_, write_;
    bool up_ = false;
    // RTS starts high: a wire nobody has told otherwise passes on what arrives.
    bool dtr_ = false, rts_ = true;

    TelnetCodec telnet_;
    EnterKey enter_;  // without Telnet, with LfEnter
    Utf8Decoder utf8_;
    CallerKeys keys_;
    Clock::time_point keyHeldSince_{};  // when the last byte of a held key's start came
    ClearScreenHome home_;
    std::vector<std::uint8_t> deframed_, replies_, translated_;

    std::vector<std::uint8_t> received_;
    std::size_t receivedAt_ = 0;

    std::vector<std::uint8_t> pending_;
    std::size_t pendingAt_ = 0;
    Clock::time_point pendingSince_{};
    bool writeBlocked_ = false;

    Clock::time_point lastRead_{};
    Clock::time_point lastLineCheck_{};
    bool readAgain_ = true;
    std::uint64_t readCalls_ = 0, writeCalls_ = 0;
};

}  // namespace platform::wires
