// Starting a door for the door server: the door's own process makes the call's directory and
// board files and execs the door on the caller's socket, with the signal mask, session and
// environment the door needs; what became of the start is read once the door has ended, and a
// door that could not start has told its caller.
#include "tools/common/door_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kRefusal[] = "no door for you\r\n";

class DoorSpawnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        if (hadTmp_) oldTmp_ = old;
        setenv("TMPDIR", tmp_.Path().c_str(), 1);
        parent_ = tools::CallDirParent();
        NewCall();
    }
    void TearDown() override {
        EndCall();
        if (hadTmp_) {
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    // A caller's line and a door to spawn for it.
    void NewCall() {
        EndCall();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_), 0);
        // The server's socket is non-blocking as accepted; the door must get it blocking.
        fcntl(line_[1], F_SETFL, O_NONBLOCK);
        spawn_.Parent = parent_;
        spawn_.Node = 12;
        spawn_.Files = {{"PCEDOOR.DA2", std::make_shared<const std::string>("drop file")},
                        {"CONFER.CFG", std::make_shared<const std::string>(std::string(3, '\0'))}};
        spawn_.SharedEnv = &shared_;
        spawn_.CallEnv = {"GANTRY_COM1=fd:" + std::to_string(line_[1])};
        sigemptyset(&spawn_.Mask);
        sigaddset(&spawn_.Mask, SIGUSR1);
        spawn_.CallerFd = line_[1];
        spawn_.Refusal = kRefusal;
    }
    void EndCall() {
        for (int& fd : line_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        spawn_ = tools::DoorSpawn{};
    }

    // Spawns, lets the caller's end of the line go, and reads all the door wrote to the caller
    // until it ended; then the report.
    bool Run(std::string& toCaller, tools::CallDir& dir, std::string& error) {
        tools::SpawnedDoor spawned;
        if (!tools::SpawnDoor(spawn_, spawned, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        close(line_[1]);
        line_[1] = -1;
        char buf[4096];
        ssize_t n;
        while ((n = read(line_[0], buf, sizeof buf)) > 0) toCaller.append(buf, std::size_t(n));
        waitpid(spawned.Pid, &status_, 0);
        const bool started = tools::ReadSpawnReport(spawned.ReportFd, spawn_, dir, error);
        close(spawned.ReportFd);
        return started;
    }

    testsupport::TempDir tmp_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    std::string parent_;
    std::vector<std::string> shared_{"PATH=/usr/bin:/bin", "GANTRY_SCREEN=headless"};
    tools::DoorSpawn spawn_;
    int line_[2] = {-1, -1};
    int status_ = 0;
};

// Lines "NAME=VALUE" as the door's script wrote them.
std::map<std::string, std::string> Said(const std::string& text) {
    std::map<std::string, std::string> said;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) said[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return said;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DoorSpawnTest, TheDoorRunsOnTheCallersBlockingSocketInItsOwnSessionAndDirectory) {
    // The door: a script that tells the caller what it found, on the socket it was handed.
    const std::string fd = std::to_string(line_[1]);
    spawn_.Args = {"sh", "-c",
                   "exec >&" + fd +
                       "\n"
                       "echo \"dir=$PCEXPRESS\"\n"
                       "echo \"drop=$(cat \"$PCEXPRESS/PCEDOOR.DA2\")\"\n"
                       "echo \"conference=$(wc -c < \"$PCEXPRESS/CONFER.CFG\")\"\n"
                       "echo \"screen=$GANTRY_SCREEN\"\n"
                       "echo \"wire=$GANTRY_COM1\"\n"
                       "echo \"flags=$(grep flags /proc/$$/fdinfo/" +
                       fd +
                       " | tr -dc 0-9)\"\n"
                       "echo \"blocked=$(grep SigBlk /proc/$$/status | cut -f2)\"\n"
                       "echo \"leader=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                       "echo \"self=$$\"\n"};
    std::string toCaller, error;
    tools::CallDir dir;
    ASSERT_TRUE(Run(toCaller, dir, error)) << error << toCaller;
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << status_;
    const auto said = Said(toCaller);
    ASSERT_FALSE(dir.Path.empty());
    EXPECT_EQ(said.at("dir"), dir.Path);
    EXPECT_EQ(fs::path(dir.Path).parent_path(), parent_);
    EXPECT_TRUE(fs::path(dir.Path).filename().string().starts_with("node12-")) << dir.Path;
    EXPECT_EQ(said.at("drop"), "drop file");
    EXPECT_EQ(said.at("conference"), "3");
    EXPECT_EQ(said.at("screen"), "headless");
    EXPECT_EQ(said.at("wire"), "fd:" + fd);
    EXPECT_EQ(std::strtol(said.at("flags").c_str(), nullptr, 8) & O_NONBLOCK, 0)
        << said.at("flags");
    EXPECT_EQ(said.at("blocked"), "0000000000000200");  // SIGUSR1 alone
    EXPECT_EQ(said.at("leader"), said.at("self"));
    // The door has ended, and its directory is still held, by the report's copy of the hold.
    EXPECT_GE(dir.HoldFd, 0);
    const tools::SweepResult swept = tools::SweepCallDirs();
    EXPECT_EQ(swept.Held, 1);
    EXPECT_EQ(swept.Removed, 0);
    EXPECT_EQ(FileText(dir.Path + "/PCEDOOR.DA2"), "drop file");
    close(dir.HoldFd);
}

TEST_F(DoorSpawnTest, ADoorThatCannotStartTellsItsCallerAndSaysWhy) {
    const struct {
        const char* Name;
        void (*Break)(tools::DoorSpawn& spawn, const std::string& tmp);
        std::string Said;  // the start of the reason
        bool DirMade;
    } cases[] = {
        {"no such door",
         [](tools::DoorSpawn& spawn, const std::string& tmp) {
             spawn.Args = {tmp + "/no-such-door"};
         },
         "cannot run ", true},
        {"a board file that cannot be written",
         [](tools::DoorSpawn& spawn, const std::string&) {
             spawn.Args = {"true"};
             spawn.Files.push_back({"missing/EXPRESS.CF2", spawn.Files[0].Bytes});
         },
         "cannot write ", true},
        {"a file where the directories' parent goes",
         [](tools::DoorSpawn& spawn, const std::string&) {
             spawn.Args = {"true"};
             std::ofstream(spawn.Parent) << "x";
         },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        NewCall();
        c.Break(spawn_, tmp_.Path());
        std::string toCaller, error;
        tools::CallDir dir;
        EXPECT_FALSE(Run(toCaller, dir, error));
        EXPECT_EQ(toCaller, kRefusal);
        EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 127) << status_;
        EXPECT_EQ(!dir.Path.empty(), c.DirMade) << dir.Path;
        if (std::string(c.Name) == "no such door") {
            EXPECT_EQ(error, "cannot run " + tmp_ / "no-such-door" + ": No such file or directory");
        } else if (c.DirMade) {
            EXPECT_EQ(error, "cannot write " + dir.Path +
                                 "/missing/EXPRESS.CF2: No such file or "
                                 "directory");
        } else {
            EXPECT_EQ(error, parent_ + " is not a directory");
        }
        if (dir.HoldFd >= 0) close(dir.HoldFd);
        fs::remove_all(parent_);
    }
}

}  // namespace
