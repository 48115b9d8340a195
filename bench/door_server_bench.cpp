// The door server under load, each figure beside its reference in the same run:
//   calls   whole calls a second (connect, rlogin handshake, the wall, "n", the closing
//           screen, the line closed) with 1 caller and with 8 callers at once, on nodes 1-8;
//   first   connect to the first byte of the wall through the server, beside the door started
//           by hand on a socket it is handed (fork and exec to the first byte), p50 and p99.
// Usage: bench_door_server_bench [calls|first]... (both by default). GANTRY_BENCH_CALLS sets
// the calls per caller (100).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Reads from Fd until Text has come (true) or the line ends or 10 s pass (false).
bool ReadUntil(int fd, const std::string& text, std::string& seen) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    char buf[8192];
    while (seen.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (Clock::now() > end || poll(&p, 1, 100) < 0) return false;
        if (p.revents == 0) continue;
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) return false;
        seen.append(buf, std::size_t(n));
    }
    return true;
}

// Reads until the far end closes (true) or 10 s pass (false).
bool ReadToEnd(int fd) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    char buf[8192];
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(fd, buf, sizeof(buf)) <= 0) return true;
    }
    return false;
}

const std::string kHandshake = std::string("\0bench\0Bench Caller\0ansi/38400\0", 31);

class Server {
  public:
    explicit Server(const testsupport::TempDir& dir) {
        int log[2];
        if (pipe2(log, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(126);
            setenv("TMPDIR", dir.Path().c_str(), 1);
            setenv("GANTRY_SEAT", (dir / "no.seat").c_str(), 1);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(log[1], 2);
            execl(GANTRY_DOOR_BINARY, GANTRY_DOOR_BINARY, "--serve", "rlogin:0", "--nodes", "1-8",
                  "--", ONELINER_BINARY, nullptr);
            _exit(127);
        }
        close(log[1]);
        std::string said;
        const std::regex port("address=127\\.0\\.0\\.1:([0-9]+)");
        std::smatch m;
        char buf[512];
        while (!std::regex_search(said, m, port)) {
            const ssize_t n = read(log[0], buf, sizeof(buf));
            if (n <= 0) break;
            said.append(buf, std::size_t(n));
        }
        if (std::regex_search(said, m, port)) port_ = std::stoi(m[1]);
        // The server's log goes on into a file nobody reads: its pipe must not fill.
        drain_ = std::thread([fd = log[0]] {
            char sink[4096];
            while (read(fd, sink, sizeof(sink)) > 0) {
            }
            close(fd);
        });
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) drain_.join();
    }
    int Port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = -1;
    std::thread drain_;
};

// One whole call; the time from connect to the wall's first byte in FirstMs.
bool OneCall(int port, double& firstMs) {
    const auto start = Clock::now();
    const int s = testsupport::ConnectToLoopback(port);
    if (s < 0) return false;
    std::string seen;
    bool ok = write(s, kHandshake.data(), kHandshake.size()) == ssize_t(kHandshake.size()) &&
              ReadUntil(s, "\x1b", seen);  // the server's zero byte, then the wall
    firstMs = MsSince(start);
    ok = ok && ReadUntil(s, "Add a new line to oneliner", seen) && write(s, "n", 1) == 1 &&
         ReadToEnd(s);
    close(s);
    return ok;
}

int CallsPerCaller() {
    const char* n = std::getenv("GANTRY_BENCH_CALLS");
    return n != nullptr ? std::max(1, std::atoi(n)) : 100;
}

void Calls() {
    for (int callers : {1, 8}) {
        testsupport::TempDir dir;
        Server server(dir);
        const int calls = CallsPerCaller();
        std::atomic<int> failed{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c) {
            threads.emplace_back([&] {
                for (int i = 0; i < calls; ++i) {
                    double first = 0;
                    if (!OneCall(server.Port(), first)) ++failed;
                }
            });
        }
        for (std::thread& t : threads) t.join();
        const double seconds = MsSince(start) / 1000;
        std::printf("calls   %d caller(s) at once: %.0f calls/s (%d calls in %.2f s, %d failed)\n",
                    callers, double(callers * calls) / seconds, callers * calls, seconds,
                    failed.load());
    }
}

// The door by hand: the board's accepted socket handed over as fd:N, timed from the fork.
double FirstByteByHand(const testsupport::TempDir& dir) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    const auto start = Clock::now();
    const pid_t door = fork();
    if (door == 0) {
        if (chdir(dir.Path().c_str()) != 0) _exit(126);
        setenv("PCEXPRESS", dir.Path().c_str(), 1);
        setenv("GANTRY_COM1", ("fd:" + std::to_string(pair[1])).c_str(), 1);
        setenv("GANTRY_SCREEN", "headless", 1);
        setenv("GANTRY_SEAT", (dir / "no.seat").c_str(), 1);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(ONELINER_BINARY, ONELINER_BINARY, nullptr);
        _exit(127);
    }
    close(pair[1]);
    std::string seen;
    ReadUntil(pair[0], "\x1b", seen);
    const double ms = MsSince(start);
    ReadUntil(pair[0], "Add a new line to oneliner", seen);
    [[maybe_unused]] ssize_t n = write(pair[0], "n", 1);
    ReadUntil(pair[0], "1996", seen);
    close(pair[0]);
    waitpid(door, nullptr, 0);
    return ms;
}

void First() {
    constexpr int kRuns = 100;
    testsupport::TempDir dir;
    std::vector<double> served, byHand;
    {
        Server server(dir);
        for (int i = 0; i < kRuns; ++i) {
            double first = 0;
            if (OneCall(server.Port(), first)) served.push_back(first);
        }
    }
    const std::string write = std::string(DROPFILE_TOOL) + " write " + dir.Path() +
                              " --user 'Bench Caller' --local no --com 1 > /dev/null";
    if (std::system(write.c_str()) != 0) return;
    for (int i = 0; i < kRuns; ++i) byHand.push_back(FirstByteByHand(dir));
    std::printf(
        "first   connect to the wall's first byte through the server: p50 %.2f ms, p99 "
        "%.2f ms (%zu calls)\n",
        Percentile(served, 0.5), Percentile(served, 0.99), served.size());
    std::printf(
        "first   the door started by hand, fork to the first byte:      p50 %.2f ms, p99 "
        "%.2f ms (%zu runs)\n",
        Percentile(byHand, 0.5), Percentile(byHand, 0.99), byHand.size());
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> which(argv + 1, argv + argc);
    if (which.empty()) which = {"calls", "first"};
    for (const std::string& w : which) {
        if (w == "calls") {
            Calls();
        } else if (w == "first") {
            First();
        } else {
            std::fprintf(stderr, "usage: %s [calls|first]...\n", argv[0]);
            return 2;
        }
    }
    return 0;
}
