// The door server under load, each figure beside its reference in the same run:
//   calls   whole calls a second (connect, rlogin handshake, the wall, "n", the closing
//           screen, the line closed) with 1, 8 and 32 callers at once, on nodes 1-64,
//           beside an inetd-like C loop that does the same work for each call (the handshake,
//           the board files in a private directory, fork, exec of the same door, wait), with
//           the processor time the server itself (and its log's writer) took a call;
//   first   connect to the first byte of the wall through the server, beside the door started
//           by hand on a socket it is handed (fork and exec to the first byte), p50 and p99;
//   flood   300 half-finished rlogin handshakes against a server held to 256 descriptors: the
//           server's processor time while they are held (beside the same server idle) and a
//           real caller's connect to first byte (beside the same call without the flood).
// Usage: bench_door_server_bench [calls|first|flood]... (all by default). GANTRY_BENCH_CALLS
// sets the calls per caller in a round (50), GANTRY_BENCH_ROUNDS the rounds of each calls figure
// (7, the median shown: on a shared machine a round of a third of a second can fall in a
// moment of load), GANTRY_BENCH_CALLERS one count of callers instead of the three;
// GANTRY_BENCH_BEFORE names another gantry-door to measure beside this one
// (an older build, for before and after).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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
#include <mutex>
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

int EnvNumber(const char* name, int otherwise) {
    const char* n = std::getenv(name);
    return n != nullptr ? std::max(1, std::atoi(n)) : otherwise;
}

// Reads from Fd until Text has come (true) or the line ends or Ms pass (false).
bool ReadUntil(int fd, const std::string& text, std::string& seen, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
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

// What is measured: a gantry-door server, or the C reference.
struct Contestant {
    std::string Name;
    std::string Program;
    bool Reference = false;
};

// The processor time a process has used so far, in seconds (its own, not its children's).
double ProcessorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // utime and stime, fields 14 and 15 of the line (11 and 12 after the name).
    if (fields.size() < 13) return 0;
    return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

std::string ProcessName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The processor time of a server and of the helpers it still runs (its log's writer), those of
// its own name: the doors it started have the door's name once they run, and their time is
// not the server's.
double ServerProcessorSeconds(pid_t pid) {
    double seconds = ProcessorSeconds(pid);
    const std::string id = std::to_string(pid);
    std::ifstream children("/proc/" + id + "/task/" + id + "/children");
    const std::string name = ProcessName(pid);
    for (pid_t child = 0; children >> child;) {
        if (ProcessName(child) == name) seconds += ProcessorSeconds(child);
    }
    return seconds;
}

// A server in Dir (its working directory and TMPDIR), its port read from what it says.
class Server {
  public:
    Server(const Contestant& who, const testsupport::TempDir& dir, int nodes, int descriptors = 0) {
        int log[2];
        if (pipe2(log, O_CLOEXEC) != 0) return;
        const std::string nodeRange = "1-" + std::to_string(nodes);
        const std::string templates = dir / "templates";
        if (who.Reference) {
            const std::string write = std::string(DROPFILE_TOOL) + " write " + templates +
                                      " --node 1 --user 'Bench Caller' --local no --com 1" +
                                      " --conference 'Main Board' > /dev/null";
            if (std::system(("mkdir -p " + templates + " && " + write).c_str()) != 0) return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(126);
            setenv("TMPDIR", dir.Path().c_str(), 1);
            setenv("GANTRY_SEAT", "off", 1);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(log[1], 1);
            dup2(log[1], 2);
            close_range(3, ~0U, 0);
            if (descriptors > 0) {
                const rlimit limit{rlim_t(descriptors), rlim_t(descriptors)};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            const char* program = who.Program.c_str();
            if (who.Reference) {
                execl(program, program, templates.c_str(), std::to_string(nodes).c_str(),
                      ONELINER_BINARY, nullptr);
            } else {
                execl(program, program, "--serve", "rlogin:0", "--nodes", nodeRange.c_str(), "--",
                      ONELINER_BINARY, nullptr);
            }
            _exit(127);
        }
        close(log[1]);
        // What this server says, what an older one said, or the reference.
        const std::regex port("(?:address=127\\.0\\.0\\.1:|on 127\\.0\\.0\\.1:|port )([0-9]+)");
        std::smatch m;
        char buf[512];
        while (!std::regex_search(said_, m, port)) {
            const ssize_t n = read(log[0], buf, sizeof(buf));
            if (n <= 0) break;
            said_.append(buf, std::size_t(n));
        }
        if (std::regex_search(said_, m, port)) port_ = std::stoi(m[1]);
        // The server's log is kept, and its pipe never fills.
        drain_ = std::thread([this, fd = log[0]] {
            char sink[4096];
            ssize_t n;
            while ((n = read(fd, sink, sizeof(sink))) > 0) {
                std::lock_guard<std::mutex> hold(lock_);
                said_.append(sink, std::size_t(n));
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
    pid_t Pid() const { return pid_; }
    std::string Said() {
        std::lock_guard<std::mutex> hold(lock_);
        return said_;
    }

  private:
    pid_t pid_ = -1;
    int port_ = -1;
    std::thread drain_;
    std::mutex lock_;
    std::string said_;
};

// One whole call from the loopback address From; the time from connect to the wall's first
// byte in FirstMs.
bool OneCall(int port, double& firstMs, const char* from = nullptr, int waitMs = 10000) {
    const auto start = Clock::now();
    const int s = from == nullptr ? testsupport::ConnectToLoopback(port)
                                  : testsupport::ConnectToLoopbackFrom(from, port);
    if (s < 0) return false;
    std::string seen;
    bool ok = write(s, kHandshake.data(), kHandshake.size()) == ssize_t(kHandshake.size()) &&
              ReadUntil(s, "\x1b", seen, waitMs);  // the server's zero byte, then the wall
    firstMs = MsSince(start);
    ok = ok && ReadUntil(s, "Add a new line to oneliner", seen) && write(s, "n", 1) == 1 &&
         ReadToEnd(s);
    close(s);
    return ok;
}

std::vector<Contestant> Servers() {
    std::vector<Contestant> servers{{"gantry-door --serve", GANTRY_DOOR_BINARY}};
    if (const char* before = std::getenv("GANTRY_BENCH_BEFORE")) {
        servers.push_back({"before: " + std::string(before), before});
    }
    return servers;
}

struct CallsRound {
    double Rate = 0;           // whole calls a second
    double ServerMsACall = 0;  // the server's processor time a call served
};

// Whole calls a second with Callers at once, each making Calls calls one after another.
CallsRound CallsASecond(const Contestant& who, int callers, int calls, int& failed) {
    // Twice the callers: a caller's line closes a moment before its door has ended, and the
    // next call of the same caller must not find every node still taken.
    constexpr int kNodes = 64;
    testsupport::TempDir dir;
    Server server(who, dir, kNodes);
    std::atomic<int> failures{0};
    const double serverBefore = ServerProcessorSeconds(server.Pid());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < calls; ++i) {
                double first = 0;
                if (!OneCall(server.Port(), first)) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // A call that failed (the busy line, a line that ended early) is quick: it counts for
    // nothing.
    const int served = callers * calls - failures.load();
    const double rate = double(served) / (MsSince(start) / 1000);
    const double serverMs = (ServerProcessorSeconds(server.Pid()) - serverBefore) * 1000;
    failed += failures.load();
    if (failures.load() > 0) {
        // What the server said of it, for whoever looks into the failures.
        const std::string said = server.Said();
        std::size_t shown = 0;
        for (std::size_t at = 0; at < said.size() && shown < 3;) {
            const std::size_t end = std::min(said.find('\n', at), said.size());
            const std::string line = said.substr(at, end - at);
            const bool ofACall = line.find("event=start ") != std::string::npos ||
                                 line.find("event=end ") != std::string::npos ||
                                 line.find("event=door ") != std::string::npos ||
                                 line.find(" call") != std::string::npos ||
                                 line.find(" exit ") != std::string::npos;
            if (!ofACall) {
                std::fprintf(stderr, "        %s said: %s\n", who.Name.c_str(), line.c_str());
                ++shown;
            }
            at = end + 1;
        }
    }
    return {rate, served > 0 ? serverMs / served : 0};
}

void Calls() {
    const int calls = EnvNumber("GANTRY_BENCH_CALLS", 50);
    const int rounds = EnvNumber("GANTRY_BENCH_ROUNDS", 7);
    std::vector<Contestant> who{{"inetd-like C reference", INETD_REFERENCE, true}};
    for (const Contestant& s : Servers()) who.push_back(s);
    std::vector<int> counts{1, 8, 32};
    if (const char* only = std::getenv("GANTRY_BENCH_CALLERS"))
        counts = {std::max(1, std::atoi(only))};
    for (int callers : counts) {
        // Rounds taken in turn, so that a change in the machine's load falls on all alike.
        std::vector<std::vector<double>> rates(who.size()), serverMs(who.size());
        std::vector<int> failed(who.size(), 0);
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t w = 0; w < who.size(); ++w) {
                const CallsRound round = CallsASecond(who[w], callers, calls, failed[w]);
                rates[w].push_back(round.Rate);
                serverMs[w].push_back(round.ServerMsACall);
            }
        }
        const double reference = Percentile(rates[0], 0.5);
        for (std::size_t w = 0; w < who.size(); ++w) {
            const double median = Percentile(rates[w], 0.5);
            std::printf(
                "calls   %2d caller(s), %-26s %6.0f calls/s (%.2fx the reference; rounds "
                "%.0f-%.0f, %d calls each, %d failed); the server's processor %.3f ms a call\n",
                callers, (who[w].Name + ":").c_str(), median, median / reference,
                *std::min_element(rates[w].begin(), rates[w].end()),
                *std::max_element(rates[w].begin(), rates[w].end()), callers * calls, failed[w],
                Percentile(serverMs[w], 0.5));
        }
        std::fflush(stdout);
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
        setenv("GANTRY_SEAT", "off", 1);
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
    for (const Contestant& who : Servers()) {
        testsupport::TempDir dir;
        std::vector<double> served;
        Server server(who, dir, 8);
        for (int i = 0; i < kRuns; ++i) {
            double first = 0;
            if (OneCall(server.Port(), first)) served.push_back(first);
        }
        std::printf(
            "first   connect to the wall's first byte through %s: p50 %.2f ms, p99 "
            "%.2f ms (%zu calls)\n",
            who.Name.c_str(), Percentile(served, 0.5), Percentile(served, 0.99), served.size());
    }
    testsupport::TempDir dir;
    const std::string write = std::string(DROPFILE_TOOL) + " write " + dir.Path() +
                              " --user 'Bench Caller' --local no --com 1 > /dev/null";
    if (std::system(write.c_str()) != 0) return;
    std::vector<double> byHand;
    for (int i = 0; i < kRuns; ++i) byHand.push_back(FirstByteByHand(dir));
    std::printf(
        "first   the door started by hand, fork to the first byte: p50 %.2f ms, p99 %.2f ms "
        "(%zu runs)\n",
        Percentile(byHand, 0.5), Percentile(byHand, 0.99), byHand.size());
    std::fflush(stdout);
}

// A connection that starts an rlogin handshake and never finishes it; -1 when it could not
// be made at all. The connect does not wait: a server that no longer accepts leaves it in the
// kernel's queue.
int HalfHandshake(const std::string& from, int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 && errno != EINPROGRESS) {
        close(s);
        return -1;
    }
    pollfd p{s, POLLOUT, 0};
    if (poll(&p, 1, 100) == 1 && (p.revents & POLLOUT) != 0) {
        static const std::string kHalf("\0bbs\0Slow", 9);
        [[maybe_unused]] ssize_t n = send(s, kHalf.data(), kHalf.size(), MSG_NOSIGNAL);
    }
    return s;
}

// The refusals in a server's log: this one's key=value lines, or an older one's.
std::size_t Refusals(const std::string& log) {
    std::size_t n = 0;
    for (const char* said : {"event=refused ", " refused: "}) {
        for (std::size_t at = log.find(said); at != std::string::npos;
             at = log.find(said, at + 1)) {
            ++n;
        }
    }
    return n;
}

// The share of a core the server used over Ms.
double CoreShare(pid_t pid, int ms) {
    const double before = ProcessorSeconds(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return (ProcessorSeconds(pid) - before) / (ms / 1000.0);
}

void Flood() {
    constexpr int kDescriptors = 256, kHalfHandshakes = 300, kWindowMs = 3000;
    // Half from the address the real caller comes from too, half from fifty others.
    auto floodAddress = [](int i) {
        return i % 2 == 0 ? std::string("127.0.0.1") : "127.0.1." + std::to_string(1 + i % 100 / 2);
    };
    for (const Contestant& who : Servers()) {
        testsupport::TempDir dir;
        Server server(who, dir, 8, kDescriptors);
        double alone = 0;
        const bool aloneServed = OneCall(server.Port(), alone);
        const double idle = CoreShare(server.Pid(), kWindowMs);
        std::vector<int> flood;
        for (int i = 0; i < kHalfHandshakes; ++i) {
            const int s = HalfHandshake(floodAddress(i), server.Port());
            if (s >= 0) flood.push_back(s);
        }
        const double flooded = CoreShare(server.Pid(), kWindowMs);
        struct {
            const char* From;
            double Ms = 0;
            bool Served = false;
        } callers[] = {{"127.0.0.1"}, {"127.0.2.1"}};
        constexpr int kCallerWaitMs = 12000;
        for (auto& c : callers) c.Served = OneCall(server.Port(), c.Ms, c.From, kCallerWaitMs);
        for (int s : flood) close(s);
        // Each connection the server let go of is one line, those it refused at once and those
        // it held until they closed: the count settles once it has seen every close.
        std::size_t refused = 0;
        for (auto settled = Clock::now() + std::chrono::seconds(3); Clock::now() < settled;) {
            const std::size_t now = Refusals(server.Said());
            if (now != refused) settled = Clock::now() + std::chrono::milliseconds(500);
            refused = now;
            if (refused >= flood.size()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("flood   %s, %d descriptors, %zu of %d half-finished handshakes connected:\n",
                    who.Name.c_str(), kDescriptors, flood.size(), kHalfHandshakes);
        std::printf("flood     the server's processor: %.2f %% of a core held (idle %.2f %%)\n",
                    flooded * 100, idle * 100);
        for (const auto& c : callers) {
            if (c.Served) {
                std::printf(
                    "flood     a real caller from %s: served, first byte after %.1f ms "
                    "(alone %.1f ms%s)\n",
                    c.From, c.Ms, alone, aloneServed ? "" : ", not served");
            } else {
                std::printf("flood     a real caller from %s: NOT served within %.1f s\n", c.From,
                            c.Ms / 1000);
            }
        }
        std::printf("flood     %zu refusals logged for the %zu connections\n", refused,
                    flood.size());
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    // The flood holds hundreds of sockets of its own.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<std::string> which(argv + 1, argv + argc);
    if (which.empty()) which = {"calls", "first", "flood"};
    for (const std::string& w : which) {
        if (w == "calls") {
            Calls();
        } else if (w == "first") {
            First();
        } else if (w == "flood") {
            Flood();
        } else {
            std::fprintf(stderr, "usage: %s [calls|first|flood]...\n", argv[0]);
            return 2;
        }
    }
    return 0;
}
