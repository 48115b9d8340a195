// What a sysop gets from the build: a configure without GoogleTest and Google Benchmark that
// leaves the tests out instead of failing, and an install into a prefix of the programs,
// their manual pages, the README with the board's menu lines and the door server's service
// unit, whose command serves a call from the installed door.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Two minutes in milliseconds, for the two cmake runs; the shorter man and --version runs leave
// this argument out.
constexpr int kCmakeMs = 120000;

// A file's lines that begin with Key=, without it.
std::vector<std::string> UnitValues(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);) {
        // The equals sign is part of the match, so key Restart skips a line such as RestartSec=5.
        // Section headings are not looked at, and a repeated key gives one value per line, in file
        // order.
        if (line.starts_with(key + "=")) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

// Splits at white space only and knows no quoting, so a path with a space in it would come out as
// two words.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(SysopInstall, ConfiguresWithoutGoogleTestAndBenchmarkLeavingTheTestsOut) {
    // A fresh directory has no CMake cache, so no earlier find result can stand in for the two
    // disabled lookups. Nothing is compiled here: the checks read the generated build.ninja.
    testsupport::TempDir build;
    const auto run = testsupport::RunPiped(
        CMAKE_COMMAND_PATH, build.Path(),
        {"-S", GANTRY_SOURCE_DIR, "-B", build.Path(), "-G", "Ninja",
         "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"},
        {}, kCmakeMs);
    ASSERT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("GoogleTest was not found: the tests are left out"), std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("Google Benchmark was not found"), std::string::npos) << run.Err;
    const std::string ninja = testsupport::ReadFile(build / "build.ninja");
    for (const char* program : {"oneliner", "gantry-door", "gantry-seat", "dropfile_tool"}) {
        // Ninja declares an output as "build NAME:", and the colon keeps oneliner from matching a
        // longer name that begins with it.
        EXPECT_NE(ninja.find("build " + std::string(program) + ":"), std::string::npos) << program;
    }
    EXPECT_EQ(ninja.find("test_e2e"), std::string::npos);
    EXPECT_EQ(ninja.find("bench_"), std::string::npos);
}

// Gives each test an install of its own in a temporary prefix. cmake --install only copies, so the
// tree in GANTRY_BUILD_DIR must be built beforehand. A failed SetUp skips the test body, but
// TearDown still runs.
class InstalledTree : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto run = testsupport::RunPiped(
            CMAKE_COMMAND_PATH, prefix_.Path(),
            {"--install", GANTRY_BUILD_DIR, "--prefix", prefix_.Path()}, {}, kCmakeMs);
        ASSERT_EQ(run.Code, 0) << run.Out << run.Err;
    }
    void TearDown() override {
        // The guard matters: kill(-1) would signal every process the user may signal. Waiting
        // after the kill reaps the server before the temporary directories, destroyed after
        // TearDown, go away.
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
        if (log_ >= 0) close(log_);
    }
    std::string Installed(const std::string& path) const { return prefix_ / path; }

    testsupport::TempDir prefix_, wallDir_;
    pid_t server_ = -1;
    int log_ = -1;
};

TEST_F(InstalledTree, HoldsTheProgramsTheirManualPagesTheReadmeAndTheBoardLines) {
    // The configure test lists the build target dropfile_tool; here the same tool goes by its
    // installed name, gantry-dropfile.
    for (const char* program : {"oneliner", "gantry-door", "gantry-seat", "gantry-dropfile"}) {
        SCOPED_TRACE(program);
        const std::string bin = Installed(std::string("bin/") + program);
        EXPECT_EQ(access(bin.c_str(), X_OK), 0);
        const std::string page = Installed(std::string("share/man/man1/") + program + ".1");
        ASSERT_TRUE(fs::is_regular_file(page));
        // man renders the page without a complaint; its NAME section names the program.
        const auto man = testsupport::RunPiped("/usr/bin/man", prefix_.Path(), {"-l", page},
                                               {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
        EXPECT_EQ(man.Code, 0) << man.Err;
        // man can exit with 0 although its formatter warned, so standard error has to be empty as
        // well.
        EXPECT_EQ(man.Err, "");
        EXPECT_NE(man.Out.find("NAME"), std::string::npos);
        EXPECT_TRUE(std::regex_search(man.Out, std::regex("\n +" + std::string(program) + " +- ")))
            << man.Out;
    }
    // The older name of the board-file tool still runs it.
    const auto old =
        testsupport::RunPiped(Installed("bin/dropfile_tool"), prefix_.Path(), {"--version"});
    EXPECT_EQ(old.Code, 0);
    EXPECT_TRUE(old.Out.starts_with("dropfile_tool (Gantry) ")) << old.Out;

    EXPECT_TRUE(fs::is_regular_file(Installed("share/doc/gantry/README.md")));
    const std::string menu = testsupport::ReadFile(Installed("share/doc/gantry/board-menu.txt"));
    // Both paths must carry this temporary prefix, so a menu written with the prefix chosen at
    // configure time would fail.
    EXPECT_NE(
        menu.find(Installed("bin/gantry-door") + " --door32 %f -- " + Installed("bin/oneliner")),
        std::string::npos)
        << menu;
}

TEST_F(InstalledTree, TheUnitIsHardenedAndItsCommandServesACallFromTheInstalledDoor) {
    const std::string unit =
        testsupport::ReadFile(Installed("lib/systemd/system/gantry-door.service"));
    ASSERT_FALSE(unit.empty());
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"DynamicUser", "yes"},
                                                          {"ProtectSystem", "strict"},
                                                          {"PrivateTmp", "yes"},
                                                          {"Restart", "on-failure"},
                                                          {"KillSignal", "SIGTERM"},
                                                          {"WorkingDirectory", "%S/gantry-door"},
                                                          {"StateDirectory", "gantry-door"}}) {
        // Comparing with a list of one fails for a missing key and also for a key set twice.
        EXPECT_EQ(UnitValues(unit, key), std::vector<std::string>{value}) << key;
    }
    const std::vector<std::string> exec = UnitValues(unit, "ExecStart");
    ASSERT_EQ(exec.size(), 1u);
    std::vector<std::string> words = Words(exec[0]);
    // The least that works: the program, --serve, its listeners and the door. The indexing below
    // relies on it.
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(words[0], Installed("bin/gantry-door"));
    EXPECT_EQ(words[1], "--serve");
    EXPECT_EQ(words.back(), Installed("bin/oneliner"));

    // The unit's own command, on ports of the system's choosing, in a directory of its own
    // as the state directory would be.
    int firstServe = -1;
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] != "--serve") continue;
        if (firstServe < 0) firstServe = int(i);
        // Each port that ends a listener becomes 0, so "rlogin:2513,telnet:2323" turns into
        // "rlogin:0,telnet:0" and the test cannot collide with a port in use.
        words[i + 1] = std::regex_replace(words[i + 1], std::regex(":[0-9]+(,|$)"), ":0$1");
    }
    // Without any --serve, firstServe stays -1 and the index wraps to 0, so the program's path is
    // compared and the test fails. The first listener must be rlogin because the handshake below
    // speaks it.
    ASSERT_EQ(words[std::size_t(firstServe) + 1].substr(0, 7), "rlogin:");
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    server_ = fork();
    if (server_ == 0) {
        if (chdir(wallDir_.Path().c_str()) != 0) _exit(126);
        setenv("TMPDIR", wallDir_.Path().c_str(), 1);
        setenv("GANTRY_SEAT", "off", 1);
        for (const char* name : {"PCEXPRESS", "GANTRY_COM1", "GANTRY_SCREEN"}) unsetenv(name);
        // The copy on descriptor 2 does not inherit O_CLOEXEC, so it survives execv while both
        // original pipe ends close.
        dup2(pipeFds[1], 2);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the write end still open here, read would never report end of file, and a server that
    // died early would hang the loop below instead of failing it.
    close(pipeFds[1]);
    log_ = pipeFds[0];
    // The first listener's port, as the server says it.
    std::string said;
    std::smatch m;
    const std::regex port("127\\.0\\.0\\.1:([0-9]+)");
    char buf[512];
    while (!std::regex_search(said, m, port)) {
        const ssize_t n = read(log_, buf, sizeof(buf));
        ASSERT_GT(n, 0) << said;
        said.append(buf, std::size_t(n));
    }
    // The match holds iterators into said, so said must not change between the search and this
    // use.
    const int fd = testsupport::ConnectToLoopbackFrom("127.0.0.1", std::stoi(m[1]));
    ASSERT_GE(fd, 0);
    // The length is spelled out because the text starts with a NUL, at which a plain conversion
    // would stop with an empty string: 1 + 7 + 1 + 16 + 1 + 10 + 1 = 37.
    const std::string handshake = std::string("\0bbsuser\0Installed Caller\0ansi/38400\0", 37);
    ASSERT_EQ(write(fd, handshake.data(), handshake.size()), ssize_t(handshake.size()));
    e2etest::LineCaller caller(fd);
    EXPECT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    ASSERT_TRUE(caller.Type("n"));
    EXPECT_TRUE(caller.WaitForEnd());
    close(fd);
    // Even a caller who adds nothing leaves the wall file, and it lies in the directory the server
    // was started in.
    EXPECT_TRUE(fs::exists(wallDir_ / "KOV!TEXT.DAT"));
    kill(server_, SIGTERM);
    EXPECT_EQ(testsupport::WaitChildExit(server_), 0);
    // The child is already reaped, so its pid may be reused; this keeps TearDown from killing a
    // stranger.
    server_ = -1;
}

}  // namespace
