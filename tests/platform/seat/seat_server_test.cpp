// The seat on a real Unix socket, with the test as the watchers: the whole screen and then
// the rows that change, the keyboard's holder and how it passes, a watcher that stops
// reading, the user check on the socket's mode and the peer's credentials, and the sysop's
// shell on a pseudo-terminal that the seat shows and types into.
#include "platform/seat/seat_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/events.h"
#include "platform/dos/host_program.h"
#include "platform/screen/screen.h"
#include "platform/seat/seat_protocol.h"
#include "tests/support/file_bytes.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace seat = platform::seat;
namespace screen = platform::screen;
using Clock = std::chrono::steady_clock;

int ConnectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A watcher played by the test: reads what the machine sends into a screen copy.
struct TestWatcher {
    int Fd = -1;
    std::string In;
    seat::ScreenCopy Screen;
    int Keyboard = -1;  // 1 held, 0 not, -1 not told
    std::string Refused;
    bool Ended = false;
    bool Garbled = false;
    int Wholes = 0;
    int Bells = 0;
    bool InShell = false;  // told that the screen is the sysop's shell's
    std::string Notice;
    std::vector<std::vector<int>> RowsSent;  // rows of each screen message

    // Takes what has arrived, without waiting.
    void Read() {
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) Ended = true;
            if (n <= 0) break;
            In.append(buffer, std::size_t(n));
        }
        std::size_t pos = 0;
        seat::Message type{};
        std::string_view payload;
        while (seat::NextMessage(In, pos, type, payload) == seat::Parse::Ok) {
            if (type == seat::Message::Screen) {
                Garbled |= !seat::ApplyScreen(payload, Screen);
                if (std::uint8_t(payload[3]) & seat::kWhole) ++Wholes;
                std::vector<int> rows;
                for (std::size_t at = 4; at < payload.size(); at += 1 + seat::kRowBytes)
                    rows.push_back(std::uint8_t(payload[at]) + 1);
                RowsSent.push_back(rows);
            } else if (type == seat::Message::Keyboard) {
                Keyboard = std::uint8_t(payload[0]);
            } else if (type == seat::Message::Bell) {
                ++Bells;
            } else if (type == seat::Message::Refused) {
                Refused = std::string(payload);
            } else if (type == seat::Message::ShellBegins || type == seat::Message::ShellEnds) {
                InShell = type == seat::Message::ShellBegins;
            } else if (type == seat::Message::Notice) {
                Notice = std::string(payload);
            }
        }
        In.erase(0, pos);
    }
    std::string Row(int row) const {
        std::string text;
        for (int c = 0; c < seat::kColumns; ++c)
            text += char(Screen.Cells[(row - 1) * seat::kRowBytes + 2 * c]);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    void Send(seat::Message type, std::string_view payload) {
        std::string out;
        seat::AppendMessage(out, type, payload);
        ASSERT_EQ(send(Fd, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));
    }
    void Type(char ch) { Send(seat::Message::Key, seat::KeyPayload({0x1E, std::uint8_t(ch), 0})); }
    bool Shows(const std::string& text) const {
        for (int row = 1; row <= Screen.Rows; ++row) {
            if (Row(row).find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Reads on its own (a thread that plays the sysop while the machine runs the shell) until
    // Done, for at most Ms.
    bool Await(const std::function<bool()>& done, int ms = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Read();
            if (done()) return true;
            if (Ended || Clock::now() > end) return false;
            pollfd p{Fd, POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
};

class SeatServerTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        path_ = dir_.Path() + "/node1.seat";
        std::string error;
        ASSERT_TRUE(seat::Open(path_, error)) << error;
    }
    void TearDown() override {
        for (TestWatcher& w : watchers_) close(w.Fd);
        MachineTest::TearDown();
    }
    TestWatcher& Attach() {
        TestWatcher w;
        w.Fd = ConnectTo(path_);
        EXPECT_GE(w.Fd, 0) << std::strerror(errno);
        watchers_.push_back(w);
        return watchers_.back();
    }
    // Runs the machine (flushes and idle calls) until Done or two seconds pass.
    template <typename Done>
    bool RunUntil(Done done) {
        auto end = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < end) {
            screen::Flush();
            platform::events::Yield();
            for (TestWatcher& w : watchers_) w.Read();
            if (done()) return true;
        }
        return false;
    }
    testsupport::TempDir dir_;
    std::string path_;
    std::deque<TestWatcher> watchers_;  // stays put as watchers are added
};

TEST_F(SeatServerTest, TheSocketIsTheOwnersAloneAndGoesWithTheSeat) {
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    seat::Close();
    EXPECT_NE(lstat(path_.c_str(), &st), 0);
}

TEST_F(SeatServerTest, AWatcherGetsTheWholeScreenAtOnceThenTheRowsThatChange) {
    screen::GotoXY(1, 3);
    screen::WriteString("before anyone came");
    TestWatcher& w = Attach();
    ASSERT_TRUE(RunUntil([&] { return w.Screen.Whole; }));
    EXPECT_EQ(w.Row(3), "before anyone came");
    EXPECT_EQ(w.Keyboard, 1);
    EXPECT_EQ(w.Wholes, 1);
    EXPECT_EQ(w.RowsSent.back().size(), 25u);

    screen::GotoXY(5, 10);
    screen::WriteString("later");
    ASSERT_TRUE(RunUntil([&] { return w.Row(10) == "    later"; }));
    EXPECT_EQ(w.RowsSent.back(), std::vector<int>{10});
    EXPECT_EQ(w.Screen.CursorColumn, 10);
    EXPECT_EQ(w.Screen.CursorRow, 10);
    EXPECT_EQ(w.Wholes, 1);
    EXPECT_FALSE(w.Garbled);

    // The bell rings at the seat too.
    screen::WriteChar(7);
    ASSERT_TRUE(RunUntil([&] { return w.Bells == 1; }));
}

TEST_F(SeatServerTest, OneWatcherHoldsTheKeyboardAndItPasses) {
    TestWatcher& first = Attach();
    ASSERT_TRUE(RunUntil([&] { return first.Keyboard == 1; }));
    TestWatcher& second = Attach();
    ASSERT_TRUE(RunUntil([&] { return second.Keyboard == 0; }));

    // Only the holder's keys are the door's.
    second.Type('x');
    first.Type('a');
    ASSERT_TRUE(RunUntil([] { return screen::KeyPressed(); }));
    EXPECT_EQ(screen::ReadKey(), 'a');
    EXPECT_FALSE(RunUntil([] { return screen::KeyPressed(); }));

    // Taken by asking...
    second.Send(seat::Message::Take, {});
    ASSERT_TRUE(RunUntil([&] { return second.Keyboard == 1 && first.Keyboard == 0; }));
    second.Type('b');
    ASSERT_TRUE(RunUntil([] { return screen::KeyPressed(); }));
    EXPECT_EQ(screen::ReadKey(), 'b');
    EXPECT_EQ(seat::KeyboardHolder(), 1);

    // ...and back to the one that has waited longest when the holder leaves.
    close(second.Fd);
    second.Fd = -1;
    ASSERT_TRUE(RunUntil([&] { return first.Keyboard == 1; }));
    EXPECT_EQ(seat::WatcherCount(), 1u);
}

TEST_F(SeatServerTest, AWatcherThatStopsReadingIsBoundedAndGetsAWholeScreenAfter) {
    TestWatcher& stuck = Attach();
    int small = 4096;
    setsockopt(stuck.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(RunUntil([&] { return stuck.Screen.Whole; }));
    // Screens full of changes that the watcher does not read.
    for (int round = 0; round < 400; ++round) {
        for (int row = 1; row <= 25; ++row) {
            screen::GotoXY(1, row);
            screen::WriteString("round " + std::to_string(round) + " row " + std::to_string(row));
        }
        screen::Flush();
        ASSERT_LE(seat::QueuedBytes(0), seat::kQueueLimit);
    }
    // Reading again, it is brought up to the screen as it stands, through a whole screen.
    int wholesBefore = stuck.Wholes;
    ASSERT_TRUE(RunUntil([&] { return stuck.Row(25) == "round 399 row 25"; }));
    EXPECT_GT(stuck.Wholes, wholesBefore);
    EXPECT_FALSE(stuck.Garbled);
    for (int row = 1; row <= 25; ++row) {
        std::string text = screen::RowText(row);
        EXPECT_EQ(stuck.Row(row), text.substr(0, text.find_last_not_of(' ') + 1));
    }
}

TEST_F(SeatServerTest, OneWatcherMoreThanTheSeatHoldsIsTurnedAway) {
    for (std::size_t i = 0; i < seat::kMaxWatchers; ++i) Attach();
    ASSERT_TRUE(RunUntil([&] { return seat::WatcherCount() == seat::kMaxWatchers; }));
    TestWatcher& late = Attach();
    ASSERT_TRUE(RunUntil([&] { return late.Ended; }));
    EXPECT_EQ(late.Refused, "this node already has 8 watchers");
    EXPECT_EQ(seat::WatcherCount(), seat::kMaxWatchers);
}

TEST_F(SeatServerTest, APeerOfAnotherUserIsRefused) {
    seat::PretendPeerUid(int(geteuid()) + 1);
    TestWatcher& other = Attach();
    ASSERT_TRUE(RunUntil([&] { return other.Ended; }));
    EXPECT_EQ(other.Refused, "this seat belongs to another user");
    EXPECT_FALSE(other.Screen.Whole);
    EXPECT_EQ(seat::WatcherCount(), 0u);
}

// The same with a real process of another user: the socket's mode keeps it out, and with the
// mode opened up the credentials still do. Needs root, to be another user.
TEST_F(SeatServerTest, AProcessOfAnotherUserIsKeptOutByTheModeAndTheCredentials) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    chmod(dir_.Path().c_str(), 0711);
    // In the child: 0 connected and refused, 1 connect failed with EACCES, 2 anything else.
    auto tryAsNobody = [&]() -> int {
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            int fd = ConnectTo(path_);
            if (fd < 0) _exit(errno == EACCES ? 1 : 2);
            TestWatcher w;
            w.Fd = fd;
            for (int i = 0; i < 200 && !w.Ended; ++i) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 10);
                w.Read();
            }
            _exit(w.Refused == "this seat belongs to another user" && !w.Screen.Whole ? 0 : 2);
        }
        int status = 0;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < end) {
            screen::Flush();
            platform::events::Yield();
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(tryAsNobody(), 1);
    chmod(path_.c_str(), 0666);
    EXPECT_EQ(tryAsNobody(), 0);
    EXPECT_EQ(seat::WatcherCount(), 0u);
}

TEST_F(SeatServerTest, ALeftoverSocketIsTakenOverAndALiveOneIsNot) {
    std::string error;
    seat::Close();
    // A socket nobody listens on any more, as a killed door leaves it.
    int left = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(left);
    EXPECT_TRUE(seat::Open(path_, error)) << error;
    // Another listener (another door) keeps its name.
    seat::Close();
    int live = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(live, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(live, 1), 0);
    EXPECT_FALSE(seat::Open(path_, error));
    EXPECT_EQ(error, path_ + " is in use by another door");
    close(live);
}

// Something planted at the seat's path is neither taken over nor taken for a door's seat: the
// refusal says what stands there.
TEST_F(SeatServerTest, WhatIsPlantedAtThePathIsNamedAndLeftAlone) {
    const std::string target = dir_.Path() + "/target";
    const struct {
        const char* Name;
        void (*Plant)(const std::string& path, const std::string& target);
        const char* Found;
    } cases[] = {
        {"a link to nothing",
         [](const std::string& path, const std::string& target) {
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         },
         "a symbolic link"},
        {"a link to a file",
         [](const std::string& path, const std::string& target) {
             std::FILE* f = std::fopen(target.c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         },
         "a symbolic link"},
        {"a file",
         [](const std::string& path, const std::string&) {
             std::FILE* f = std::fopen(path.c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
         },
         "a file"},
        {"a directory",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         },
         "a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        seat::Close();
        unlink(target.c_str());
        unlink(path_.c_str());
        rmdir(path_.c_str());
        c.Plant(path_, target);
        struct stat before {};
        ASSERT_EQ(lstat(path_.c_str(), &before), 0);
        std::string error;
        EXPECT_FALSE(seat::Open(path_, error));
        EXPECT_EQ(error,
                  path_ + " is " + c.Found + ", not a seat's socket; the door leaves it alone");
        struct stat after {};
        ASSERT_EQ(lstat(path_.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    unlink(path_.c_str());
    rmdir(path_.c_str());
}

// --- the sysop's shell ---

bool Installed(const char* path) {
    return access(path, X_OK) == 0;
}

// The shell at the seat whose sysop holds the keyboard: the door's prompt over the sysop's own
// start-up files, the sysop's keys, EXIT; a watcher who attaches meanwhile sees it whole and
// only the holder types into it; and the door's screen is back after.
TEST_F(SeatServerTest, TheShellRunsAtTheSeatWhoseSysopHoldsTheKeyboard) {
    const std::string home = dir_.Path();
    // The shell starts where the door is.
    const std::string here = std::filesystem::current_path().string();
    // Each of the sysop's own start-up files sets a prompt of its own and says it was read.
    std::ofstream(home + "/.bashrc") << "PS1='sysop-own> '\nSYSOP_RC=bashrc\n";
    std::ofstream(home + "/.zshrc") << "PS1='sysop-own> '\nSYSOP_RC=zshrc\n";
    std::ofstream(home + "/env.sh") << "PS1='sysop-own> '\nSYSOP_RC=env\n";
    struct Case {
        const char* shell;
        const char* rc;  // what the sysop's own start-up file says
    } cases[] = {{"/bin/sh", "env"}, {"/bin/bash", "bashrc"}, {"/usr/bin/zsh", "zshrc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        if (!Installed(c.shell)) continue;
        screen::ClrScr();
        screen::GotoXY(1, 3);
        screen::WriteString("the door's screen");
        TestWatcher& sysop = watchers_.empty() ? Attach() : watchers_.front();
        ASSERT_TRUE(
            RunUntil([&] { return sysop.Keyboard == 1 && sysop.Row(3) == "the door's screen"; }));
        const std::string out = home + "/out.txt", stray = home + "/stray.txt";
        std::remove(out.c_str());
        bool latecomerSawIt = false;
        std::thread seatSide([&] {
            if (!sysop.Await([&] { return sysop.InShell && sysop.Shows(here + ">"); })) {
                ADD_FAILURE() << "no prompt at the seat; row 1: " << sysop.Row(1);
                sysop.Send(seat::Message::Typed, "exit\r");  // the shell ends all the same
                return;
            }
            EXPECT_TRUE(sysop.Shows("Type EXIT to return"));
            EXPECT_FALSE(sysop.Shows("sysop-own>"));
            TestWatcher late;
            late.Fd = ConnectTo(path_);
            latecomerSawIt = late.Await([&] { return late.InShell && late.Shows(here + ">"); });
            late.Send(seat::Message::Typed, "echo stray > " + stray + "\r");
            sysop.Send(seat::Message::Typed,
                       "echo $SYSOP_RC-$((6*7)) > " + out + "; tput cols; tput lines\r");
            EXPECT_TRUE(sysop.Await([&] { return sysop.Shows("80") && sysop.Shows("25"); }));
            sysop.Send(seat::Message::Typed, "EXIT\r");
            EXPECT_TRUE(sysop.Await([&] { return !sysop.InShell; }));
            close(late.Fd);
        });
        std::uint8_t code = 0xFF, type = 0xFF;
        std::uint16_t error = platform::dos::RunHostProgram(
            c.shell, "",
            {"PATH=/usr/bin:/bin", "HOME=" + home, "ENV=" + home + "/env.sh",
             "PROMPT=Type EXIT to return$_$p$g"},
            code, type);
        seatSide.join();
        EXPECT_EQ(error, 0);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(testsupport::ReadFile(out), std::string(c.rc) + "-42\n");
        EXPECT_FALSE(std::filesystem::exists(stray));
        EXPECT_TRUE(latecomerSawIt);
        ASSERT_TRUE(
            RunUntil([&] { return !sysop.InShell && sysop.Row(3) == "the door's screen"; }));
        EXPECT_FALSE(sysop.Garbled);
    }
}

// Nobody at the seat: the shell has no terminal, says so, and ends at once.
TEST_F(SeatServerTest, WithNobodyAtTheSeatTheShellSaysWhyAndEnds) {
    std::uint8_t code = 0xFF, type = 0xFF;
    testing::internal::CaptureStderr();
    std::uint16_t error =
        platform::dos::RunHostProgram("/bin/sh", "", {"PATH=/usr/bin:/bin"}, code, type);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(said,
              "DOS: /bin/sh runs without a terminal: nobody is attached at the seat "
              "(gantry-seat " +
                  path_ + ")\n");
}

}  // namespace
