// The COM ports' wires against real host resources: TCP sockets on 127.0.0.1, socket pairs
// handed over as fd:N, pipes as standard input/output, and pseudo-terminals, with the test
// playing the far end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/serial/wire_factory.h"
#include "platform/serial/wire_pty.h"
#include "platform/serial/wire_socket.h"
#include "platform/serial/wire_stdio.h"
#include "platform/serial/wire_stream.h"
#include "platform/serial/wire_tty.h"
#include "tests/support/temp_dir.h"

namespace {

namespace wires = platform::wires;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 3s;  // far longer than anything here needs on loopback

// --- the far end's tools ---

// Polls the wire (as safe points would) until Done holds or patience runs out.
bool PollUntil(wires::Wire& wire, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        wire.Poll();
        std::this_thread::sleep_for(100us);
    }
    return true;
}

std::string Take(wires::Wire& wire) {
    std::string out;
    std::uint8_t buffer[256];
    while (std::size_t n = wire.Receive(buffer, sizeof buffer)) {
        out.append(reinterpret_cast<char*>(buffer), n);
    }
    return out;
}

// Polls until Count received bytes came through and returns them.
std::string ReceiveFromFar(wires::Wire& wire, std::size_t count) {
    std::string got;
    PollUntil(wire, [&] {
        got += Take(wire);
        return got.size() >= count;
    });
    return got;
}

std::size_t SendAll(wires::Wire& wire, std::string_view bytes) {
    return wire.Send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Reads from the far end's descriptor until Count bytes or end of file or patience.
std::string ReadFar(int fd, std::size_t count) {
    std::string got;
    const auto deadline = Clock::now() + kPatience;
    while (got.size() < count && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

// True when the far end's descriptor reports end of file (or a hang-up) within patience.
bool SeesEnd(int fd) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

void WriteFar(int fd, std::string_view bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Bytes the kernel holds for the door's end of a connection, not yet read by the wire.
int KernelHolds(int fd) {
    int waiting = -1;
    ioctl(fd, FIONREAD, &waiting);
    return waiting;
}

// True once the door's end has something to read (a pseudo-terminal passes bytes on a
// moment after they were written), within patience.
bool Arrives(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, int(std::chrono::milliseconds(kPatience).count())) == 1;
}

// Writes Bytes at the far end and polls until the wire has read every one of them, so that
// what is written next reaches the wire in a read of its own, as a segment cut on the way.
void WriteSegment(wires::Wire& wire, int far, std::string_view bytes) {
    WriteFar(far, bytes);
    const int near = wire.WaitFd();
    ASSERT_TRUE(Arrives(near)) << "the segment never reached the door's end";
    ASSERT_TRUE(PollUntil(wire, [&] { return KernelHolds(near) == 0; }))
        << "the wire never read the segment";
}

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on an ephemeral loopback port, for wires that connect out.
struct Listener {
    int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int Port = 0;
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(Fd, 4), 0);
        socklen_t length = sizeof address;
        getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
    }
    ~Listener() { close(Fd); }
    int Accept() const { return accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

std::unique_ptr<wires::Wire> Make(const std::string& setting) {
    std::string error;
    auto wire = wires::MakeWire(setting, 1, error);
    EXPECT_NE(wire, nullptr) << setting << ": " << error;
    return wire;
}

// A tcp-listen wire with its caller connected: Open runs (and waits) on a second thread
// while this one dials in, as a caller would.
struct ListenCall {
    std::unique_ptr<wires::Wire> Wire;
    int Caller = -1;
    std::string Notice;

    explicit ListenCall(const std::string& options = "") {
        Wire = Make("tcp-listen:127.0.0.1:0" + options);
        auto* socketWire = dynamic_cast<wires::SocketWire*>(Wire.get());
        testing::internal::CaptureStderr();
        std::thread opening([&] { Wire->Open(); });
        const auto deadline = Clock::now() + kPatience;
        while (socketWire->ListeningPort() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        Caller = ConnectTo(socketWire->ListeningPort());
        opening.join();
        Notice = testing::internal::GetCapturedStderr();
    }
    ~ListenCall() {
        Wire->Close();
        if (Caller >= 0) close(Caller);
    }
};

wires::StreamWire& Stream(wires::Wire& wire) {
    return dynamic_cast<wires::StreamWire&>(wire);
}

// --- settings ---

enum class Kind { Listen, Connect, Socket, Stdio, Pty, Tty, Bad };

struct SettingCase {
    std::string Setting;
    Kind Expected;
    const char* ErrorPart = "";
};

TEST(MakeWire, ReadsEveryKindAndRejectsBadSettingsClearly) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string socketFd = std::to_string(pair[0]), pipeFd = std::to_string(pipeFds[0]);
    const std::string ttyFd = std::to_string(slave);

    const SettingCase cases[] = {
        {"tcp-listen:2323", Kind::Listen},
        {"tcp-listen:0.0.0.0:2323,telnet,utf8", Kind::Listen},
        {"tcp-listen:[::1]:2323", Kind::Listen},
        {"TCP-Listen:2323,Telnet", Kind::Listen},
        {"tcp-listen:2323,uart=16550A,addr=0x3F8,irq=4", Kind::Listen},
        {"tcp:127.0.0.1:23", Kind::Connect},
        {"tcp:bbs.example.org:2323,telnet", Kind::Connect},
        {"tcp:[::1]:23", Kind::Connect},
        {"fd:" + socketFd, Kind::Socket},
        {"fd:" + ttyFd + ",utf8", Kind::Tty},
        {"stdio", Kind::Stdio},
        {"stdio,telnet", Kind::Stdio},
        {"stdio,telnet,utf8,RawDel", Kind::Stdio},
        {"pty", Kind::Pty},
        {"pty:/tmp/com1", Kind::Pty},
        {"tty:/dev/ttyS0", Kind::Tty},
        {"", Kind::Bad, "no wire"},
        {"modem:1", Kind::Bad, "unknown wire \"modem:1\""},
        {"tcp-listen", Kind::Bad, "unknown wire"},
        {"tcp-listen:", Kind::Bad, "bad port"},
        {"tcp-listen:x", Kind::Bad, "bad port \"x\""},
        {"tcp-listen:70000", Kind::Bad, "bad port"},
        {"tcp:2323", Kind::Bad, "expected HOST:PORT"},
        {"tcp:host:0", Kind::Bad, "bad port \"0\""},
        {"tcp:host:23x", Kind::Bad, "bad port"},
        {"tcp:::1:23", Kind::Bad, "IPv6 address in brackets"},
        {"tcp:[::1:23", Kind::Bad, "[ADDRESS]:PORT"},
        {"fd:", Kind::Bad, "bad descriptor number"},
        {"fd:abc", Kind::Bad, "bad descriptor number \"abc\""},
        {"fd:-1", Kind::Bad, "bad descriptor number"},
        {"fd:999999", Kind::Bad, "not an open descriptor"},
        {"fd:" + pipeFd, Kind::Bad, "neither a socket nor a terminal"},
        {"stdio:1", Kind::Bad, "unknown wire"},
        {"pty:", Kind::Bad, "unknown wire"},
        {"tty:", Kind::Bad, "unknown wire"},
        {"tcp:host:23,bogus", Kind::Bad, "unknown option \"bogus\""},
        {"tcp:host:23,", Kind::Bad, "unknown option \"\""},
        {"stdio,uartx=1", Kind::Bad, "unknown option \"uartx=1\""},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        std::string error = "left over";
        auto wire = wires::MakeWire(c.Setting, 1, error);
        if (c.Expected == Kind::Bad) {
            EXPECT_EQ(wire, nullptr);
            EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error;
            continue;
        }
        ASSERT_NE(wire, nullptr) << error;
        EXPECT_EQ(error, "");
        Kind made = Kind::Bad;
        if (auto* s = dynamic_cast<wires::SocketWire*>(wire.get())) {
            using Mode = wires::SocketWire::Mode;
            made = s->WireMode() == Mode::Listen    ? Kind::Listen
                   : s->WireMode() == Mode::Connect ? Kind::Connect
                                                    : Kind::Socket;
        } else if (dynamic_cast<wires::StdioWire*>(wire.get())) {
            made = Kind::Stdio;
        } else if (dynamic_cast<wires::PtyWire*>(wire.get())) {
            made = Kind::Pty;
        } else if (dynamic_cast<wires::TtyWire*>(wire.get())) {
            made = Kind::Tty;
        }
        EXPECT_EQ(int(made), int(c.Expected));
    }
    for (int fd : {pair[0], pair[1], pipeFds[0], pipeFds[1], master, slave}) close(fd);
}

// --- TCP ---

TEST(TcpListenWire, TakesOneCallerAndCarriesBytesBothWays) {
    ListenCall call;
    ASSERT_GE(call.Caller, 0);
    EXPECT_NE(call.Notice.find("COM1: waiting for a caller on 127.0.0.1:"), std::string::npos)
        << call.Notice;
    EXPECT_TRUE(call.Wire->Carrier());
    EXPECT_GE(call.Wire->WaitFd(), 0);

    WriteFar(call.Caller, "hello\xFF\x1B[A");
    EXPECT_EQ(ReceiveFromFar(*call.Wire, 9), "hello\xFF\x1B[A");
    EXPECT_EQ(SendAll(*call.Wire, "Welcome\r\n\xFF"), 10u);
    call.Wire->Flush();
    EXPECT_EQ(ReadFar(call.Caller, 10), "Welcome\r\n\xFF");
}

TEST(TcpListenWire, ListenerIsGoneOnceTheCallerIsIn) {
    ListenCall call;
    auto* socketWire = dynamic_cast<wires::SocketWire*>(call.Wire.get());
    const int second = ConnectTo(socketWire->ListeningPort());
    EXPECT_LT(second, 0);
    if (second >= 0) close(second);
}

TEST(TcpListenWire, CarrierDropsWhenTheCallerLeavesOrResets) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        ListenCall call;
        WriteFar(call.Caller, "last words");
        if (reset) {
            linger abort{1, 0};
            setsockopt(call.Caller, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(call.Caller);
        call.Caller = -1;
        EXPECT_TRUE(PollUntil(*call.Wire, [&] { return !call.Wire->Carrier(); }));
        if (!reset) {
            EXPECT_EQ(Take(*call.Wire), "last words");  // what came first is kept
        }
        EXPECT_EQ(call.Wire->WaitFd(), -1);
        // Bytes to a line without carrier go nowhere, and nothing waits for them.
        EXPECT_EQ(SendAll(*call.Wire, "anyone?"), 7u);
        call.Wire->Flush();
    }
}

TEST(TcpListenWire, WritingToACallerWhoLeftKillsNothing) {
    ListenCall call;
    close(call.Caller);
    call.Caller = -1;
    // The first write may still be taken by the kernel; the ones after it meet the reset.
    const std::string block(4096, 'x');
    const auto deadline = Clock::now() + kPatience;
    while (call.Wire->Carrier() && Clock::now() < deadline) {
        SendAll(*call.Wire, block);
        call.Wire->Flush();
        std::this_thread::sleep_for(1ms);  // for the reset to come back
        call.Wire->Poll();
    }
    EXPECT_FALSE(call.Wire->Carrier()) << "the reset was never seen";
}

TEST(TcpListenWire, DtrDropSendsWhatIsQueuedAndHangsUp) {
    ListenCall call;
    call.Wire->SetControlLines(false, false);  // low from the start: no hang-up
    call.Wire->SetControlLines(true, true);
    EXPECT_TRUE(call.Wire->Carrier());
    SendAll(*call.Wire, "NO CARRIER");
    call.Wire->SetControlLines(false, true);
    EXPECT_FALSE(call.Wire->Carrier());
    EXPECT_EQ(ReadFar(call.Caller, 10), "NO CARRIER");
    EXPECT_TRUE(SeesEnd(call.Caller));
}

TEST(TcpWire, ConnectsOutAndCarriesBytes) {
    Listener far;
    auto wire = Make("tcp:127.0.0.1:" + std::to_string(far.Port));
    wire->Open();
    const int peer = far.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(wire->Carrier());
    SendAll(*wire, "ATDT");
    wire->Flush();
    EXPECT_EQ(ReadFar(peer, 4), "ATDT");
    WriteFar(peer, "CONNECT");
    EXPECT_EQ(ReceiveFromFar(*wire, 7), "CONNECT");
    wire->Close();
    EXPECT_TRUE(SeesEnd(peer));
    close(peer);
}

TEST(TcpWire, FailedConnectLeavesCarrierLowAndSaysWhy) {
    int port;
    {
        Listener gone;  // a port that was just free, and now has nobody on it
        port = gone.Port;
    }
    auto wire = Make("tcp:127.0.0.1:" + std::to_string(port));
    testing::internal::CaptureStderr();
    wire->Open();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(wire->Carrier());
    EXPECT_NE(said.find("COM1: cannot connect to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << said;
    EXPECT_EQ(SendAll(*wire, "x"), 1u);
    wire->Poll();
    EXPECT_EQ(wire->Available(), 0u);
}

// --- fd: a socket the BBS handed over ---

struct SocketPair {
    int Door = -1, Far = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Door = fds[0];
        Far = fds[1];
    }
    ~SocketPair() {
        close(Door);
        close(Far);
    }
};

// The door's end of Pair as an fd wire with Options (",telnet,utf8", ...), opened, with a
// Telnet wire's opening offers already read at the far end.
std::unique_ptr<wires::Wire> OpenOnPair(const SocketPair& pair, const std::string& options) {
    auto wire = Make("fd:" + std::to_string(pair.Door) + options);
    wire->Open();
    if (options.find("telnet") != std::string::npos) ReadFar(pair.Far, 6);
    return wire;
}

TEST(HandedOverWire, UsesTheSocketAndLeavesItOpenAtClose) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    EXPECT_TRUE(wire->Carrier());
    WriteFar(pair.Far, "hi");
    EXPECT_EQ(ReceiveFromFar(*wire, 2), "hi");
    SendAll(*wire, "bye");
    wire->Close();
    EXPECT_EQ(ReadFar(pair.Far, 3), "bye");
    ASSERT_TRUE(IsOpen(pair.Door));
    WriteFar(pair.Door, "BBS again");  // the connection is still the BBS's to use
    EXPECT_EQ(ReadFar(pair.Far, 9), "BBS again");
}

TEST(HandedOverWire, DtrDropShutsTheCallDownButKeepsTheDescriptor) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    wire->SetControlLines(true, true);
    wire->SetControlLines(false, true);
    EXPECT_FALSE(wire->Carrier());
    EXPECT_TRUE(SeesEnd(pair.Far));
    wire->Close();
    EXPECT_TRUE(IsOpen(pair.Door));
}

TEST(StreamWire, CutDropsCarrierAtOnceAndEndsTheCall) {
    ListenCall call;
    ASSERT_GE(call.Caller, 0);
    SendAll(*call.Wire, "never sent");
    call.Wire->Cut();
    EXPECT_FALSE(call.Wire->Carrier());
    EXPECT_EQ(call.Wire->WaitFd(), -1);
    EXPECT_TRUE(SeesEnd(call.Caller));
    call.Wire->Poll();
    EXPECT_FALSE(call.Wire->Carrier());
}

TEST(HandedOverWire, CutLeavesTheDescriptorToTheBbs) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    wire->Cut();
    EXPECT_FALSE(wire->Carrier());
    EXPECT_TRUE(IsOpen(pair.Door));
}

// --- gathering and backpressure ---

TEST(StreamWire, ManySmallSendsLeaveInOneWrite) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    std::string expected;
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        const std::uint8_t byte = std::uint8_t('a' + i % 26);
        expected += char(byte);
        ASSERT_EQ(wire->Send(&byte, 1), 1u);
        wire->Poll();  // safe points in between come too quickly for the time limit
    }
    wire->Flush();
    // One write for the lot, plus at most one for each millisecond the loop took.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LE(Stream(*wire).WriteCalls(), 1 + std::uint64_t(spent.count()));
    EXPECT_LT(Stream(*wire).WriteCalls(), 2000u / 50);
    EXPECT_EQ(ReadFar(pair.Far, expected.size()), expected);
}

TEST(StreamWire, QueuedBytesLeaveAfterAMillisecondOrAtTheGatherSize) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    // Not at once, since more may follow at once: the bytes leave at the first poll after
    // their first byte has waited the gather time.
    const auto queued = Clock::now();
    SendAll(*wire, "prompt> ");
    ASSERT_TRUE(PollUntil(*wire, [&] { return Stream(*wire).Pending() == 0; }))
        << "the queued bytes never left";
    EXPECT_GE(Clock::now() - queued, 1ms);
    EXPECT_EQ(ReadFar(pair.Far, 8), "prompt> ");

    const std::string screen(wires::StreamWire::kGatherBytes, '#');
    EXPECT_EQ(SendAll(*wire, screen), screen.size());
    EXPECT_EQ(Stream(*wire).Pending(), 0u);  // a full burst goes without waiting
    EXPECT_EQ(ReadFar(pair.Far, screen.size()), screen);
}

// The chip's way: one byte at a time, through the room a gathering wire leaves it.
TEST(StreamWire, BytesSentOneByOneGatherToTheGatherSizeAndArriveInOrder) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    constexpr std::size_t kGather = wires::StreamWire::kGatherBytes;
    std::string expected;
    std::size_t mostPending = 0;
    for (std::size_t i = 0; i < 3 * kGather + 100; ++i) {
        const std::uint8_t byte = std::uint8_t('a' + i % 26);
        expected += char(byte);
        ASSERT_EQ(wire->SendByte(byte), 1u);
        mostPending = std::max(mostPending, Stream(*wire).Pending());
    }
    EXPECT_EQ(mostPending, kGather - 1);  // written when it reaches the gather size
    EXPECT_EQ(Stream(*wire).Pending(), 100u);
    wire->Flush();
    EXPECT_EQ(Stream(*wire).WriteCalls(), 4u);
    EXPECT_TRUE(ReadFar(pair.Far, expected.size()) == expected);
}

// Framed wires take no shortcut: every byte goes through the encoder.
TEST(StreamWire, BytesSentOneByOneAreFramedOnFramedWires) {
    struct Case {
        const char* Options;
        std::string Sent, Expected;
    };
    const Case cases[] = {
        {",telnet",
         "a\xFF\xFF"
         "b"s,
         "a\xFF\xFF\xFF\xFF"
         "b"s},
        {",utf8",
         "a\x82\xC9"
         "b"s,
         "a\u00E9\u2554b"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        SocketPair pair;
        auto wire = OpenOnPair(pair, c.Options);
        for (char ch : c.Sent) ASSERT_EQ(wire->SendByte(std::uint8_t(ch)), 1u);
        wire->Flush();
        EXPECT_EQ(ReadFar(pair.Far, c.Expected.size()), c.Expected);
    }
}

TEST(StreamWire, BytesSentAfterTheCallerLeftGoNowhere) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    ASSERT_EQ(wire->SendByte('a'), 1u);  // gathering: the next bytes have room
    shutdown(pair.Far, SHUT_RDWR);
    const auto deadline = Clock::now() + kPatience;
    while (wire->Carrier() && Clock::now() < deadline) {
        wire->Poll();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(wire->Carrier());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(wire->SendByte('x'), 1u);
    EXPECT_EQ(Stream(*wire).Pending(), 0u);
}

TEST(StreamWire, PollMakesNoSystemCallPerSafePoint) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    const std::uint64_t before = Stream(*wire).ReadCalls();
    const auto start = Clock::now();
    for (int i = 0; i < 20000; ++i) wire->Poll();
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    // At most one read per interval, plus the one right after Open.
    const auto allowed = std::uint64_t(spent / wires::StreamWire::kReadInterval) + 2;
    EXPECT_LE(Stream(*wire).ReadCalls() - before, allowed);
    EXPECT_LT(Stream(*wire).ReadCalls() - before, 20000u / 10);
}

TEST(StreamWire, SlowCallerHoldsTheTransmitterAndLosesNothing) {
    SocketPair pair;
    const int small = 4096;
    setsockopt(pair.Door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.Far, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();

    std::string all;
    for (int i = 0; all.size() < 1024 * 1024; ++i) all += "line " + std::to_string(i) + "\r\n";
    std::size_t sent = 0;
    bool held = false;
    while (sent < all.size() && !held) {
        const std::size_t n = std::min<std::size_t>(1000, all.size() - sent);
        const std::size_t taken = SendAll(*wire, std::string_view(all).substr(sent, n));
        sent += taken;
        held = taken < n;
        wire->Poll();
    }
    ASSERT_TRUE(held) << "the far end never pushed back";
    EXPECT_LE(Stream(*wire).Pending(), wires::StreamWire::kPendingLimit);
    EXPECT_TRUE(wire->Carrier());

    // The caller reads at last: everything arrives, in order, once.
    std::string got;
    fcntl(pair.Far, F_SETFL, O_NONBLOCK);
    const auto deadline = Clock::now() + kPatience;
    while (got.size() < all.size() && Clock::now() < deadline) {
        if (sent < all.size()) {
            sent += SendAll(*wire, std::string_view(all).substr(sent, 1000));
        }
        wire->Flush();
        wire->Poll();
        char buffer[65536];
        const ssize_t n = read(pair.Far, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, std::size_t(n));
    }
    EXPECT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all);
}

// --- RTS as flow control ---

TEST(StreamWire, RtsLowStopsTheWireAndTheHostKeepsTheRest) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    wire->SetControlLines(true, true);
    WriteFar(pair.Far, "abc");
    ASSERT_TRUE(PollUntil(*wire, [&] { return wire->Available() == 3; }));

    // RTS low: what the wire read stays in it, and nothing more is read.
    wire->SetControlLines(true, false);
    EXPECT_EQ(wire->Available(), 0u);
    EXPECT_EQ(wire->WaitFd(), -1);
    std::string rest;
    for (int i = 0; rest.size() < 20000; ++i) rest += "byte " + std::to_string(i) + " ";
    WriteFar(pair.Far, rest);
    // Polls spread over many read intervals, each of which would read if RTS did not stop
    // it: the time passing is what is tested.
    for (int i = 0; i < 50; ++i) {
        wire->Poll();
        std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(wire->Available(), 0u);
    EXPECT_EQ(KernelHolds(pair.Door), int(rest.size()));

    // RTS high again: everything comes, in order, once.
    wire->SetControlLines(true, true);
    EXPECT_EQ(wire->WaitFd(), pair.Door);
    EXPECT_TRUE(ReceiveFromFar(*wire, 3 + rest.size()) == "abc" + rest);
    wire->Close();
}

// --- Telnet and UTF-8 on a real connection ---

TEST(TelnetWire, OffersAtConnectAndFramesBothWays) {
    ListenCall call(",telnet");
    EXPECT_EQ(ReadFar(call.Caller, 6), "\xFF\xFB\x01\xFF\xFB\x03");  // without any Flush

    // The caller's answers, a terminal-type sub-negotiation cut across three segments, a
    // doubled FFh and a CR NUL cut between segments.
    WriteSegment(*call.Wire, call.Caller,
                 "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00"
                 "a\xFF\xFA\x18"s);
    WriteSegment(*call.Wire, call.Caller, "\x00xterm\xFF"s);
    WriteSegment(*call.Wire, call.Caller,
                 "\xF0"
                 "b\xFF\xFF\r");
    WriteFar(call.Caller, "\0c"s);
    EXPECT_EQ(ReceiveFromFar(*call.Wire, 5), "ab\xFF\rc");

    SendAll(*call.Wire, "\xFFy");
    call.Wire->Flush();
    EXPECT_EQ(ReadFar(call.Caller, 6), "\xFF\xFB\x00\xFF\xFFy"s);  // WILL BINARY, then data
}

TEST(Utf8Wire, SendsGlyphsAndTakesUtf8BackSplitAcrossReads) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door) + ",utf8");
    wire->Open();
    SendAll(*wire, "\xC9\xCD\xBB\r\n\x1B[0m\x07\x01");
    wire->Flush();
    const std::string expected = "\u2554\u2550\u2557\r\n\x1B[0m\x07\x01";
    EXPECT_EQ(ReadFar(pair.Far, expected.size()), expected);

    WriteSegment(*wire, pair.Far, "caf\xC3");
    WriteFar(pair.Far, "\xA9!");
    EXPECT_EQ(ReceiveFromFar(*wire, 5), "caf\x82!");
}

TEST(Utf8Wire, WithTelnetFFhIsAGlyphNotACommand) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door) + ",telnet,utf8");
    wire->Open();
    EXPECT_EQ(ReadFar(pair.Far, 6), "\xFF\xFB\x01\xFF\xFB\x03");
    SendAll(*wire, "\xFF");
    wire->Flush();
    EXPECT_EQ(ReadFar(pair.Far, 2), "\u00A0");
    WriteFar(pair.Far, "\xFF\xF1\xC2\xA0");  // a NOP, then a no-break space
    EXPECT_EQ(ReceiveFromFar(*wire, 1), "\xFF");
}

TEST(CallerTerminalWire, DelBecomesBackspaceAndUtf8HomesAfterAClearScreen) {
    struct Case {
        const char* options;
        const char* stored;  // what the caller's a, b, c, DEL, d reach the chip as
        const char* shown;   // what the door's clear screen reaches the caller as
    } cases[] = {
        {"", "abc\bd", "\x1B[2J!"},
        {",telnet", "abc\bd", "\x1B[2J!"},
        {",utf8", "abc\bd", "\x1B[2J\x1B[H!"},
        {",telnet,utf8", "abc\bd", "\x1B[2J\x1B[H!"},
        {",rawdel",
         "abc\x7F"
         "d",
         "\x1B[2J!"},
        {",telnet,utf8,rawdel",
         "abc\x7F"
         "d",
         "\x1B[2J\x1B[H!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SocketPair pair;
        auto wire = OpenOnPair(pair, c.options);
        WriteFar(pair.Far,
                 "abc\x7F"
                 "d");
        EXPECT_EQ(ReceiveFromFar(*wire, 5), c.stored);
        // A byte at a time, as the chip sends, and a broken-off sequence that is no clear.
        for (char ch : std::string("\x1B[\x1B[2J!")) wire->SendByte(std::uint8_t(ch));
        wire->Flush();
        const std::string shown = std::string("\x1B[") + c.shown;
        EXPECT_EQ(ReadFar(pair.Far, shown.size()), shown);
    }
}

// What the caller's VT keys reach the chip as: the door's forms, whatever the framing, unless
// rawkeys keeps them.
TEST(CallerTerminalWire, VtKeysReachTheChipInTheDoorsFormsUnlessRawKeys) {
    const std::string typed = "world\x1b[1~A\x1bOF\x1b[3~\x1b[2~\x1bOP\x1b[15~\x1bOD!";
    const std::string door = "world\x1b[HA\x1b[K\xD3\x1b[D!";
    struct Case {
        const char* options;
        std::string stored;
    } cases[] = {
        {"", door},          {",telnet", door},
        {",utf8", door},     {",telnet,utf8", door},
        {",rawkeys", typed}, {",telnet,utf8,rawkeys", typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SocketPair pair;
        auto wire = OpenOnPair(pair, c.options);
        WriteFar(pair.Far, typed);
        EXPECT_EQ(ReceiveFromFar(*wire, c.stored.size()), c.stored);
        EXPECT_EQ(wire->DueAt(), Clock::time_point::max());  // nothing held back
    }
}

// A key cut across reads is taken whole; a lone Esc is held back no longer than the hold,
// and the wire says until when, so that an idle machine wakes for it.
TEST(CallerTerminalWire, AKeyCutAcrossReadsIsWholeAndALoneEscGoesOnAfterItsHold) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    WriteFar(pair.Far, "\x1b");
    ASSERT_TRUE(PollUntil(*wire, [&] { return wire->DueAt() != Clock::time_point::max(); }));
    EXPECT_EQ(wire->Available(), 0u);
    WriteFar(pair.Far, "[4~");
    EXPECT_EQ(ReceiveFromFar(*wire, 3), "\x1b[K");
    EXPECT_EQ(wire->DueAt(), Clock::time_point::max());

    const auto sent = Clock::now();
    WriteFar(pair.Far, "\x1b");
    ASSERT_TRUE(PollUntil(*wire, [&] { return wire->DueAt() != Clock::time_point::max(); }));
    const auto due = wire->DueAt();
    EXPECT_GE(due, sent + wires::CallerKeys::kHoldTime);
    EXPECT_EQ(ReceiveFromFar(*wire, 1), "\x1b");
    EXPECT_GE(Clock::now(), due);
    EXPECT_EQ(wire->DueAt(), Clock::time_point::max());
}

// A caller who goes away while the start of a key is held back leaves nothing due: an idle
// machine would otherwise find it due at every wait and never sleep.
TEST(CallerTerminalWire, ACallerWhoLeavesWithAKeyHeldLeavesNothingDue) {
    SocketPair pair;
    auto wire = Make("fd:" + std::to_string(pair.Door));
    wire->Open();
    WriteFar(pair.Far, "\x1b[");
    ASSERT_TRUE(PollUntil(*wire, [&] { return wire->DueAt() != Clock::time_point::max(); }));
    shutdown(pair.Far, SHUT_RDWR);
    ASSERT_TRUE(PollUntil(*wire, [&] { return !wire->Carrier(); }));
    EXPECT_EQ(wire->DueAt(), Clock::time_point::max());
    EXPECT_EQ(Take(*wire), "\x1b[");  // what the caller sent is not lost
}

// The Enter key of clients that send LF for it: one CR on a Telnet wire and with lfenter, as
// CR LF and CR NUL are; the bytes as they came on a raw wire.
TEST(CallerTerminalWire, ALoneLfIsEnterOnTelnetAndLfEnterWires) {
    const std::string typed("a\nb\r\nc\r\0d\n\ne", 12);
    struct Case {
        const char* options;
        std::string stored;
    } cases[] = {
        {"", typed},
        {",telnet", "a\rb\rc\rd\r\re"},
        {",lfenter", "a\rb\rc\rd\r\re"},
        {",lfenter,utf8", "a\rb\rc\rd\r\re"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SocketPair pair;
        auto wire = OpenOnPair(pair, c.options);
        // Cut between CR and LF: the line end is still one.
        WriteFar(pair.Far, typed.substr(0, 4));
        EXPECT_EQ(ReceiveFromFar(*wire, 4), c.stored.substr(0, 4));
        WriteFar(pair.Far, typed.substr(4));
        EXPECT_EQ(ReceiveFromFar(*wire, c.stored.size() - 4), c.stored.substr(4));
    }
}

// --- stdio, played with pipes ---

struct Pipes {
    int CallerTypes = -1;  // the far end writes the door's input here
    int DoorIn = -1;
    int DoorOut = -1;
    int CallerReads = -1;  // and reads the door's output here
    Pipes() {
        int a[2], b[2];
        EXPECT_EQ(pipe2(a, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(b, O_CLOEXEC), 0);
        DoorIn = a[0], CallerTypes = a[1], CallerReads = b[0], DoorOut = b[1];
    }
    ~Pipes() {
        for (int fd : {CallerTypes, DoorIn, DoorOut, CallerReads}) {
            if (fd >= 0) close(fd);
        }
    }
    void Close(int& fd) {
        close(fd);
        fd = -1;
    }
};

TEST(StdioWire, CarriesBytesAndPutsTheDescriptorsBackAtClose) {
    Pipes pipes;
    const int flagsBefore = fcntl(pipes.DoorIn, F_GETFL);
    wires::StdioWire wire(1, {}, pipes.DoorIn, pipes.DoorOut);
    wire.Open();
    EXPECT_TRUE(wire.Carrier());
    WriteFar(pipes.CallerTypes, "typed\r");
    EXPECT_EQ(ReceiveFromFar(wire, 6), "typed\r");
    SendAll(wire, "shown");
    wire.Flush();
    EXPECT_EQ(ReadFar(pipes.CallerReads, 5), "shown");
    wire.Close();
    EXPECT_TRUE(IsOpen(pipes.DoorIn));
    EXPECT_TRUE(IsOpen(pipes.DoorOut));
    EXPECT_EQ(fcntl(pipes.DoorIn, F_GETFL), flagsBefore);
}

TEST(StdioWire, EndOfInputDropsCarrier) {
    Pipes pipes;
    wires::StdioWire wire(1, {}, pipes.DoorIn, pipes.DoorOut);
    wire.Open();
    WriteFar(pipes.CallerTypes, "bye");
    pipes.Close(pipes.CallerTypes);
    EXPECT_TRUE(PollUntil(wire, [&] { return !wire.Carrier(); }));
    EXPECT_EQ(Take(wire), "bye");
}

TEST(StdioWire, OutputNobodyReadsDropsCarrierWithoutSigpipe) {
    Pipes pipes;
    wires::StdioWire wire(1, {}, pipes.DoorIn, pipes.DoorOut);
    wire.Open();
    pipes.Close(pipes.CallerReads);
    SendAll(wire, "into the void");
    wire.Flush();  // default SIGPIPE would end this test process here
    EXPECT_FALSE(wire.Carrier());
}

TEST(StdioWire, DtrDropLetsGoOfTheCaller) {
    Pipes pipes;
    wires::StdioWire wire(1, {}, pipes.DoorIn, pipes.DoorOut);
    wire.Open();
    wire.SetControlLines(true, true);
    SendAll(wire, "goodbye");
    wire.SetControlLines(false, false);
    EXPECT_FALSE(wire.Carrier());
    EXPECT_EQ(ReadFar(pipes.CallerReads, 7), "goodbye");
    EXPECT_TRUE(SeesEnd(pipes.CallerReads));
    EXPECT_TRUE(IsOpen(pipes.DoorOut));  // the number stays taken (by /dev/null)
}

// --- pty ---

// A caller who opens the pseudo-terminal through its link once the link is there: on a
// second thread, because Open waits for exactly that.
struct PtyCaller {
    std::atomic<int> Fd{-1};
    std::thread Dialer;
    explicit PtyCaller(const std::string& link) {
        Dialer = std::thread([this, link] {
            const auto deadline = Clock::now() + kPatience;
            while (Clock::now() < deadline) {
                const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (fd >= 0) {
                    Fd = fd;
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void Join() {
        if (Dialer.joinable()) Dialer.join();
    }
    ~PtyCaller() {
        Join();
        if (Fd >= 0) close(Fd);
    }
};

TEST(PtyWire, WaitsForTheFirstCallerAndCarriesRawBytes) {
    testsupport::TempDir dir;
    const std::string link = dir / "com1";
    auto wire = Make("pty:" + link);
    PtyCaller caller(link);
    testing::internal::CaptureStderr();
    wire->Open();
    const std::string said = testing::internal::GetCapturedStderr();
    caller.Join();
    ASSERT_GE(caller.Fd, 0);
    const std::string slave = dynamic_cast<wires::PtyWire&>(*wire).SlaveName();
    EXPECT_NE(said.find("COM1: pseudo-terminal " + slave + " (linked at " + link + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), slave);
    EXPECT_TRUE(wire->Carrier());

    // Raw both ways: no CR added to LF, no echo, Ctrl-C is a byte.
    SendAll(*wire, "a\nb\xFF");
    wire->Flush();
    EXPECT_EQ(ReadFar(caller.Fd, 4), "a\nb\xFF");
    WriteFar(caller.Fd, "\x03q\r");
    EXPECT_EQ(ReceiveFromFar(*wire, 3), "\x03q\r");
    pollfd echo{caller.Fd, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 50), 0);  // nothing echoed

    wire->Close();
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

// A pty wire with its first caller in, through a link in a directory of its own.
struct PtyCall {
    testsupport::TempDir Dir;
    std::string Link = Dir / "com1";
    std::unique_ptr<wires::Wire> Wire = Make("pty:" + Link);
    PtyCaller Caller{Link};
    PtyCall() {
        Wire->Open();
        Caller.Join();
    }
};

TEST(PtyWire, CarrierFollowsWhetherSomeoneHasTheSlaveOpen) {
    PtyCall call;
    auto& wire = call.Wire;
    const std::string& link = call.Link;
    PtyCaller& first = call.Caller;
    ASSERT_GE(first.Fd, 0);
    WriteFar(first.Fd, "last");
    close(first.Fd.exchange(-1));
    EXPECT_TRUE(PollUntil(*wire, [&] { return !wire->Carrier(); }));
    EXPECT_EQ(Take(*wire), "last");

    const int again = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(PollUntil(*wire, [&] { return wire->Carrier(); }));
    WriteFar(again, "back");
    EXPECT_EQ(ReceiveFromFar(*wire, 4), "back");

    // DTR dropped: the caller is hung up and the line stays down.
    wire->SetControlLines(true, true);
    wire->SetControlLines(false, true);
    EXPECT_FALSE(wire->Carrier());
    EXPECT_TRUE(SeesEnd(again));
    close(again);
    wire->Poll();
    EXPECT_FALSE(wire->Carrier());
    wire->Close();
}

TEST(PtyWire, TheCallerGetsTheLastBytesBeforeTheMasterCloses) {
    PtyCall call;
    auto& wire = call.Wire;
    PtyCaller& caller = call.Caller;
    ASSERT_GE(caller.Fd, 0);
    std::string frame;
    for (int i = 0; frame.size() < 3000; ++i)
        frame += "closing frame " + std::to_string(i) + "\r\n";
    SendAll(*wire, frame);
    // The caller is slow to read: the wire waits for it before it closes the master. The
    // reader's pause is the slowness under test.
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);
        got = ReadFar(caller.Fd, frame.size());
    });
    wire->Close();
    reader.join();
    EXPECT_EQ(got.size(), frame.size());
    EXPECT_TRUE(got == frame);
}

TEST(PtyWire, StaleLinkIsReplacedButAFileIsNot) {
    testsupport::TempDir dir;
    const std::string link = dir / "com3";
    std::filesystem::create_symlink("/nonexistent/pts", link);
    {
        auto wire = Make("pty:" + link);
        PtyCaller caller(link);
        wire->Open();
        caller.Join();
        EXPECT_TRUE(wire->Carrier());
        EXPECT_EQ(std::filesystem::read_symlink(link).string(),
                  dynamic_cast<wires::PtyWire&>(*wire).SlaveName());
        wire->Close();
    }
    const std::string file = dir / "notes";
    WriteFar(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), "");
    auto wire = Make("pty:" + file);
    testing::internal::CaptureStderr();
    wire->Open();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(wire->Carrier());
    EXPECT_NE(said.find("exists and is not a link"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// --- tty, on the slave side of a pty pair ---

struct PtyPair {
    int Master = -1, Slave = -1;
    std::string Name;
    PtyPair() {
        char name[256];
        EXPECT_EQ(openpty(&Master, &Slave, name, nullptr, nullptr), 0);
        Name = name;
    }
    ~PtyPair() {
        if (Master >= 0) close(Master);
        if (Slave >= 0) close(Slave);
    }
    termios Mode() const {
        termios mode{};
        tcgetattr(Slave, &mode);
        return mode;
    }
};

TEST(TtyWire, RawBytesBothWaysAndSettingsPutBack) {
    PtyPair pty;
    const termios before = pty.Mode();
    ASSERT_TRUE(before.c_lflag & ICANON);
    auto wire = Make("tty:" + pty.Name);
    wire->Open();
    auto& tty = dynamic_cast<wires::TtyWire&>(*wire);
    EXPECT_FALSE(tty.HasModemLines());  // a pty refuses TIOCMGET
    EXPECT_TRUE(wire->Carrier());
    EXPECT_TRUE(wire->ClearToSend());
    const termios raw = pty.Mode();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_TRUE(raw.c_cflag & CLOCAL);

    WriteFar(pty.Master, "\x03x\n");
    EXPECT_EQ(ReceiveFromFar(*wire, 3), "\x03x\n");
    SendAll(*wire, "line\n");
    wire->Flush();
    EXPECT_EQ(ReadFar(pty.Master, 5), "line\n");
    wire->SendBreak();  // refused quietly or sent; either way the line goes on
    SendAll(*wire, "on");
    wire->Flush();
    EXPECT_EQ(ReadFar(pty.Master, 2), "on");

    wire->Close();
    const termios after = pty.Mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(TtyWire, RtsLowHoldsWhatArrivedButTheRealLineDecides) {
    PtyPair pty;
    auto wire = Make("tty:" + pty.Name);
    wire->Open();
    wire->SetControlLines(true, false);
    WriteFar(pty.Master, "held");
    // The device is read on (its own RTS line stops the modem); the chip gets nothing yet.
    ASSERT_TRUE(Arrives(pty.Slave));
    EXPECT_TRUE(PollUntil(*wire, [&] { return KernelHolds(pty.Slave) == 0; }))
        << "the wire stopped reading the device";
    EXPECT_EQ(wire->Available(), 0u);
    wire->SetControlLines(true, true);
    EXPECT_EQ(ReceiveFromFar(*wire, 4), "held");
    wire->Close();
}

TEST(TtyWire, FramingFromTheLineControlByte) {
    struct Case {
        const char* Name;
        std::uint8_t LineControl;
        tcflag_t Flags;  // of CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
    };
    const Case cases[] = {
        {"8N1", 0x03, CS8},
        {"7E1", 0x1A, CS7 | PARENB},
        {"8O2", 0x0F, CS8 | CSTOPB | PARENB | PARODD},
        {"5N1", 0x00, CS5},
        {"6 bits, mark parity", 0x29, CS6 | PARENB | PARODD | CMSPAR},
        {"7 bits, space parity", 0x3A, CS7 | PARENB | CMSPAR},
        {"stick bit without parity", 0x23, CS8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        termios mode{};
        mode.c_cflag = CS8 | CSTOPB | PARENB | PARODD | CMSPAR | CLOCAL | CREAD;
        wires::SetFraming(mode, c.LineControl);
        EXPECT_EQ(mode.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.Flags);
        EXPECT_EQ(mode.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    }
}

// A pty keeps the speed and the stop bits it is given (it holds data bits at 8 and parity
// off whatever it is told), so those show that SetLine reaches the device.
TEST(TtyWire, SetLineReachesTheDevice) {
    struct Case {
        const char* Name;
        std::uint32_t Baud;
        std::uint8_t LineControl;
        speed_t Speed;
        bool TwoStopBits;
    };
    const Case cases[] = {
        {"9600 8N1", 9600, 0x03, B9600, false},
        {"38400 8N2", 38400, 0x07, B38400, true},
        {"break and DLAB bits are no framing", 19200, 0xC3, B19200, false},
        {"nearest below", 2000, 0x03, B1800, false},
        {"nearest above", 100000, 0x03, B115200, false},
        {"divisor 1", 115200, 0x03, B115200, false},
    };
    PtyPair pty;
    auto wire = Make("tty:" + pty.Name);
    wire->Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        wire->SetLine(c.Baud, c.LineControl);
        const termios mode = pty.Mode();
        EXPECT_EQ(cfgetospeed(&mode), c.Speed);
        EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, c.TwoStopBits);
    }
    wire->Close();
}

TEST(TtyWire, SettingsMadeBeforeOpenAreApplied) {
    PtyPair pty;
    auto wire = Make("tty:" + pty.Name);
    wire->SetLine(4800, 0x07);
    wire->Open();
    const termios mode = pty.Mode();
    EXPECT_EQ(cfgetospeed(&mode), B4800);
    EXPECT_TRUE(mode.c_cflag & CSTOPB);
    wire->Close();
}

TEST(TtyWire, FarEndGoneOrDtrDroppedEndsTheLine) {
    {
        PtyPair pty;
        auto wire = Make("tty:" + pty.Name);
        wire->Open();
        close(pty.Master);
        pty.Master = -1;
        EXPECT_TRUE(PollUntil(*wire, [&] { return !wire->Carrier(); }));
        wire->Close();
    }
    PtyPair pty;
    auto wire = Make("tty:" + pty.Name);
    wire->Open();
    wire->SetControlLines(true, true);
    EXPECT_TRUE(wire->Carrier());
    wire->SetControlLines(false, true);
    EXPECT_FALSE(wire->Carrier());  // no modem lines to follow: the drop is the hang-up
    wire->Close();
}

TEST(TtyWire, HandedOverTerminalStaysOpen) {
    PtyPair pty;
    auto wire = Make("fd:" + std::to_string(pty.Slave));
    wire->Open();
    WriteFar(pty.Master, "k");
    EXPECT_EQ(ReceiveFromFar(*wire, 1), "k");
    wire->Close();
    EXPECT_TRUE(IsOpen(pty.Slave));
    EXPECT_TRUE(pty.Mode().c_lflag & ICANON);  // the BBS's settings are back
}

TEST(TtyWire, MissingDeviceSaysSo) {
    auto wire = Make("tty:/nonexistent/ttyS9");
    testing::internal::CaptureStderr();
    wire->Open();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(wire->Carrier());
    EXPECT_NE(said.find("COM1: cannot open /nonexistent/ttyS9"), std::string::npos) << said;
}

}  // namespace
