// The calls' private directories under one parent: private, gone with their call, kept while
// any owner lives (the door that inherited one included), and swept once every owner is gone,
// with several launchers and servers of the user at work at once.
#include "tools/common/call_directories.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/common/door_launch.h"

namespace {

namespace fs = std::filesystem;

class CallDirectoriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) oldTmp_ = old;
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", tmp_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp_) {
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    std::string Parent() const { return tmp_ / ("gantry-door-" + std::to_string(geteuid())); }
    static unsigned Mode(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
    }

    testsupport::TempDir tmp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(CallDirectoriesTest, EachCallHasItsOwnPrivateDirectoryAndTheParentGoesWithTheLast) {
    tools::CallDir first, second;
    std::string error;
    ASSERT_TRUE(tools::MakeCallDir(3, first, error)) << error;
    ASSERT_TRUE(tools::MakeCallDir(3, second, error)) << error;
    EXPECT_NE(first.Path, second.Path);
    for (const tools::CallDir* d : {&first, &second}) {
        EXPECT_EQ(fs::path(d->Path).parent_path(), Parent());
        EXPECT_TRUE(fs::path(d->Path).filename().string().starts_with("node3-")) << d->Path;
        EXPECT_EQ(Mode(d->Path), 0700u);
        EXPECT_GE(d->HoldFd, 0);
    }
    EXPECT_EQ(Mode(Parent()), 0700u);
    std::ofstream(first.Path + "/PCEDOOR.DA3") << "left by the door";
    tools::RemoveCallDir(first);
    EXPECT_FALSE(fs::exists(fs::path(Parent()) / "PCEDOOR.DA3"));
    EXPECT_TRUE(fs::exists(second.Path));
    tools::RemoveCallDir(second);
    EXPECT_TRUE(fs::is_empty(tmp_.Path()));
}

// Another user's parent, a link in its place or one open to others is not used.
TEST_F(CallDirectoriesTest, AParentThatIsNotTheUsersAloneIsRefused) {
    const struct {
        const char* Name;
        void (*Plant)(const std::string& parent, const std::string& tmp);
        const char* Said;
    } cases[] = {
        {"a link to another directory",
         [](const std::string& parent, const std::string& tmp) {
             fs::create_directory(tmp + "/elsewhere");
             fs::create_directory_symlink(tmp + "/elsewhere", parent);
         },
         " is a symbolic link, not a directory of this user's"},
        {"open to other users",
         [](const std::string& parent, const std::string&) {
             fs::create_directory(parent);
             chmod(parent.c_str(), 0777);
         },
         " is open to other users (mode 777)"},
        {"a file",
         [](const std::string& parent, const std::string&) { std::ofstream(parent) << "x"; },
         " is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(tmp_ / "elsewhere");
        fs::remove_all(Parent());
        c.Plant(Parent(), tmp_.Path());
        tools::CallDir dir;
        std::string error;
        EXPECT_FALSE(tools::MakeCallDir(1, dir, error));
        EXPECT_EQ(error, Parent() + c.Said);
        EXPECT_FALSE(fs::exists(tmp_ / "elsewhere") && !fs::is_empty(tmp_ / "elsewhere"));
        EXPECT_EQ(tools::SweepCallDirs().Removed, 0);
    }
}

// The owner killed, the directory stays only while the door it started still runs.
TEST_F(CallDirectoriesTest, ADirectoryIsSweptOnceItsOwnerAndItsDoorAreGone) {
    int release[2], said[2];
    ASSERT_EQ(pipe(release), 0);  // the door's standard input: it ends when this closes
    ASSERT_EQ(pipe(said), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(release[1]);
        close(said[0]);
        tools::CallDir dir;
        std::string error;
        if (!tools::MakeCallDir(4, dir, error)) _exit(1);
        dup2(release[0], 0);
        const std::string wait = "read line; echo done > \"$PCEXPRESS/../door-ended\"";
        if (tools::StartDoorProcess({{"/bin/sh", "-c", wait}, dir.Path, 4, "", -1, dir.HoldFd},
                                    error) < 0) {
            _exit(2);
        }
        const std::string path = dir.Path + "\n";
        if (write(said[1], path.data(), path.size()) != ssize_t(path.size())) _exit(3);
        pause();  // killed here, its directory not removed
        _exit(4);
    }
    close(release[0]);
    close(said[1]);
    std::string path;
    char c = 0;
    while (read(said[0], &c, 1) == 1 && c != '\n') path += c;
    close(said[0]);
    ASSERT_FALSE(path.empty());
    tools::SweepResult swept = tools::SweepCallDirs();
    EXPECT_EQ(swept.Held, 1);
    EXPECT_EQ(swept.Removed, 0);
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    // The door inherited the hold: its directory stays while it runs.
    swept = tools::SweepCallDirs();
    EXPECT_EQ(swept.Held, 1);
    EXPECT_EQ(swept.Removed, 0);
    EXPECT_TRUE(fs::exists(path));
    close(release[1]);
    // The door is no child of this process: the file it writes last says it is at its end.
    for (int i = 0; i < 1000 && !fs::exists(Parent() + "/door-ended"); ++i) usleep(5000);
    ASSERT_TRUE(fs::exists(Parent() + "/door-ended"));
    for (int i = 0; i < 1000 && tools::SweepCallDirs().Held > 0; ++i) usleep(5000);
    EXPECT_FALSE(fs::exists(path));
}

// Launchers and servers of one user at once, each making, using and removing its directories
// while the others sweep: none loses a directory it holds, and none fails to make one.
TEST_F(CallDirectoriesTest, ManyOwnersAtOnceNeverTakeEachOthersDirectories) {
    constexpr int kOwners = 8, kCalls = 150;
    std::vector<pid_t> owners;
    for (int o = 0; o < kOwners; ++o) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int call = 0; call < kCalls; ++call) {
                tools::CallDir dir;
                std::string error;
                if (!tools::MakeCallDir(o, dir, error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    _exit(10);
                }
                const std::string file = dir.Path + "/PCEDOOR.DA1";
                if (!(std::ofstream(file) << "caller")) _exit(11);
                tools::SweepCallDirs();
                if (!fs::exists(file)) _exit(12);
                tools::RemoveCallDir(dir);
            }
            _exit(0);
        }
        owners.push_back(pid);
    }
    for (pid_t pid : owners) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(fs::is_empty(tmp_.Path()));
}

}  // namespace
