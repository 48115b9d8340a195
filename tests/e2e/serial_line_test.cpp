// A whole serial line: a real TCP client, a process at the slave of a pseudo-terminal, or a
// caller on standard input/output at one end, the UART driver and the emulated chip at the
// other; bytes both ways, Telnet framing, and the hang-up when the program drops DTR.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "comm/serial_units.h"
#include "platform/core/events.h"
#include "tests/support/loopback.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

class SerialLineTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        port_ = testsupport::FreeTcpPort();
        c.Clock = platform::MachineConfig::ClockKind::Real;
        c.Environment = {"GANTRY_COM1=tcp-listen:127.0.0.1:" + std::to_string(port_) + options_};
    }
    void TearDown() override {
        if (client_.joinable()) client_.join();
        if (fd_ >= 0) close(fd_);
        MachineTest::TearDown();
    }
    // Connects a client in the background (the open waits for it), then opens COM1.
    comm::CommPort* OpenWithClient() {
        client_ = std::thread([this] { fd_ = testsupport::ConnectToLoopback(port_); });
        comm::CommPort* p = OpenCom1();
        client_.join();
        return p;
    }
    // Opens COM1 as the door does, keeping the chip's settings; the wire opens with it.
    static comm::CommPort* OpenCom1() {
        comm::StartSerialUnits();
        comm::CommPort* p = nullptr;
        comm::PortDriver.OpenPortKeep(p, 0, 5000, 5000);
        return p;
    }
    std::string ClientRead(std::size_t want, int ms = 3000) { return ReadFrom(fd_, want, ms); }
    static std::string ReadFrom(int fd, std::size_t want, int ms = 3000) {
        std::string got;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && Clock::now() < end) {
            // The program side must keep running for its bytes to leave.
            platform::events::Yield();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                char buf[256];
                ssize_t n = read(fd, buf, sizeof(buf));
                if (n <= 0) break;
                got.append(buf, std::size_t(n));
            }
        }
        return got;
    }
    static std::string ProgramRead(comm::CommPort* p, std::size_t want) {
        std::string got;
        for (std::size_t i = 0; i < want; ++i) {
            std::uint8_t ch = 0;
            comm::GetCharTimeout(p, ch, 36);  // two seconds
            if (comm::CommResult != 0) break;
            got += char(ch);
        }
        return got;
    }
    void ClientWrite(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    static void ProgramWrite(comm::CommPort* p, const std::string& bytes) {
        for (char c : bytes) comm::PortDriver.PutChar(p, std::uint8_t(c));
    }
    bool ClientSeesEnd(int ms = 3000) { return SeesEnd(fd_, ms); }
    static bool SeesEnd(int fd, int ms = 3000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            platform::events::Yield();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                char c;
                if (read(fd, &c, 1) <= 0) return true;
            }
        }
        return false;
    }
    int port_ = 0;
    int fd_ = -1;
    std::string options_;
    std::thread client_;
};

TEST_F(SerialLineTest, BytesGoBothWaysAndDroppingDtrHangsUp) {
    comm::CommPort* p = OpenWithClient();
    ASSERT_NE(p, nullptr);
    ASSERT_GE(fd_, 0);
    EXPECT_TRUE(comm::CarrierDetected(p));
    ClientWrite("hello, door");
    EXPECT_EQ(ProgramRead(p, 11), "hello, door");
    std::string out = "hello, caller\r\n";
    for (char c : out) comm::PortDriver.PutChar(p, std::uint8_t(c));
    EXPECT_EQ(ClientRead(out.size()), out);
    comm::SetDTR(p, false);
    EXPECT_TRUE(ClientSeesEnd());
    for (int i = 0; i < 10; ++i) platform::events::Yield();
    EXPECT_FALSE(comm::CarrierDetected(p));
}

TEST_F(SerialLineTest, ACallerThatHangsUpDropsTheCarrier) {
    comm::CommPort* p = OpenWithClient();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(comm::CarrierDetected(p));
    close(fd_);
    fd_ = -1;
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i) {
        platform::events::Yield();
        dropped = !comm::CarrierDetected(p);
    }
    EXPECT_TRUE(dropped);
    // Sending to a caller that is gone must not end the process.
    for (int i = 0; i < 100; ++i) comm::PortDriver.PutChar(p, 'x');
    for (int i = 0; i < 10; ++i) platform::events::Yield();
}

TEST_F(SerialLineTest, ACallerWhoSendsWhileTheProgramIsBusyLosesNothing) {
    comm::CommPort* p = OpenWithClient();
    ASSERT_NE(p, nullptr);
    // The door's own settings: 5000-byte rings, RTS/CTS flow stopping at 4000.
    comm::SetRTS(p, true);
    comm::HardwareFlowOn(p, 4000, 500, 10);
    std::string sent;
    for (int i = 0; sent.size() < 100 * 1024; ++i)
        sent += "caller line " + std::to_string(i) + "\r\n";
    std::string echoed;
    std::atomic<bool> done{false};
    std::atomic<std::size_t> echoedCount{0};
    std::thread caller([&] {
        std::size_t at = 0;
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        auto end = Clock::now() + std::chrono::seconds(20);
        while ((at < sent.size() || !done) && Clock::now() < end) {
            pollfd w{fd_, short(at < sent.size() ? POLLIN | POLLOUT : POLLIN), 0};
            poll(&w, 1, 10);
            if ((w.revents & POLLOUT) != 0) {
                ssize_t n =
                    write(fd_, sent.data() + at, std::min<std::size_t>(4096, sent.size() - at));
                if (n > 0) at += std::size_t(n);
            }
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) echoed.append(buf, std::size_t(n));
            echoedCount = echoed.size();
        }
    });
    // The program writes while it is busy and reads in bursts, falling far behind the caller.
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(20);
    bool stopped = false;
    std::size_t written = 0;
    while (got.size() < sent.size() && Clock::now() < end) {
        for (int i = 0; i < 200; ++i) comm::PortDriver.PutChar(p, std::uint8_t('a' + i % 26));
        written += 200;
        // Busy: the machine runs on (the wire, the chip, the interrupts) but nothing is read
        // for longer than the ring takes to fill.
        auto busyUntil = Clock::now() + std::chrono::milliseconds(60);
        while (Clock::now() < busyUntil) platform::events::Yield();
        stopped |= p->RxStopped;
        while (comm::PortDriver.CharReady(p)) {
            std::uint8_t ch = 0;
            comm::PortDriver.GetChar(p, ch);
            got += char(ch);
        }
    }
    auto drained = Clock::now() + std::chrono::seconds(3);
    while (echoedCount < written && Clock::now() < drained) platform::events::Yield();
    done = true;
    caller.join();
    EXPECT_TRUE(stopped);  // the ring filled and RTS went low at least once
    EXPECT_EQ(p->RxLost, 0);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(echoed.size(), written);  // and the program's output reached the caller
}

class TelnetLineTest : public SerialLineTest {
  protected:
    TelnetLineTest() { options_ = ",telnet"; }
};

TEST_F(TelnetLineTest, NegotiationIsOfferedAndStrippedAndFFhIsDoubled) {
    comm::CommPort* p = OpenWithClient();
    ASSERT_NE(p, nullptr);
    std::string offer = ClientRead(6);
    EXPECT_NE(offer.find("\xFF\xFB\x01"), std::string::npos);  // IAC WILL ECHO
    EXPECT_NE(offer.find("\xFF\xFB\x03"), std::string::npos);  // IAC WILL SUPPRESS-GO-AHEAD
    // The client's answers, a sub-negotiation split in two segments, a doubled FFh and CR NUL.
    ClientWrite(
        "\xFF\xFD\x01"
        "a\xFF\xFF"
        "b\xFF\xFA\x18");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ClientWrite(
        std::string("\x00xterm\xFF\xF0"
                    "c\r\0",
                    11));
    EXPECT_EQ(ProgramRead(p, 5),
              "a\xFF"
              "bc\r");
    std::string out = "x\xFFy";
    for (char c : out) comm::PortDriver.PutChar(p, std::uint8_t(c));
    EXPECT_EQ(ClientRead(4), "x\xFF\xFFy");
}

// COM1 on a pseudo-terminal with a shell at its slave, started before the program makes the
// link and opening it as soon as it is there, as a caller's terminal program would.
class PtyLineTest : public SerialLineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        link_ = dir_ / "com1";
        c.Clock = platform::MachineConfig::ClockKind::Real;
        c.Environment = {"GANTRY_COM1=pty:" + link_};
    }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        SerialLineTest::TearDown();
    }
    // Runs Script under sh with the slave as its standard input and output.
    void StartAtSlave(const char* script) {
        const std::string link = link_;
        child_ = fork();
        if (child_ != 0) return;
        // Only calls that are safe in the child of a threaded process, up to the exec.
        int fd = -1;
        for (int i = 0; i < 3000 && fd < 0; ++i) {
            fd = open(link.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) {
                timespec ms{0, 1000000};
                nanosleep(&ms, nullptr);
            }
        }
        if (fd < 0) _exit(125);
        dup2(fd, 0);
        dup2(fd, 1);
        close(fd);
        execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    // The shell's exit code, or -1 when it did not end in time.
    int ChildExit(int ms = 3000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            platform::events::Yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
    testsupport::TempDir dir_;
    std::string link_;
    pid_t child_ = -1;
};

TEST_F(PtyLineTest, AProcessAtTheSlaveTalksBothWaysAndIsHungUpByDtr) {
    // It says it is there, answers one line, then reads until its terminal goes away.
    StartAtSlave(
        "printf 'ready\\n'; IFS= read -r line; printf 'got %s\\n' \"$line\"; "
        "cat >/dev/null; exit 7");
    comm::CommPort* p = OpenCom1();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(comm::CarrierDetected(p));
    EXPECT_EQ(ProgramRead(p, 6), "ready\n");
    ProgramWrite(p, "hello, process\n");
    EXPECT_EQ(ProgramRead(p, 19), "got hello, process\n");
    comm::SetDTR(p, false);
    EXPECT_EQ(ChildExit(), 7);
    for (int i = 0; i < 10; ++i) platform::events::Yield();
    EXPECT_FALSE(comm::CarrierDetected(p));
}

// COM1 on standard input and output, which for the test's run are pipes whose other ends the
// test holds as the caller.
class StdioLineTest : public SerialLineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        c.Clock = platform::MachineConfig::ClockKind::Real;
        c.Environment = {"GANTRY_COM1=stdio"};
    }
};

// Puts pipes on descriptors 0 and 1 and the test's own back when it goes.
struct StandardHandlesOnPipes {
    int CallerTypes = -1, CallerReads = -1;
    int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
    StandardHandlesOnPipes() {
        int toDoor[2], fromDoor[2];
        if (pipe(toDoor) != 0 || pipe(fromDoor) != 0) return;
        std::fflush(stdout);
        dup2(toDoor[0], STDIN_FILENO);
        dup2(fromDoor[1], STDOUT_FILENO);
        close(toDoor[0]);
        close(fromDoor[1]);
        CallerTypes = toDoor[1];
        CallerReads = fromDoor[0];
    }
    ~StandardHandlesOnPipes() {
        std::fflush(stdout);
        dup2(savedIn, STDIN_FILENO);
        dup2(savedOut, STDOUT_FILENO);
        close(savedIn);
        close(savedOut);
        if (CallerTypes >= 0) close(CallerTypes);
        if (CallerReads >= 0) close(CallerReads);
    }
};

TEST_F(StdioLineTest, BytesGoBothWaysAndDroppingDtrLetsGoOfTheCaller) {
    // What happened, looked at once the test's output goes to its own stdout again.
    struct {
        bool opened = false, carrier = false, callerSawEnd = false, carrierAfter = true;
        ssize_t typed = 0;
        std::string programGot, callerGot;
    } seen;
    {
        StandardHandlesOnPipes caller;
        ASSERT_GE(caller.CallerTypes, 0);
        comm::CommPort* p = OpenCom1();
        if (p != nullptr) {
            seen.opened = true;
            seen.carrier = comm::CarrierDetected(p);
            seen.typed = write(caller.CallerTypes, "typed at the door", 17);
            seen.programGot = ProgramRead(p, 17);
            ProgramWrite(p, "shown to the caller\r\n");
            seen.callerGot = ReadFrom(caller.CallerReads, 21);
            comm::SetDTR(p, false);
            seen.callerSawEnd = SeesEnd(caller.CallerReads);
            for (int i = 0; i < 10; ++i) platform::events::Yield();
            seen.carrierAfter = comm::CarrierDetected(p);
        }
    }
    ASSERT_TRUE(seen.opened);
    EXPECT_TRUE(seen.carrier);
    EXPECT_EQ(seen.typed, 17);
    EXPECT_EQ(seen.programGot, "typed at the door");
    EXPECT_EQ(seen.callerGot, "shown to the caller\r\n");
    EXPECT_TRUE(seen.callerSawEnd);
    EXPECT_FALSE(seen.carrierAfter);
}

}  // namespace
