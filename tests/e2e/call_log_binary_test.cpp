// The door server's log as a log tool reads it: three calls (one that ends, one whose caller
// hangs up, one refused), each event one line of key=value fields, and every line a door
// wrote on its standard error in the log with the door's node; the log in a file with --log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/gantry_door_child.h"
#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using Fields = std::map<std::string, std::string>;

// A line's fields as a logfmt reader takes them: KEY=VALUE separated by one space, a value
// bare (no space, quote, equals sign or backslash) or in double quotes with backslash
// escapes. False for anything else.
bool ParseLine(const std::string& line, Fields& fields) {
    fields.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t eq = line.find('=', at);
        if (eq == std::string::npos || eq == at) return false;
        const std::string key = line.substr(at, eq - at);
        if (!std::regex_match(key, std::regex("[a-z]+")) || fields.count(key) != 0) return false;
        std::string value;
        at = eq + 1;
        if (at < line.size() && line[at] == '"') {
            for (++at;; ++at) {
                if (at >= line.size()) return false;
                if (line[at] == '"') break;
                if (line[at] == '\\') {
                    if (++at >= line.size()) return false;
                    // \xNN and \uNNNN stay as written: they are the escaped outside bytes.
                    if (line[at] != '"' && line[at] != '\\') value += '\\';
                }
                value += line[at];
            }
            ++at;
        } else {
            const std::size_t end = line.find(' ', at);
            value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (value.empty() || value.find_first_of("\"=\\") != std::string::npos) return false;
            at += value.size();
        }
        fields[key] = value;
        if (at < line.size() && line[at++] != ' ') return false;
    }
    return !fields.empty();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CallLogParser, TakesTheFormAndRefusesWhatIsNotIt) {
    Fields f;
    EXPECT_TRUE(ParseLine("event=end name=\"A \\\"b\\\\\"", f));
    EXPECT_EQ(f["name"], "A \"b\\");
    for (const char* bad : {"event=end name=A B", "event=end name=\"open", "event end",
                            "event=end  node=1", "event=end name=a\"b"}) {
        EXPECT_FALSE(ParseLine(bad, f)) << bad;
    }
}

class CallLogTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
        if (err_ >= 0) close(err_);
    }
    // The server with Args, serving the built door, or the shell script Door when one is given.
    void StartServer(const std::vector<std::string>& args, const std::string& door = "") {
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        server_ = fork();
        if (server_ == 0) {
            dup2(pipeFds[1], 2);
            setenv("GANTRY_SEAT", (dir_ / "node.seat").c_str(), 1);
            if (door.empty()) e2etest::ExecGantryDoor(dir_.Path(), dir_.Path(), args);
            if (chdir(dir_.Path().c_str()) != 0) _exit(126);
            setenv("TMPDIR", dir_.Path().c_str(), 1);
            std::vector<std::string> all{GANTRY_DOOR_BINARY};
            all.insert(all.end(), args.begin(), args.end());
            all.insert(all.end(), {"--", "/bin/sh", "-c", door});
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(GANTRY_DOOR_BINARY, argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        err_ = pipeFds[0];
    }
    // The lines of the log file, each taken apart.
    std::vector<Fields> Parsed() const {
        std::vector<Fields> all;
        for (const std::string& line : Lines(Log())) {
            Fields f;
            EXPECT_TRUE(ParseLine(line, f)) << line;
            all.push_back(f);
        }
        return all;
    }
    std::string Log() const { return testsupport::ReadFile(logFile_); }
    // Waits until the log file has a line that Pattern matches a part of.
    bool WaitForLine(const std::string& pattern, int ms = 8000) {
        const std::regex line(pattern);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string& l : Lines(Log())) {
                if (std::regex_search(l, line)) return true;
            }
            usleep(10000);  // the file gives no word when it grows
        }
        return false;
    }
    int Port() {
        if (!WaitForLine("event=listen")) return -1;
        const std::string log = Log();
        std::smatch m;
        const std::regex said("address=127\\.0\\.0\\.1:([0-9]+)");
        return std::regex_search(log, m, said) ? std::stoi(m[1]) : -1;
    }

    testsupport::TempDir dir_;
    const std::string logFile_ = dir_ / "calls.log";
    pid_t server_ = -1;
    int err_ = -1;
};

TEST_F(CallLogTest, ThreeCallsGiveOneParseableLineAnEventAndEveryDoorLineItsNode) {
    StartServer(
        {"--serve", "rlogin:0", "--nodes", "3-4", "--allow", "127.0.0.1", "--log", logFile_});
    const int port = Port();
    ASSERT_GT(port, 0) << Log();

    // One that ends: the caller answers the question.
    const std::string ends = std::string("\0u\0Ann Ends\0ansi/38400\0", 23);
    const int first = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
    ASSERT_EQ(write(first, ends.data(), ends.size()), ssize_t(ends.size()));
    e2etest::LineCaller ann(first);
    ASSERT_TRUE(ann.WaitFor("Add a new line to oneliner")) << ann.Seen();
    ASSERT_TRUE(ann.Type("n"));
    EXPECT_TRUE(ann.WaitForEnd());
    close(first);
    ASSERT_TRUE(WaitForLine("event=end .*name=\"Ann Ends\"")) << Log();

    // One whose caller hangs up at the question.
    const std::string hangs = std::string("\0u\0Hal \"Hangs\" Up\0ansi/38400\0", 29);
    const int second = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
    ASSERT_EQ(write(second, hangs.data(), hangs.size()), ssize_t(hangs.size()));
    e2etest::LineCaller hal(second);
    ASSERT_TRUE(hal.WaitFor("Add a new line to oneliner")) << hal.Seen();
    close(second);
    ASSERT_TRUE(WaitForLine("event=end .*outcome=hung-up")) << Log();

    // One refused: a peer that is not allowed.
    const int third = testsupport::ConnectToLoopbackFrom("127.0.0.2", port);
    ASSERT_GE(third, 0);
    e2etest::LineCaller refused(third);
    EXPECT_TRUE(refused.WaitForEnd());
    close(third);
    ASSERT_TRUE(WaitForLine("event=refused")) << Log();
    kill(server_, SIGTERM);
    EXPECT_EQ(testsupport::WaitChildExit(server_), 0);
    server_ = -1;

    // Nothing of the log went to standard error.
    char buf[256];
    EXPECT_EQ(read(err_, buf, sizeof(buf)), 0);

    std::map<std::string, std::vector<Fields>> byEvent;
    for (const std::string& line : Lines(Log())) {
        SCOPED_TRACE(line);
        Fields f;
        ASSERT_TRUE(ParseLine(line, f));
        EXPECT_TRUE(std::regex_match(
            f["time"], std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d")));
        byEvent[f["event"]].push_back(f);
    }
    ASSERT_EQ(byEvent["start"].size(), 2u) << Log();
    ASSERT_EQ(byEvent["end"].size(), 2u) << Log();
    ASSERT_EQ(byEvent["refused"].size(), 1u) << Log();
    EXPECT_EQ(byEvent["listen"].size(), 1u);
    EXPECT_EQ(byEvent["stop"].size(), 1u);

    const Fields& ended = byEvent["end"][0];
    EXPECT_EQ(ended.at("name"), "Ann Ends");
    EXPECT_EQ(ended.at("node"), "3");
    EXPECT_EQ(ended.at("outcome"), "ended");
    EXPECT_EQ(ended.at("exit"), "0");
    EXPECT_TRUE(std::regex_match(ended.at("peer"), std::regex("127\\.0\\.0\\.1:\\d+")));
    EXPECT_TRUE(std::regex_match(ended.at("seconds"), std::regex("\\d+\\.\\d")));
    const Fields& hungUp = byEvent["end"][1];
    EXPECT_EQ(hungUp.at("name"), "Hal \"Hangs\" Up");
    EXPECT_EQ(hungUp.at("node"), "3");  // the first call's node was free again
    EXPECT_EQ(hungUp.at("exit"), "99");
    const Fields& no = byEvent["refused"][0];
    EXPECT_TRUE(no.at("peer").starts_with("127.0.0.2:"));
    EXPECT_EQ(no.at("outcome"), "refused");
    EXPECT_EQ(no.at("reason"), "not an allowed peer");
    EXPECT_EQ(no.count("node"), 0u);

    // Each door said where its seat is, on its standard error, and the one whose caller hung
    // up why it ended, on its standard output; each such line is the door's, with its node and
    // caller.
    const std::vector<Fields>& doorLines = byEvent["door"];
    ASSERT_EQ(doorLines.size(), 3u) << Log();
    const std::size_t callOf[] = {0, 1, 1};
    const char* said[] = {"Seat: ", "Seat: ", "No carrier..., Exiting with error level 99."};
    for (std::size_t i = 0; i < 3; ++i) {
        const Fields& door = doorLines[i];
        EXPECT_EQ(door.at("node"), "3");
        EXPECT_EQ(door.at("name"), byEvent["start"][callOf[i]].at("name"));
        EXPECT_EQ(door.at("peer"), byEvent["start"][callOf[i]].at("peer"));
        EXPECT_TRUE(door.at("text").starts_with(said[i])) << door.at("text");
    }
    // And each comes between its call's start and end.
    const std::vector<Fields> all = Parsed();
    for (const char* name : {"Ann Ends", "Hal \"Hangs\" Up"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> events;
        for (const Fields& f : all) {
            if (f.count("name") != 0 && f.at("name") == name) events.push_back(f.at("event"));
        }
        const std::vector<std::string> ann{"start", "door", "end"};
        const std::vector<std::string> hal{"start", "door", "door", "end"};
        EXPECT_EQ(events, std::string(name) == "Ann Ends" ? ann : hal) << Log();
    }
}

// What a door's own child writes after the door has ended is still the door's, with its node,
// after the call's end; the server stops without waiting for that child.
TEST_F(CallLogTest, ADoorsChildIsLoggedAfterTheCallsEndAndNotWaitedForAtTheStop) {
    const std::string childPid = dir_ / "child.pid";
    // The script closes the caller's socket (the descriptor GANTRY_COM1 names) so that the
    // caller's line ends with the door, as the child lives on.
    const std::string door =
        "n=${GANTRY_COM1#fd:}; n=${n%%,*}; eval \"exec $n>&-\"; "
        "echo 'first words' >&2; "
        "(sleep 0.3; echo \"a child's late line\" >&2; sleep 20) & echo $! > " +
        childPid + "; exit 3";
    StartServer({"--serve", "rlogin:0", "--nodes", "5-5", "--log", logFile_}, door);
    const int port = Port();
    ASSERT_GT(port, 0) << Log();
    const std::string handshake = std::string("\0u\0Kid Door\0ansi/38400\0", 23);
    const int fd = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
    ASSERT_EQ(write(fd, handshake.data(), handshake.size()), ssize_t(handshake.size()));
    e2etest::LineCaller caller(fd);
    EXPECT_TRUE(caller.WaitForEnd());
    close(fd);
    ASSERT_TRUE(WaitForLine("event=door node=5 .*text=\"a child's late line\"")) << Log();
    kill(server_, SIGTERM);
    // The child sleeps on for 20 s, holding the door's standard error.
    EXPECT_EQ(testsupport::WaitChildExit(server_, 10000), 0);
    server_ = -1;
    const std::string pid = testsupport::ReadFile(childPid);
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);

    std::vector<std::string> order;
    for (const Fields& f : Parsed()) {
        if (f.count("node") == 0) continue;
        EXPECT_EQ(f.at("node"), "5");
        EXPECT_EQ(f.at("name"), "Kid Door");
        order.push_back(f.at("event") + (f.count("text") != 0 ? " " + f.at("text") : ""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"start", "door first words", "end",
                                               "door a child's late line"}))
        << Log();
    EXPECT_NE(Log().find("event=end node=5 peer="), std::string::npos);
    EXPECT_NE(Log().find("outcome=failed exit=3 "), std::string::npos) << Log();
}

// The log's writer is a process of the server's: killed, it is started anew, says so, and the
// calls after it are logged as before.
TEST_F(CallLogTest, AKilledLogWriterIsStartedAnew) {
    StartServer({"--serve", "rlogin:0", "--nodes", "1-1", "--log", logFile_});
    const int port = Port();
    ASSERT_GT(port, 0) << Log();
    // With no call running, the server's one child is the writer.
    const std::string children = testsupport::ReadFile(
        "/proc/" + std::to_string(server_) + "/task/" + std::to_string(server_) + "/children");
    ASSERT_FALSE(children.empty());
    const pid_t writer = std::stoi(children);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    ASSERT_TRUE(WaitForLine("event=log reason=\"the log's writer ended")) << Log();

    const std::string handshake = std::string("\0u\0After\0ansi/38400\0", 20);
    const int fd = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
    ASSERT_EQ(write(fd, handshake.data(), handshake.size()), ssize_t(handshake.size()));
    e2etest::LineCaller caller(fd);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    ASSERT_TRUE(caller.Type("n"));
    EXPECT_TRUE(caller.WaitForEnd());
    close(fd);
    ASSERT_TRUE(WaitForLine("event=end node=1 .*name=\"After\" outcome=ended")) << Log();
    EXPECT_TRUE(WaitForLine("event=door node=1 .*name=\"After\" text=\"Seat: ")) << Log();
    kill(server_, SIGTERM);
    EXPECT_EQ(testsupport::WaitChildExit(server_), 0);
    server_ = -1;
    for (const Fields& f : Parsed()) EXPECT_NE(f.count("event"), 0u);
}

// A rotated log: SIGHUP makes the server write to a new file at the old name.
TEST_F(CallLogTest, SighupOpensTheLogFileAnewAfterARotation) {
    StartServer({"--serve", "rlogin:0", "--nodes", "1-1", "--log", logFile_});
    ASSERT_GT(Port(), 0) << Log();
    ASSERT_EQ(rename(logFile_.c_str(), (logFile_ + ".1").c_str()), 0);
    // Taken in the order of their numbers: the new file first, then the stop's line in it.
    kill(server_, SIGHUP);
    kill(server_, SIGTERM);
    EXPECT_EQ(testsupport::WaitChildExit(server_), 0);
    server_ = -1;
    EXPECT_NE(testsupport::ReadFile(logFile_ + ".1").find("event=listen"), std::string::npos);
    EXPECT_NE(Log().find("event=stop"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("event=listen"), std::string::npos);
}

TEST_F(CallLogTest, ALogThatCannotBeOpenedStopsTheServerAtItsStart) {
    StartServer({"--serve", "rlogin:0", "--nodes", "1-1", "--log", dir_ / "none/calls.log"});
    EXPECT_EQ(testsupport::WaitChildExit(server_), 2);
    server_ = -1;
    char buf[512];
    const ssize_t n = read(err_, buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf, std::size_t(n)).find("cannot open the log"), std::string::npos);
}

}  // namespace
