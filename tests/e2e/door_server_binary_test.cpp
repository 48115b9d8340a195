// The door server as boards use it: callers connected out by rlogin (or straight by telnet),
// a node each, one wall; the busy line, refused peers and handshakes, the log, SIGTERM and
// SIGHUP, and a soak of many short calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/gantry_door_child.h"
#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wall_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2etest::LineCaller;

constexpr const char* kBusyLine = "All nodes are busy; please call again later.\r\n";

std::string Handshake(const std::string& name) {
    return std::string("\0bbsuser\0", 9) + name + std::string("\0ansi/38400\0", 12);
}

class DoorServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(tmp_);
        testsupport::WriteWall(dir_.Path(),
                               testsupport::NumberedWall(
                                   "@USERNAME@ was here on node @NODENR@ with @TIMELEFT@ minutes"));
    }
    void TearDown() override {
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
        if (log_ >= 0) close(log_);
    }

    // Starts the server with Args before the door; its log on a pipe. Descriptors, when given,
    // is the server's limit on open descriptors (ulimit -n).
    void StartServer(const std::vector<std::string>& args, int descriptors = 0,
                     const std::string& tmp = "") {
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        server_ = fork();
        if (server_ == 0) {
            dup2(pipeFds[1], 2);
            if (descriptors > 0) {
                const rlimit limit{rlim_t(descriptors), rlim_t(descriptors)};
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
            }
            e2etest::ExecGantryDoor(dir_.Path(), tmp.empty() ? tmp_ : tmp, args);
        }
        close(pipeFds[1]);
        log_ = pipeFds[0];
        fcntl(log_, F_SETFL, O_NONBLOCK);
    }
    // The port the server said it listens on for Kind.
    int PortOf(const std::string& kind) {
        const std::regex said("event=listen kind=" + kind + " address=127\\.0\\.0\\.1:([0-9]+)");
        std::smatch m;
        const bool logged = WaitForLogThat(
            [&](const std::string& log) { return std::regex_search(log, m, said); }, 5000);
        return logged ? std::stoi(m[1]) : -1;
    }
    const std::string& Log() {
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(log_, buf, sizeof(buf))) > 0) logText_.append(buf, std::size_t(n));
        return logText_;
    }
    // Waits on the log's pipe until the log so far satisfies Done, for at most Ms; false at
    // once when the server has closed its end and Done still fails.
    bool WaitForLogThat(const std::function<bool(const std::string&)>& done, int ms = 8000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::size_t before = logText_.size();
            if (done(Log())) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{log_, POLLIN, 0};
            const bool ended = poll(&p, 1, int(left)) == 1 && (p.revents & POLLIN) == 0;
            if (ended && Log().size() == before) return done(logText_);
        }
    }
    // Waits for a line of the log that Pattern matches a part of.
    bool WaitForLine(const std::string& pattern, int ms = 8000) {
        const std::regex line("(^|\n)[^\n]*" + pattern + "[^\n]*\n");
        return WaitForLogThat([&](const std::string& log) { return std::regex_search(log, line); },
                              ms);
    }
    bool WaitForLog(const std::string& text, int ms = 8000) {
        return WaitForLogThat(
            [&](const std::string& log) { return log.find(text) != std::string::npos; }, ms);
    }
    // Waits until Text has been logged Count times (counted from where the last wait left).
    bool WaitForCount(const std::string& text, std::size_t count, int ms = 5000) {
        return WaitForLogThat(
            [&](const std::string& log) {
                for (std::size_t at = log.find(text, countFrom_); at != std::string::npos;
                     at = log.find(text, countFrom_)) {
                    ++counted_;
                    countFrom_ = at + text.size();
                }
                return counted_ >= count;
            },
            ms);
    }
    int ServerExit(int ms = 10000) {
        const int code = testsupport::WaitChildExit(server_, ms);
        if (code != -2) server_ = -1;
        return code;
    }
    int Rlogin(int port, const std::string& name) {
        const int s = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
        const std::string bytes = Handshake(name);
        if (s >= 0 && write(s, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
            ADD_FAILURE() << "the handshake was not sent";
        }
        return s;
    }
    std::vector<std::string> WallLines() const {
        return testsupport::WallLines(testsupport::ReadWall(dir_.Path()));
    }
    // Descriptors the server holds open.
    int ServerFds() const {
        int count = 0;
        for ([[maybe_unused]] const auto& e :
             fs::directory_iterator("/proc/" + std::to_string(server_) + "/fd")) {
            ++count;
        }
        return count;
    }
    long ServerRssKb() const {
        std::ifstream status("/proc/" + std::to_string(server_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        }
        return -1;
    }

    // No call's directory is left: the server keeps their parent while it serves.
    bool NoCallDirectories() const {
        const fs::path parent = tmp_ + "/gantry-door-" + std::to_string(geteuid());
        for (const auto& e : fs::directory_iterator(tmp_)) {
            if (e.path() != parent) return false;
        }
        return !fs::exists(parent) || fs::is_empty(parent);
    }

    testsupport::TempDir dir_;
    const std::string tmp_ = dir_ / "tmp";
    pid_t server_ = -1;
    int log_ = -1;
    std::string logText_;
    std::size_t counted_ = 0, countFrom_ = 0;
};

// The node each caller's wall names, from "NAME was here on node N".
int NodeSeenBy(const LineCaller& caller, const std::string& name) {
    const std::string said = name + " was here on node ";
    const std::size_t at = caller.Seen().find(said);
    return at == std::string::npos ? -1 : std::atoi(caller.Seen().c_str() + at + said.size());
}

TEST_F(DoorServerTest, FourCallersAtOnceOneWallTheFifthIsBusyAndTelnetIsServed) {
    StartServer({"--serve", "rlogin:0", "--serve", "telnet:127.0.0.1:0", "--nodes", "1-4"});
    const int rlogin = PortOf("rlogin"), telnet = PortOf("telnet");
    ASSERT_GT(rlogin, 0) << Log();
    ASSERT_GT(telnet, 0) << Log();
    const std::vector<std::string> names{"Ada Lovelace", "Bo", "Cy Young", "Di"};
    std::vector<int> fds;
    std::vector<LineCaller> callers;
    for (const std::string& name : names) {
        fds.push_back(Rlogin(rlogin, name));
        ASSERT_GE(fds.back(), 0);
        callers.emplace_back(fds.back());
    }
    std::set<int> nodes;
    for (std::size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(callers[i].WaitFor("Add a new line to oneliner")) << callers[i].Seen();
        EXPECT_EQ(callers[i].Seen()[0], '\0');  // the server's answer to the handshake
        nodes.insert(NodeSeenBy(callers[i], names[i]));
    }
    EXPECT_EQ(nodes, (std::set<int>{1, 2, 3, 4}));

    const int fifth = Rlogin(rlogin, "Ed");
    LineCaller busy(fifth);
    EXPECT_TRUE(busy.WaitForEnd());
    EXPECT_EQ(busy.Seen(), std::string(1, '\0') + kBusyLine);
    close(fifth);
    EXPECT_TRUE(WaitForLog("name=\"Ed\" outcome=busy reason=\"every node is busy\"")) << Log();

    for (LineCaller& c : callers) ASSERT_TRUE(c.Type("y"));
    for (LineCaller& c : callers) ASSERT_TRUE(c.WaitFor("characters")) << c.Seen();
    for (std::size_t i = 0; i < callers.size(); ++i) {
        ASSERT_TRUE(callers[i].Type("four at once " + names[i] + "\r"));
    }
    for (std::size_t i = 0; i < callers.size(); ++i) {
        EXPECT_TRUE(callers[i].WaitForEnd()) << names[i];
        close(fds[i]);
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(WaitForLog("name=\"" + name + "\" outcome=ended exit=0 seconds=")) << Log();
    }
    const std::vector<std::string> wall = WallLines();
    ASSERT_EQ(wall.size(), 14u);
    std::vector<std::string> added(wall.end() - 4, wall.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"four at once Ada Lovelace", "four at once Bo",
                                               "four at once Cy Young", "four at once Di"}));

    const int guestFd = testsupport::ConnectToLoopbackFrom("127.0.0.1", telnet);
    LineCaller guest(guestFd);
    ASSERT_TRUE(guest.WaitFor("Add a new line to oneliner")) << guest.Seen();
    EXPECT_EQ(NodeSeenBy(guest, "Guest"), 1);
    ASSERT_TRUE(guest.Type("n"));
    EXPECT_TRUE(guest.WaitForEnd());
    close(guestFd);
    EXPECT_TRUE(WaitForLine("event=start node=1 peer=\\S+ name=\"Guest\" kind=telnet")) << Log();
    EXPECT_TRUE(WaitForLine("event=end node=1 peer=\\S+ name=\"Guest\" outcome=ended exit=0 "))
        << Log();
    EXPECT_TRUE(NoCallDirectories());
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(DoorServerTest, ACallerWhoDropsMidLineLeavesTheNodeFree) {
    StartServer({"--serve", "rlogin:0", "--nodes", "7-7", "--time-left", "25"});
    const int port = PortOf("rlogin");
    const int first = Rlogin(port, "Dropper");
    LineCaller dropper(first);
    ASSERT_TRUE(dropper.WaitFor("Add a new line to oneliner")) << dropper.Seen();
    EXPECT_EQ(NodeSeenBy(dropper, "Dropper"), 7);
    EXPECT_NE(dropper.Seen().find("on node 7 with 25 minutes"), std::string::npos);
    ASSERT_TRUE(dropper.Type("y"));
    ASSERT_TRUE(dropper.WaitFor("characters"));
    ASSERT_TRUE(dropper.Type("half a li"));
    close(first);
    EXPECT_TRUE(WaitForLine("event=end node=7 peer=\\S+ name=\"Dropper\" outcome=hung-up exit=99 "))
        << Log();

    const int second = Rlogin(port, "Next");
    LineCaller next(second);
    ASSERT_TRUE(next.WaitFor("Add a new line to oneliner")) << next.Seen();
    EXPECT_EQ(NodeSeenBy(next, "Next"), 7);
    ASSERT_TRUE(next.Type("n"));
    EXPECT_TRUE(next.WaitForEnd());
    close(second);
    EXPECT_EQ(WallLines().back(), "@USERNAME@ was here on node @NODENR@ with @TIMELEFT@ minutes");
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(DoorServerTest, ARefusedPeerAndABadHandshakeStartNoDoor) {
    StartServer({"--serve", "rlogin:0", "--nodes", "1-2", "--allow", "127.0.0.1"});
    const int port = PortOf("rlogin");
    const struct {
        const char* Name;
        const char* From;
        std::string Bytes;
        std::string Logged;
    } cases[] = {
        {"a peer not allowed", "127.0.0.2", Handshake("Mallory"), "not an allowed peer"},
        {"no leading zero byte", "127.0.0.1", "Mallory\r\n",
         "rlogin handshake: it does not begin with a zero byte"},
        {"a name too long", "127.0.0.1", Handshake(std::string(100, 'M')),
         "rlogin handshake: the server user name is longer than 64 bytes"},
        {"missing fields", "127.0.0.1", std::string("\0bbs\0", 5),
         "rlogin handshake: closed before the handshake was complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int s = testsupport::ConnectToLoopbackFrom(c.From, port);
        ASSERT_GE(s, 0);
        LineCaller caller(s);
        ASSERT_TRUE(caller.Type(c.Bytes));
        if (std::string(c.Name) == "missing fields") shutdown(s, SHUT_WR);
        EXPECT_TRUE(caller.WaitForEnd(3000));
        EXPECT_EQ(caller.Seen(), "");
        close(s);
        const std::regex logged("event=refused peer=" + std::string(c.From) +
                                ":[0-9]+ outcome=refused reason=\"" + c.Logged + "\"\n");
        EXPECT_TRUE(WaitForLogThat(
            [&](const std::string& log) { return std::regex_search(log, logged); }, 5000))
            << Log();
    }
    EXPECT_EQ(Log().find("event=start"), std::string::npos) << Log();
    EXPECT_TRUE(fs::is_empty(tmp_));
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
}

TEST_F(DoorServerTest, AHandshakeNeverFinishedIsRefusedAfterTenSeconds) {
    StartServer({"--serve", "rlogin:0", "--nodes", "1-1"});
    const int s = testsupport::ConnectToLoopbackFrom("127.0.0.1", PortOf("rlogin"));
    ASSERT_GE(s, 0);
    const auto start = Clock::now();
    LineCaller caller(s);
    ASSERT_TRUE(caller.Type(std::string("\0bbs\0Slow", 9)));
    EXPECT_TRUE(caller.WaitForEnd(15000));
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 12.0);
    close(s);
    EXPECT_TRUE(WaitForLog("reason=\"rlogin handshake: not complete within 10 s\"")) << Log();
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
}

// SIGHUP reaches no door; SIGTERM takes no new call but waits for the callers it has.
TEST_F(DoorServerTest, SigtermWaitsForTheDoorsAndSighupReachesNone) {
    StartServer({"--serve", "rlogin:0", "--nodes", "1-2"});
    const int port = PortOf("rlogin");
    const int fd = Rlogin(port, "Stayer");
    LineCaller caller(fd);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    kill(server_, SIGHUP);
    kill(server_, SIGTERM);
    ASSERT_TRUE(WaitForLog("event=stop running=1 ")) << Log();
    EXPECT_LT(testsupport::ConnectToLoopbackFrom("127.0.0.1", port), 0);  // nobody listens any more
    // The caller never noticed: the call goes on to its end.
    ASSERT_TRUE(caller.Type("y"));
    ASSERT_TRUE(caller.WaitFor("characters")) << caller.Seen();
    EXPECT_EQ(waitpid(server_, nullptr, WNOHANG), 0) << "the server ended before its door";
    ASSERT_TRUE(caller.Type("after the signals\r"));
    EXPECT_TRUE(caller.WaitForEnd());
    close(fd);
    EXPECT_EQ(ServerExit(), 0);
    EXPECT_EQ(WallLines().back(), "after the signals");
    // Logged when the server reaped its door: it was still there at the door's end.
    EXPECT_TRUE(std::regex_search(
        Log(), std::regex("event=end node=1 peer=\\S+ name=\"Stayer\" outcome=ended exit=0 ")))
        << Log();
}

}  // namespace

namespace {

// Many short calls in a row: each node is free again, and nothing the server holds grows:
// no descriptor, no directory, no memory.
TEST_F(DoorServerTest, ASoakOfShortCallsLeavesNothingBehind) {
    constexpr int kCalls = 2000, kSettled = 200;
    StartServer({"--serve", "rlogin:0", "--nodes", "1-4"});
    const int port = PortOf("rlogin");
    int fdsSettled = 0;
    long rssSettled = 0;
    for (int call = 1; call <= kCalls; ++call) {
        const int fd = Rlogin(port, "Soak");
        ASSERT_GE(fd, 0) << "call " << call;
        LineCaller caller(fd);
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << "call " << call;
        ASSERT_TRUE(caller.Type("n"));
        ASSERT_TRUE(caller.WaitForEnd()) << "call " << call;
        close(fd);
        // The door's end reaches the server a moment after the caller's line closes. The
        // server closed the caller's socket when it started the door and removes the call's
        // directory before it logs the end: once logged, nothing of the call is left.
        ASSERT_TRUE(WaitForCount("name=\"Soak\" outcome=ended exit=0 ", std::size_t(call)))
            << "call " << call;
        if (call == kSettled) {
            fdsSettled = ServerFds();
            rssSettled = ServerRssKb();
        }
    }
    RecordProperty("DescriptorsAfter200", fdsSettled);
    RecordProperty("DescriptorsAfter2000", ServerFds());
    RecordProperty("RssKbAfter200", int(rssSettled));
    RecordProperty("RssKbAfter2000", int(ServerRssKb()));
    EXPECT_EQ(ServerFds(), fdsSettled);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory waits in quarantine, so the resident size grows
    // there by design; its leak check at the server's exit stands in for this one.
    EXPECT_LE(ServerRssKb(), rssSettled + 256) << "settled at " << rssSettled << " kB";
#endif
    EXPECT_TRUE(NoCallDirectories());
    // Each call found node 1 free again.
    const std::regex endOnNode1("event=end node=1 peer=\\S+ name=\"Soak\" outcome=ended exit=0 ");
    const auto onNode1 = std::size_t(
        std::distance(std::sregex_iterator(Log().begin(), Log().end(), endOnNode1), {}));
    EXPECT_EQ(onNode1, std::size_t(kCalls));
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace

namespace {

// Waits until Done holds or Ms have passed; true when it holds.
template <typename Done>
bool WaitUntil(Done done, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The log lines of calls that ended: "time=TIME event=end node=N peer=PEER name="NAME"
// outcome=WORD exit=CODE seconds=S", the name as the log writes it.
std::vector<std::string> EndedNames(const std::string& log) {
    static const std::regex ended(
        "^time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d event=end node=\\d+ "
        "peer=127\\.0\\.0\\.1:\\d+ name=\"((?:[^\"\\\\]|\\\\.)*)\" outcome=[a-z-]+ exit=\\d+ "
        "seconds=\\d+\\.\\d$");
    std::vector<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, ended)) names.push_back(m[1]);
    }
    return names;
}

// A board may pass on any name its caller chose: one with an 8-bit CSI, a right-to-left
// override or quotes that would forge fields is served, and the log shows it escaped.
TEST_F(DoorServerTest, NamesThatWouldActOnATerminalAreLoggedEscaped) {
    StartServer({"--serve", "rlogin:0", "--nodes", "1-1"});
    const int port = PortOf("rlogin");
    ASSERT_GT(port, 0) << Log();
    const struct {
        std::string Name, Logged;
    } cases[] = {
        {"Eve\x9B"
         "2J",
         "Eve\\x9B2J"},
        {"Mal\xE2\x80\xAElory", "Mal\\u202Elory"},
        {"Bob\" node 9 \"forged", "Bob\\\" node 9 \\\"forged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Logged);
        const int fd = Rlogin(port, c.Name);
        ASSERT_GE(fd, 0);
        LineCaller caller(fd);
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
        ASSERT_TRUE(caller.Type("n"));
        EXPECT_TRUE(caller.WaitForEnd());
        close(fd);
        ASSERT_TRUE(WaitForLog("name=\"" + c.Logged + "\" outcome=ended exit=0 ")) << Log();
    }
    std::vector<std::string> logged;
    for (const auto& c : cases) logged.push_back(c.Logged);
    EXPECT_EQ(EndedNames(Log()), logged) << Log();
    for (std::size_t i = 0; i < Log().size(); ++i) {
        const unsigned char b = Log()[i];
        ASSERT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7F)) << "raw byte " << int(b) << " at " << i;
    }
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
}

// A server killed with calls running leaves their directories to their doors; the next
// server in its place keeps each while its door runs and removes it once the door has ended.
TEST_F(DoorServerTest, AfterAKilledServerTheNextRemovesTheCallDirectoriesAsTheirDoorsEnd) {
    const std::vector<std::string> args{"--serve", "rlogin:0", "--nodes", "1-3"};
    StartServer(args);
    int port = PortOf("rlogin");
    ASSERT_GT(port, 0) << Log();
    const std::string parent = tmp_ + "/gantry-door-" + std::to_string(geteuid());
    auto callDirs = [&] {
        std::error_code missing;
        std::size_t n = 0;
        for (fs::directory_iterator it(parent, missing), end; !missing && it != end; ++it) ++n;
        return n;
    };
    const std::vector<std::string> names{"Ann", "Ben", "Cat"};
    std::vector<int> fds;
    std::vector<LineCaller> callers;
    for (const std::string& name : names) {
        fds.push_back(Rlogin(port, name));
        ASSERT_GE(fds.back(), 0);
        callers.emplace_back(fds.back());
    }
    for (LineCaller& c : callers) ASSERT_TRUE(c.WaitFor("Add a new line to oneliner")) << c.Seen();
    EXPECT_EQ(callDirs(), 3u);

    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = -1;
    // The doors still write to the killed server's log: it stays open until they are done.
    const int oldLog = log_;
    log_ = -1;
    logText_.clear();
    StartServer(args);
    port = PortOf("rlogin");
    ASSERT_GT(port, 0) << Log();
    EXPECT_EQ(callDirs(), 3u) << "a directory whose door runs was removed";

    ASSERT_TRUE(callers[0].Type("n"));
    EXPECT_TRUE(callers[0].WaitForEnd());
    close(fds[0]);
    EXPECT_TRUE(WaitUntil([&] { return callDirs() == 2; })) << callDirs();
    // The two doors still running use theirs to the end: their lines reach the wall.
    for (std::size_t i = 1; i < callers.size(); ++i) ASSERT_TRUE(callers[i].Type("y"));
    for (std::size_t i = 1; i < callers.size(); ++i) {
        ASSERT_TRUE(callers[i].WaitFor("characters")) << callers[i].Seen();
        ASSERT_TRUE(callers[i].Type("after the kill " + names[i] + "\r"));
    }
    for (std::size_t i = 1; i < callers.size(); ++i) {
        EXPECT_TRUE(callers[i].WaitForEnd());
        close(fds[i]);
    }
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(tmp_); }))
        << callDirs() << " call directories left";
    const std::vector<std::string> wall = WallLines();
    ASSERT_EQ(wall.size(), 14u);
    std::vector<std::string> added(wall.end() - 2, wall.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"after the kill Ben", "after the kill Cat"}));
    EXPECT_TRUE(std::regex_search(
        Log(), std::regex("event=swept removed=[12] why=\"left by a server or launcher that "
                          "is gone\"\n")))
        << Log();
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
    close(oldLog);
}

}  // namespace

namespace {

// The processor time the process has used so far, in seconds.
double ProcessorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // utime and stime: the 12th and 13th fields after the name.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::stoll(field);
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// A connection that starts an rlogin handshake and never ends it.
int HalfHandshake(const std::string& from, int port) {
    const int s = testsupport::ConnectToLoopbackFrom(from.c_str(), port);
    if (s >= 0) {
        [[maybe_unused]] ssize_t n = write(s, "\0bbs\0Slow", 9);
    }
    return s;
}

std::size_t Count(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++n;
    }
    return n;
}

// Handshakes in progress are capped per peer and per listener, within what the server's
// descriptors allow. Newer connections are refused while the ones in progress are young, and
// push the oldest out once those have had their chance: a real caller is served however many
// half-finished handshakes hold on, and the server does not spin meanwhile.
TEST_F(DoorServerTest, HalfFinishedHandshakesNeitherCrowdOutARealCallerNorSpinTheServer) {
    constexpr int kDescriptors = 64, kFromOnePeer = 30, kFromOthers = 60;
    StartServer({"--serve", "rlogin:0", "--nodes", "1-2"}, kDescriptors);
    const int port = PortOf("rlogin");
    ASSERT_GT(port, 0) << Log();
    std::vector<int> flood;
    for (int i = 0; i < kFromOnePeer; ++i) flood.push_back(HalfHandshake("127.0.0.1", port));
    for (int i = 0; i < kFromOthers; ++i) {
        flood.push_back(HalfHandshake("127.0.1." + std::to_string(1 + i), port));
    }
    for (int s : flood) ASSERT_GE(s, 0);
    // Past the cap, each newer connection is refused while the ones in progress are young (or,
    // on a machine so loaded that they are a second old by then, pushes the oldest out).
    const std::string capped =
        "event=refused peer=127\\.0\\.[01]\\.[0-9]+:[0-9]+ outcome=refused "
        "reason=\"rlogin handshake: (too many at once|pushed out by a "
        "newer connection) \\(";
    EXPECT_TRUE(WaitForLine(capped + "16 in progress from this peer\\)\"")) << Log();
    EXPECT_TRUE(WaitForLine(capped + "[0-9]+ in progress on this listener\\)\"")) << Log();
    // The ones it holds on to have had their chance a second later; the server idles meanwhile.
    const double before = ProcessorSeconds(server_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_LT(ProcessorSeconds(server_) - before, 0.2) << "the server spun on the held handshakes";

    // A caller from the flooding peer and one from an address of its own are both served.
    for (const char* from : {"127.0.0.1", "127.0.2.1"}) {
        SCOPED_TRACE(from);
        const int fd = testsupport::ConnectToLoopbackFrom(from, port);
        ASSERT_GE(fd, 0);
        LineCaller caller(fd);
        const std::string bytes = Handshake("Real Caller");
        ASSERT_TRUE(caller.Type(bytes));
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen() << Log();
        ASSERT_TRUE(caller.Type("n"));
        EXPECT_TRUE(caller.WaitForEnd());
        close(fd);
    }
    EXPECT_TRUE(WaitForCount("name=\"Real Caller\" outcome=ended exit=0 ", 2)) << Log();
    // The one from the flooding peer found a cap full (its peer's, or the listener's) and pushed
    // the oldest out; the other then had the room that call left.
    EXPECT_GE(Count(Log(), "reason=\"rlogin handshake: pushed out by a newer connection ("), 1u)
        << Log();
    // Every connection the server let go of has its line: those it held, those it refused.
    for (int s : flood) close(s);
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
    EXPECT_EQ(Count(Log(), "event=refused "), std::size_t(kFromOnePeer + kFromOthers)) << Log();
    EXPECT_EQ(Count(Log(), "reason=\"rlogin handshake: "), std::size_t(kFromOnePeer + kFromOthers))
        << Log();
    EXPECT_TRUE(fs::is_empty(tmp_));
}

// With no descriptor left for the next connection (the limit lowered under the running server),
// the server says so once and rests instead of spinning on accept; the connection waits in the
// kernel's queue and is served once a descriptor is free.
TEST_F(DoorServerTest, OutOfDescriptorsTheServerRestsAndServesTheCallerOnceThereIsRoom) {
    StartServer({"--serve", "telnet:127.0.0.1:0", "--nodes", "1-1"});
    const int port = PortOf("telnet");
    ASSERT_GT(port, 0) << Log();
    // One call first: the server is in its loop, taking calls, when the limit comes down.
    auto call = [&](LineCaller& caller) {
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen() << Log();
        ASSERT_TRUE(caller.Type("n"));
        EXPECT_TRUE(caller.WaitForEnd());
    };
    const int first = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
    ASSERT_GE(first, 0);
    LineCaller firstCaller(first);
    call(firstCaller);
    close(first);
    ASSERT_TRUE(WaitForCount("event=end node=1 peer=", 1)) << Log();
    rlimit full{};
    ASSERT_EQ(prlimit(server_, RLIMIT_NOFILE, nullptr, &full), 0);
    // A new descriptor takes the lowest free number: with the limit there, there is none.
    std::set<int> open;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(server_) + "/fd")) {
        open.insert(std::stoi(e.path().filename()));
    }
    int lowestFree = 0;
    while (open.count(lowestFree) != 0) ++lowestFree;
    rlimit none = full;
    none.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(prlimit(server_, RLIMIT_NOFILE, &none, nullptr), 0);

    const int fd = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    LineCaller caller(fd);
    ASSERT_TRUE(
        WaitForLog("event=paused reason=\"cannot accept a connection: Too many open "
                   "files\" retry=100ms "))
        << Log();
    const double before = ProcessorSeconds(server_);
    EXPECT_FALSE(caller.WaitFor("Add a new line", 1000)) << caller.Seen();
    EXPECT_LT(ProcessorSeconds(server_) - before, 0.2) << "the server spun on accept";
    EXPECT_EQ(Count(Log(), "event=paused"), 1u) << Log();

    ASSERT_EQ(prlimit(server_, RLIMIT_NOFILE, &full, nullptr), 0);
    call(caller);
    close(fd);
    EXPECT_TRUE(WaitForLog("event=resumed ")) << Log();
    EXPECT_EQ(Count(Log(), "event=resumed "), 1u) << Log();
    EXPECT_TRUE(WaitForCount("event=end node=1 peer=", 2)) << Log();
    kill(server_, SIGTERM);
    EXPECT_EQ(ServerExit(), 0);
}

// A caller whose handshake is complete is never dropped without a word: when the door cannot be
// started, whether the server finds out itself or its child does, the caller reads the busy line
// and the log says why.
TEST_F(DoorServerTest, ACallerTheDoorCannotStartForReadsTheBusyLine) {
    const std::string longTmp = dir_ / std::string(80, 't');
    fs::create_directory(longTmp);
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Tmp;
        std::string Logged;
    } cases[] = {
        {"no room for the board directory's path",
         {"--serve", "rlogin:0", "--nodes", "1-1"},
         longTmp,
         "event=failed node=1 peer=127.0.0.1:[0-9]+ name=\"Stuck\" outcome=not-served "
         "reason=\"the private directory's path "},
        {"a door that cannot be run",
         {"--serve", "rlogin:0", "--nodes", "1-1", "--", dir_ / "no-such-door"},
         tmp_,
         "event=failed node=1 peer=127.0.0.1:[0-9]+ name=\"Stuck\" outcome=not-served "
         "reason=\"cannot run " +
             (dir_ / "no-such-door") + ": No such file or directory\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartServer(c.Args, 0, c.Tmp);
        const int port = PortOf("rlogin");
        ASSERT_GT(port, 0) << Log();
        const std::regex logged(c.Logged);
        const auto logs = [&](std::ptrdiff_t count) {
            return WaitForLogThat([&](const std::string& log) {
                return std::distance(std::sregex_iterator(log.begin(), log.end(), logged),
                                     std::sregex_iterator()) == count;
            });
        };
        for (int call = 1; call <= 2; ++call) {  // and the node is free again for the next
            const int fd = Rlogin(port, "Stuck");
            ASSERT_GE(fd, 0);
            LineCaller caller(fd);
            EXPECT_TRUE(caller.WaitForEnd());
            EXPECT_EQ(caller.Seen(), std::string(1, '\0') + kBusyLine);
            close(fd);
            // The caller's line ends as the door's process does; the node is free once the
            // server has seen that, and the log says so.
            EXPECT_TRUE(logs(call)) << Log();
        }
        EXPECT_EQ(Count(Log(), "event=busy"), 0u) << Log();
        EXPECT_EQ(Count(Log(), "event=end"), 0u) << Log();
        kill(server_, SIGTERM);
        EXPECT_EQ(ServerExit(), 0);
        EXPECT_TRUE(fs::is_empty(c.Tmp)) << c.Tmp;
        close(log_);
        log_ = -1;
        logText_.clear();
        counted_ = countFrom_ = 0;
    }
}

}  // namespace
