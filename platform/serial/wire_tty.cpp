#include "platform/serial/wire_tty.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform::wires {

namespace {

// Line control register bits as the chip holds them.
constexpr std::uint8_t kWordLengthMask = 0x03;  // 0: 5 bits ... 3: 8 bits
constexpr std::uint8_t kTwoStopBits = 0x04;
constexpr std::uint8_t kParityEnable = 0x08;
constexpr std::uint8_t kEvenParity = 0x10;
constexpr std::uint8_t kStickParity = 0x20;

struct Speed {
    std::uint32_t Baud;
    speed_t Code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

void SetBits(int fd, int bits, bool on) {
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace

speed_t NearestSpeed(std::uint32_t baud) {
    const Speed* best = &kSpeeds[0];
    for (const Speed& s : kSpeeds) {
        if (std::labs(long(s.Baud) - long(baud)) < std::labs(long(best->Baud) - long(baud))) {
            best = &s;
        }
    }
    return best->Code;
}

void SetFraming(termios& mode, std::uint8_t lineControl) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    mode.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    mode.c_cflag |= kSizes[lineControl & kWordLengthMask];
    if (lineControl & kTwoStopBits) mode.c_cflag |= CSTOPB;
    if (lineControl & kParityEnable) {
        mode.c_cflag |= PARENB;
        // Stick parity with "odd" selected is a parity bit always 1 (mark), as CMSPAR
        // with PARODD is.
        if (!(lineControl & kEvenParity)) mode.c_cflag |= PARODD;
        if (lineControl & kStickParity) mode.c_cflag |= CMSPAR;
    }
}

void TtyWire::Open() {
    if (opened_) return;
    opened_ = true;
    const bool owned = fd_ < 0;
    if (owned) {
        fd_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            Say("cannot open " + device_ + ": " + std::strerror(errno));
            return;
        }
    }
    termios mode{};
    if (tcgetattr(fd_, &mode) != 0) {
        Say((owned ? device_ : "fd:" + std::to_string(fd_)) + " is not a terminal");
        if (owned) close(fd_);
        fd_ = -1;
        return;
    }
    saved_ = mode;
    haveSaved_ = true;
    // Raw bytes; carrier is ours to watch (CLOCAL), and closing does not drop DTR by
    // itself: the program decides when the line is hung up.
    cfmakeraw(&mode);
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_cflag &= ~(HUPCL | CRTSCTS);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &mode);
    modemLines_ = ioctl(fd_, TIOCMGET, &status_) == 0;
    Connect(Channel{fd_, fd_, owned});
    if (lineSet_) ApplyLine();
}

void TtyWire::PutBackSettings() {
    if (haveSaved_ && CurrentChannel().ReadFd >= 0) tcsetattr(fd_, TCSANOW, &saved_);
    haveSaved_ = false;
}

void TtyWire::Close() {
    Drain();
    PutBackSettings();
    StreamWire::Close();
    fd_ = -1;
}

void TtyWire::Cut() {
    PutBackSettings();
    StreamWire::Cut();
    fd_ = -1;
}

bool TtyWire::Carrier() const {
    return Up() && (!modemLines_ || Line(TIOCM_CAR));
}
bool TtyWire::ClearToSend() const {
    return !modemLines_ || Line(TIOCM_CTS);
}
bool TtyWire::DataSetReady() const {
    return modemLines_ ? Line(TIOCM_DSR) : Up();
}
bool TtyWire::RingIndicator() const {
    return Line(TIOCM_RI);
}

void TtyWire::CheckLines() {
    if (modemLines_ && ioctl(fd_, TIOCMGET, &status_) != 0) status_ = 0;
}

void TtyWire::ControlLinesChanged(bool dtrWas, bool rtsWas) {
    if (!modemLines_ || CurrentChannel().ReadFd < 0) return;
    // Only changes are passed on: a program that starts with the lines low leaves a
    // handed-over call alone until it raises DTR and drops it again.
    if (Dtr() != dtrWas) SetBits(fd_, TIOCM_DTR, Dtr());
    if (Rts() != rtsWas) SetBits(fd_, TIOCM_RTS, Rts());
}

void TtyWire::FarEndGone() {
    PutBackSettings();
    StreamWire::FarEndGone();
}

void TtyWire::HangUp() {
    // With modem lines the real DTR has dropped already; the modem answers by dropping DCD.
    if (modemLines_) return;
    Drain();
    LineDown();
}

void TtyWire::SetLine(std::uint32_t baud, std::uint8_t lineControl) {
    // Break (bit 6) comes through SendBreak, and the divisor latch bit is no framing.
    lineControl &= 0x3F;
    if (lineSet_ && baud == baud_ && lineControl == lineControl_) return;
    baud_ = baud;
    lineControl_ = lineControl;
    lineSet_ = true;
    if (CurrentChannel().ReadFd >= 0) ApplyLine();
}

void TtyWire::ApplyLine() {
    termios mode{};
    if (tcgetattr(fd_, &mode) != 0) return;
    if (baud_ != 0) {
        cfsetispeed(&mode, NearestSpeed(baud_));
        cfsetospeed(&mode, NearestSpeed(baud_));
    }
    SetFraming(mode, lineControl_);
    tcsetattr(fd_, TCSANOW, &mode);
}

void TtyWire::SendBreak() {
    if (CurrentChannel().ReadFd >= 0) tcsendbreak(fd_, 0);
}

}  // namespace platform::wires
