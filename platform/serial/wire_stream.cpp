#include "platform/serial/wire_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/core/quiet_write.h"

namespace platform::wires {

namespace {

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

StreamWire::StreamWire(int comNumber, WireOptions options)
    : comNumber_(comNumber), options_(options) {
    byteBuffer_ = &pending_;
}

StreamWire::~StreamWire() {
    Release();
}

StreamWire::FdState StreamWire::Prepare(int fd) {
    FdState state;
    state.Fd = fd;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        state.Socket = S_ISSOCK(info.st_mode);
        state.Pipe = S_ISFIFO(info.st_mode);
    }
    // Sockets get MSG_DONTWAIT per call; anything else is made non-blocking while we hold it.
    if (!state.Socket) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK)) {
            state.OldFlags = flags;
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
    }
    return state;
}

void StreamWire::Restore(FdState& state) {
    if (state.Fd >= 0 && state.OldFlags >= 0) fcntl(state.Fd, F_SETFL, state.OldFlags);
    state = FdState{};
}

void StreamWire::Connect(const Channel& channel) {
    channel_ = channel;
    read_ = Prepare(channel.ReadFd);
    if (channel.WriteFd == channel.ReadFd) {
        write_ = read_;
        write_.OldFlags = -1;  // put back once, through the read side
    } else {
        write_ = Prepare(channel.WriteFd);
    }
    up_ = true;
    readAgain_ = true;
    enter_ = EnterKey{};  // a new caller's first LF is a line end of its own
    if (options_.Telnet) {
        replies_.clear();
        telnet_.Start(replies_);
        QueueRaw(replies_);
        WritePending(Clock::now());
    }
}

void StreamWire::LineDown() {
    // The start of a key the caller sent last goes to the chip as it came: nothing more will
    // come to make it whole, and nothing is left waiting for a time.
    if (keys_.Holding()) ReleaseHeldKey();
    up_ = false;
    pending_.clear();
    pendingAt_ = 0;
    writeBlocked_ = false;
    UpdateByteRoom();
}

void StreamWire::Release() {
    Restore(read_);
    Restore(write_);
    if (channel_.Owned) {
        if (channel_.ReadFd >= 0) close(channel_.ReadFd);
        if (channel_.WriteFd >= 0 && channel_.WriteFd != channel_.ReadFd) close(channel_.WriteFd);
    }
    channel_ = Channel{};
}

void StreamWire::Say(const std::string& text) const {
    const std::string line = "COM" + std::to_string(comNumber_) + ": " + text + "\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
}

void StreamWire::HangUp() {
    Drain();
    if (read_.Socket) shutdown(channel_.ReadFd, SHUT_RDWR);
    if (write_.Socket && channel_.WriteFd != channel_.ReadFd) shutdown(channel_.WriteFd, SHUT_RDWR);
    LineDown();
    Release();
}

void StreamWire::FarEndGone() {
    LineDown();
    Release();
}

void StreamWire::SetControlLines(bool dtr, bool rts) {
    const bool dtrWas = dtr_, rtsWas = rts_;
    dtr_ = dtr;
    rts_ = rts;
    if (rts != rtsWas) {
        UpdateAvailable();
        if (rts) readAgain_ = true;  // what the host kept comes in at the next safe point
    }
    if (dtr != dtrWas || rts != rtsWas) ControlLinesChanged(dtrWas, rtsWas);
    // Only a fall counts: a program that starts with DTR low has not hung anything up.
    if (dtrWas && !dtr && up_) HangUp();
}

int StreamWire::WaitFd() const {
    // A descriptor whose input we are not taking (the chip is behind, RTS is low, or the
    // line is down) would wake every wait at once.
    if (!up_ || Held() >= kReceiveHold || (!rts_ && RtsStopsReading())) return -1;
    return channel_.ReadFd;
}

void StreamWire::Poll() {
    if (channel_.ReadFd < 0) return;
    const Clock::time_point now = Clock::now();
    if (up_ && Pending() > 0 && now - pendingSince_ >= kGatherTime) WritePending(now);
    if (up_ && (readAgain_ || now - lastRead_ >= kReadInterval)) {
        lastRead_ = now;
        ReadIncoming();
    }
    if (keys_.Holding() && now >= keyHeldSince_ + CallerKeys::kHoldTime) ReleaseHeldKey();
    if (channel_.ReadFd >= 0 && now - lastLineCheck_ >= kLineCheckInterval) {
        lastLineCheck_ = now;
        CheckLines();
    }
}

long StreamWire::ReadSome(std::uint8_t* buffer, std::size_t count) {
    ++readCalls_;
    if (read_.Socket) return long(recv(read_.Fd, buffer, count, MSG_DONTWAIT));
    return long(read(read_.Fd, buffer, count));
}

void StreamWire::ReadIncoming() {
    if (Held() >= kReceiveHold || (!rts_ && RtsStopsReading())) {
        readAgain_ = false;
        return;
    }
    std::uint8_t buffer[kReadChunk];
    long n;
    do {
        n = ReadSome(buffer, std::min(kReadChunk, kReceiveHold - Held()));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        readAgain_ = true;  // more may be flowing: look again at the next safe point
        Deliver(buffer, std::size_t(n));
    } else if (n < 0 && WouldBlock(errno)) {
        readAgain_ = false;
    } else {
        FarEndGone();
    }
}

void StreamWire::CompactReceived() {
    if (receivedAt_ > 0 && receivedAt_ == received_.size()) {
        received_.clear();
        receivedAt_ = 0;
    }
}

// The caller's bytes on their way to the chip: framing off, line ends as Enter, UTF-8 back to
// CP437, then DEL and the VT keys in the forms the door knows.
void StreamWire::Deliver(const std::uint8_t* bytes, std::size_t count) {
    if (options_.Telnet) {
        deframed_.clear();
        replies_.clear();
        telnet_.Decode(bytes, count, deframed_, replies_);
        if (!replies_.empty()) QueueRaw(replies_);
        bytes = deframed_.data();
        count = deframed_.size();
    } else if (options_.LfEnter) {
        deframed_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t byte = bytes[i];
            if (enter_.Take(byte)) deframed_.push_back(byte);
        }
        bytes = deframed_.data();
        count = deframed_.size();
    }
    if (options_.Utf8) {
        translated_.clear();
        utf8_.Decode(bytes, count, translated_);
        bytes = translated_.data();
        count = translated_.size();
    }
    CompactReceived();
    const std::size_t from = received_.size();
    if (options_.RawKeys) {
        received_.insert(received_.end(), bytes, bytes + count);
    } else {
        keys_.Translate(bytes, count, received_);
        if (keys_.Holding() && count > 0) keyHeldSince_ = Clock::now();
    }
    if (!options_.RawDel) DelToBackspace(received_.data() + from, received_.size() - from);
    UpdateAvailable();
}

void StreamWire::ReleaseHeldKey() {
    CompactReceived();
    keys_.Release(received_);
    UpdateAvailable();
}

StreamWire::Clock::time_point StreamWire::DueAt() const {
    return keys_.Holding() ? keyHeldSince_ + CallerKeys::kHoldTime : Clock::time_point::max();
}

std::size_t StreamWire::Receive(std::uint8_t* buffer, std::size_t max) {
    const std::size_t n = std::min(max, Available());
    std::copy_n(received_.data() + receivedAt_, n, buffer);
    receivedAt_ += n;
    if (receivedAt_ == received_.size()) {
        received_.clear();
        receivedAt_ = 0;
    }
    UpdateAvailable();
    return n;
}

void StreamWire::QueueRaw(const std::vector<std::uint8_t>& bytes) {
    if (Pending() == 0) pendingSince_ = Clock::now();
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    UpdateByteRoom();
}

void StreamWire::UpdateByteRoom() {
    const bool plain = !options_.Telnet && !options_.Utf8;
    const bool gathering = up_ && plain && Pending() != 0 && Pending() + 1 < kGatherBytes;
    byteRoom_ = gathering ? kGatherBytes - 1 - Pending() : 0;
}

std::size_t StreamWire::Send(const std::uint8_t* data, std::size_t count) {
    // Without a connection the bytes go nowhere, as from a UART whose modem has no carrier.
    if (!up_) return count;
    if (count == 0) return 0;
    if (Pending() == 0) pendingSince_ = Clock::now();
    // One byte may become three (UTF-8), two (a doubled FFh) or four (the J of a clear
    // screen and the home after it): stop short of the limit.
    constexpr std::size_t kMostPerByte = 4;
    std::size_t taken = 0;
    while (taken < count && Pending() + kMostPerByte <= kPendingLimit) {
        const std::size_t room = (kPendingLimit - Pending()) / kMostPerByte;
        const std::size_t end = taken + std::min(count - taken, room);
        // Plain bytes go as they are, in one piece (a FIFO's worth at a time from the chip).
        if (!options_.Utf8 && !options_.Telnet) {
            pending_.insert(pending_.end(), data + taken, data + end);
            taken = end;
        }
        for (; taken < end; ++taken) {
            const std::uint8_t byte = data[taken];
            if (options_.Utf8 && byte >= 0x80) {
                AppendUtf8(byte, pending_);
            } else if (options_.Telnet) {
                TelnetCodec::Encode(byte, pending_);
            } else {
                pending_.push_back(byte);
            }
            if (options_.Utf8) home_.After(byte, pending_);
        }
        // A kernel that refused the last write is asked again by Poll's timer, not per byte.
        if (Pending() >= kGatherBytes && !writeBlocked_) WritePending(Clock::now());
        if (!up_) return count;
        if (writeBlocked_) break;
    }
    UpdateByteRoom();
    return taken;
}

long StreamWire::WriteSome(const std::uint8_t* data, std::size_t count) {
    ++writeCalls_;
    if (write_.Socket) return long(send(write_.Fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT));
    if (write_.Pipe) return WriteQuietly(write_.Fd, data, count);
    return long(write(write_.Fd, data, count));
}

void StreamWire::WritePending(Clock::time_point now) {
    while (Pending() > 0) {
        const long n = WriteSome(pending_.data() + pendingAt_, Pending());
        if (n > 0) {
            pendingAt_ += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || WouldBlock(errno)) {
            writeBlocked_ = true;
            pendingSince_ = now;  // try again after kGatherTime
            pending_.erase(pending_.begin(), pending_.begin() + long(pendingAt_));
            pendingAt_ = 0;
            UpdateByteRoom();
            return;
        }
        FarEndGone();
        UpdateByteRoom();
        return;
    }
    pending_.clear();
    pendingAt_ = 0;
    writeBlocked_ = false;
    UpdateByteRoom();
}

void StreamWire::Flush() {
    if (up_ && Pending() > 0) WritePending(Clock::now());
}

void StreamWire::WaitEnded(bool readable) {
    if (readable) {
        readAgain_ = true;
    } else {
        lastRead_ = Clock::now();  // the wait looked at the descriptor just now
    }
}

int StreamWire::WritableFd() const {
    return up_ && writeBlocked_ && Pending() > 0 ? write_.Fd : -1;
}

void StreamWire::Drain() {
    const Clock::time_point deadline = Clock::now() + kCloseDrainTime;
    for (;;) {
        if (!up_ || Pending() == 0) return;
        const Clock::time_point now = Clock::now();
        WritePending(now);
        if (!up_ || Pending() == 0 || now >= deadline) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd p{write_.Fd, POLLOUT, 0};
        poll(&p, 1, int(left.count()) + 1);
    }
}

void StreamWire::Close() {
    Drain();
    LineDown();
    Release();
}

void StreamWire::Cut() {
    LineDown();
    Release();
}

}  // namespace platform::wires
