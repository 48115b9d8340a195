// The list of the nodes (gantry-seat --list, or no argument) with two callers on a door
// server: each node with its caller, since when, the minutes left and what the caller is
// doing, without a terminal; no node at all says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/gantry_door_child.h"
#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

// One door server runs as a child of the test, and the seat tool finds its nodes through the
// runtime directory both are given in XDG_RUNTIME_DIR. The fixture owns the server's process and
// the callers' sockets until TearDown.
class NodeListTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0); }
    void TearDown() override {
        for (const int fd : callers_) close(fd);
        // Without a started server the id is still -1, and kill(-1) would signal every process
        // this user may signal.
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
    }
    testsupport::PipedRun List(const std::vector<std::string>& args) {
        return testsupport::RunPiped(GANTRY_SEAT_TOOL, dir_.Path(), args,
                                     {"XDG_RUNTIME_DIR=" + runtime_});
    }
    // Returns the port the server reports in its log, since port 0 leaves the choice to the
    // system, or -1 after 500 tries 10 ms apart, about five seconds.
    int StartServer() {
        server_ = fork();
        if (server_ == 0) {
            const int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // ExecGantryDoor redirects only descriptors 0 and 1, so standard error stays on the
            // log through the exec.
            dup2(log, 2);
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            unsetenv("GANTRY_SEAT");
            e2etest::ExecGantryDoor(dir_.Path(), dir_.Path(),
                                    {"--serve", "rlogin:0", "--nodes", "4-5", "--time-left", "25"});
        }
        for (int i = 0; i < 500; ++i) {
            std::smatch m;
            const std::string log = testsupport::ReadFile(logFile_);
            if (std::regex_search(log, m, std::regex("address=127\\.0\\.0\\.1:([0-9]+)")))
                return std::stoi(m[1]);
            usleep(10000);  // the log file gives no word when it grows
        }
        return -1;
    }
    e2etest::LineCaller Call(int port, const std::string& name) {
        const int fd = testsupport::ConnectToLoopbackFrom("127.0.0.1", port);
        // The lengths are explicit because of the zero bytes: without them each literal would end
        // at its leading zero and give an empty string. For "Ada Lovelace" 3 + 12 + 6 = 21 bytes
        // go out.
        const std::string handshake = std::string("\0u\0", 3) + name + std::string("\0ansi\0", 6);
        EXPECT_EQ(write(fd, handshake.data(), handshake.size()), ssize_t(handshake.size()));
        // LineCaller doesn't close its descriptor, so TearDown does it from this list.
        callers_.push_back(fd);
        return e2etest::LineCaller(fd);
    }

    testsupport::TempDir dir_;
    // Built from dir_, which must therefore stay declared above it.
    const std::string runtime_ = dir_ / "run";
    const std::string logFile_ = dir_ / "server.log";
    pid_t server_ = -1;
    std::vector<int> callers_;
};

TEST_F(NodeListTest, NamesBothCallersWithWhatEachIsDoing) {
    const auto none = List({"--list"});
    EXPECT_EQ(none.Code, 0) << none.Err;
    EXPECT_EQ(none.Out, "no node of this user publishes a seat in " + runtime_ + "/gantry\n");

    const int port = StartServer();
    ASSERT_GT(port, 0) << testsupport::ReadFile(logFile_);
    e2etest::LineCaller ada = Call(port, "Ada Lovelace");
    ASSERT_TRUE(ada.WaitFor("Add a new line to oneliner")) << ada.Seen();
    e2etest::LineCaller bo = Call(port, "Bo \x84rjan");  // a CP437 letter: ä
    ASSERT_TRUE(bo.WaitFor("Add a new line to oneliner")) << bo.Seen();
    ASSERT_TRUE(bo.Type("y"));
    // Bo is now past the question while Ada still waits at it, so the two rows must differ in what
    // they show.
    ASSERT_TRUE(bo.WaitFor("characters")) << bo.Seen();

    // The columns line up whatever the names' letters take in UTF-8.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--list"}, {}}) {
        SCOPED_TRACE(args.empty() ? "no argument" : "--list");
        const auto list = List(args);
        EXPECT_EQ(list.Code, 0) << list.Err;
        EXPECT_EQ(list.Err, "");
        EXPECT_TRUE(list.Out.starts_with("NODE  CALLER")) << list.Out;
        const std::string since = "[0-9]{2}:[0-9]{2}";
        EXPECT_TRUE(std::regex_search(list.Out, std::regex("\n   4  Ada Lovelace {13}" + since +
                                                           " +2[45]  at the question +none\n")))
            << list.Out;
        // Bo's name is 8 letters but 9 bytes in UTF-8: 8 + 17 spaces make the same 25 columns as
        // Ada's 12 + 13. The minutes may be 25 or already 24.
        EXPECT_TRUE(std::regex_search(list.Out, std::regex("\n   5  Bo \xC3\xA4rjan {17}" + since +
                                                           " +2[45]  in the editor +none\n")))
            << list.Out;
    }
    ASSERT_TRUE(bo.Type("listed\r"));
    EXPECT_TRUE(bo.WaitForEnd());
    // A node whose door has ended is no longer listed.
    for (int i = 0; i < 500; ++i) {
        // The caller's connection can end before the server has logged the node's end, so the list
        // waits for that entry.
        if (testsupport::ReadFile(logFile_).find("event=end node=5") != std::string::npos) break;
        usleep(10000);
    }
    const auto after = List({});
    // Ada's row shows that only the ended node went, not the whole list.
    EXPECT_NE(after.Out.find("Ada Lovelace"), std::string::npos) << after.Out;
    EXPECT_EQ(after.Out.find("rjan"), std::string::npos) << after.Out;
}

}  // namespace
