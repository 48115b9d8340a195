// The built door as a whole, each figure beside its reference in the same run:
//   echo     a caller's key at the line input back as echo over TCP (p50, p99), beside a
//            socat echo on the same machine;
//   display  a 1 MiB ANSI file shown with DisplayFile (the inactivity file, on a fast clock)
//            to a TCP caller, headless and mirrored to a terminal, beside the same bytes
//            sent in one write;
//   sweep    the sysop's Shift+Del sweep, 2001 x DelayMs(1), timed as the delay it adds to
//            the key after it;
//   idle     the processor a door uses at its question and at the line input, local (on a
//            terminal) and remote (a TCP caller);
//   first    process start to the whole wall and question at a TCP caller, beside a minimal
//            server in C sending the same bytes;
//   paste    a pasted 70-character line and Enter, from the write to the door's last line.
//   seat     the display with no watcher, one and four sysop's seats attached, and one seat
//            stopped with SIGSTOP, each the median of five runs;
//   memory   proportional memory (PSS) per node of 32 doors idle at the question behind TCP,
//            beside 32 socat relays with a caller each;
//   load     with a processor hog on every core: a caller's lone Esc at the line input until
//            the door acts on it, and a whole cursor-left sequence until its echo, 16 doors
//            each;
//   wall     32 callers of doors that share one wall adding a line at the same moment (the
//            line and Enter sent at once, and only the Enters), until every add is done,
//            beside one caller's add alone and beside 32 callers with a wall each; and
//            whether the wall then holds fourteen of their lines, each whole.
// Echo, display, remote idle and load are measured with the port on the UART driver and on
// the FOSSIL driver (the drop file's driver type 3), one beside the other.
// Usage: bench_whole_door_bench [echo|display|seat|sweep|idle|first|paste|memory|load|wall]...
// (all by default). GANTRY_BENCH_DOOR names another build of the door to run. The echo and
// memory references need socat on the path.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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
#include <memory>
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

// --- the door and its caller ---

// Callers connect as soon as the door listens, not in the loopback helper's 5 ms steps.
constexpr int kConnectStepMicros = 100;

const char* DoorBinary() {
    const char* other = std::getenv("GANTRY_BENCH_DOOR");
    return other != nullptr ? other : ONELINER_BINARY;
}

// The board's directory for one run, removed afterwards.
using BoardDir = testsupport::TempDir;

// The drivers a remote door's port can run on: the drop file's driver type for each.
struct DriverType {
    const char* Name;
    int Type;
};
constexpr DriverType kUart{"UART", 0};
constexpr DriverType kDrivers[] = {kUart, {"FOSSIL", 3}};

// Board files for a remote caller on COM1 in Dir, the text files in Dir too.
void WriteRemoteBoard(const std::string& dir, DriverType driver = kUart) {
    std::string cmd = std::string(DROPFILE_TOOL) + " write " + dir +
                      " --user 'Bench Caller' --time-left 999 --local no --com 1 --driver " +
                      std::to_string(driver.Type) + " --text-dir " + dir + "/ > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "dropfile_tool failed\n");
    // A full wall of fourteen lines, as callers leave it.
    std::ofstream wall(dir + "/KOV!TEXT.DAT", std::ios::binary);
    for (int i = 1; i <= 14; ++i) {
        std::string line = "Caller " + std::to_string(i) + " was here and left a line for all";
        wall << line << std::string(70 - line.size(), '.') << "\r\n";
    }
}

struct Door {
    pid_t pid = -1;
    int terminal = -1;  // the pty master when the door runs on a terminal
    Clock::time_point started;
};

// Starts the door in Dir with Env added; on a new terminal when OnTerminal (its screen
// drawn there, its keys read from there), else headless with no standard handles.
Door StartDoor(const std::string& dir, const std::vector<std::string>& env, bool onTerminal) {
    Door d;
    d.started = Clock::now();
    auto child = [&] {
        if (chdir(dir.c_str()) != 0) _exit(126);
        unsetenv("PCEXPRESS");
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        execl(DoorBinary(), DoorBinary(), nullptr);
        _exit(127);
    };
    if (onTerminal) {
        winsize size{25, 80, 0, 0};
        d.pid = forkpty(&d.terminal, nullptr, nullptr, &size);
        if (d.pid == 0) child();
    } else {
        d.pid = fork();
        if (d.pid == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            child();
        }
    }
    return d;
}

int WaitExit(Door& d, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (Clock::now() < end) {
        if (waitpid(d.pid, &status, WNOHANG) == d.pid) {
            if (d.terminal >= 0) close(d.terminal);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(d.pid, SIGKILL);
    waitpid(d.pid, &status, 0);
    if (d.terminal >= 0) close(d.terminal);
    return -2;
}

// Processor time the process has used, in milliseconds (the scheduler's own count).
double CpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e6;
}

// Reads into Seen until it holds Text (after From), the peer closes, or Ms pass.
bool ReadUntil(int fd, std::string& seen, const std::string& text, int ms, std::size_t from = 0) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(text, from) == std::string::npos) {
        int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, std::size_t(n));
    }
    return true;
}

// Reads until something more has come; false when the peer closes or Ms pass first.
bool ReadMore(int fd, std::string& seen, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, std::size_t(n));
    return true;
}

// Reads until nothing has come for Quiet ms.
void ReadUntilQuiet(int fd, std::string& seen, int quiet) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quiet) <= 0) return;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        seen.append(buf, std::size_t(n));
    }
}

// Reads exactly Count bytes; false when the peer closes or 2 s pass.
bool ReadCount(int fd, std::size_t count) {
    char buf[256];
    auto end = Clock::now() + std::chrono::seconds(2);
    while (count > 0 && Clock::now() < end) {
        ssize_t n = read(fd, buf, std::min(count, sizeof buf));
        if (n <= 0) return false;
        count -= std::size_t(n);
    }
    return count == 0;
}

// Drains a terminal's output in the background, as a terminal emulator would read it.
struct TerminalDrain {
    std::atomic<bool> stop{false};
    std::thread thread;
    std::atomic<std::size_t> bytes{0};
    explicit TerminalDrain(int fd) {
        thread = std::thread([this, fd] {
            char buf[65536];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                bytes += std::size_t(n);
            }
        });
    }
    ~TerminalDrain() {
        stop = true;
        thread.join();
    }
};

const std::string kQuestion = "Add a new line to oneliner";
const std::string kQuestionEnd = "---------------------\xEF";
const std::string kLinePrompt = "characters";

// A remote door at its question, its caller connected; Seen holds what came so far.
struct RemoteDoor {
    BoardDir dir;
    std::string wallDir;  // where the door runs and keeps its wall; the board's directory if empty
    Door door;
    int caller = -1;
    std::string seen;
    DriverType driver = kUart;
    bool Start(const std::vector<std::string>& extraEnv = {}, bool onTerminal = false) {
        WriteRemoteBoard(dir.Path(), driver);
        int port = testsupport::FreeTcpPort();
        std::vector<std::string> env = {
            "PCEXPRESS=" + dir.Path(), "GANTRY_COM1=tcp-listen:127.0.0.1:" + std::to_string(port),
            onTerminal ? "GANTRY_SCREEN=tty" : "GANTRY_SCREEN=headless"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        door = StartDoor(wallDir.empty() ? dir.Path() : wallDir, env, onTerminal);
        caller = testsupport::ConnectToLoopback(port, kConnectStepMicros);
        return caller >= 0 && ReadUntil(caller, seen, kQuestion, 5000) &&
               ReadUntil(caller, seen, kQuestionEnd, 5000, seen.find(kQuestion));
    }
    bool ToLineInput() {
        ReadUntilQuiet(caller, seen, 50);
        std::size_t from = seen.size();
        if (write(caller, "y", 1) != 1) return false;
        if (!ReadUntil(caller, seen, kLinePrompt, 3000, from)) return false;
        ReadUntilQuiet(caller, seen, 100);
        return true;
    }
    int End() {
        if (caller >= 0) close(caller);
        return WaitExit(door, 5000);
    }
};

struct Percentiles {
    double p50, p99;
};
Percentiles Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// --- echo ---

constexpr int kEchoKeys = 2000;
const char* const kBackspace = "\x08";
constexpr std::size_t kBackspaceEcho = 9;  // cursor left, the fill character, cursor left

// A character, then Backspace, over and over: every key has an echo of known length.
std::vector<double> EchoTimes(int fd, bool door) {
    std::vector<double> times;
    for (int i = 0; i < kEchoKeys; ++i) {
        bool letter = i % 2 == 0;
        const char* key = letter ? "a" : kBackspace;
        std::size_t echo = letter || !door ? 1 : kBackspaceEcho;
        Clock::time_point t = Clock::now();
        if (write(fd, key, 1) != 1 || !ReadCount(fd, echo)) break;
        times.push_back(MsSince(t) * 1000);
    }
    return times;
}

void BenchEcho() {
    std::vector<double> door[std::size(kDrivers)];
    for (std::size_t k = 0; k < std::size(kDrivers); ++k) {
        RemoteDoor d;
        d.driver = kDrivers[k];
        if (!d.Start() || !d.ToLineInput()) {
            std::printf("echo: the door on %s did not reach its line input\n", d.driver.Name);
            d.End();
            return;
        }
        door[k] = EchoTimes(d.caller, true);
        d.End();
    }

    int port = testsupport::FreeTcpPort();
    pid_t socat = fork();
    if (socat == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 2);
        std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
        execlp("socat", "socat", listen.c_str(), "PIPE", nullptr);
        _exit(127);
    }
    int s = testsupport::ConnectToLoopback(port, kConnectStepMicros);
    std::vector<double> ref = s >= 0 ? EchoTimes(s, false) : std::vector<double>{};
    if (s >= 0) close(s);
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);

    for (std::size_t k = 0; k < std::size(kDrivers); ++k) {
        if (door[k].size() < std::size_t(kEchoKeys) || ref.size() < std::size_t(kEchoKeys)) {
            std::printf("echo: incomplete (door on %s %zu keys, socat %zu)\n", kDrivers[k].Name,
                        door[k].size(), ref.size());
            return;
        }
    }
    Percentiles b = Of(ref);
    for (std::size_t k = 0; k < std::size(kDrivers); ++k) {
        Percentiles a = Of(door[k]);
        std::printf(
            "%s door on %-6s p50 %7.1f us  p99 %7.1f us   (%d keys)   door/socat p99 %.1fx\n",
            k == 0 ? "echo     " : "         ", kDrivers[k].Name, a.p50, a.p99, kEchoKeys,
            a.p99 / b.p99);
    }
    std::printf("          socat          p50 %7.1f us  p99 %7.1f us\n", b.p50, b.p99);
}

// --- display ---

constexpr std::size_t kDisplayBytes = 1 << 20;
const std::string kFileStart = "<<display begins>>";
const std::string kFileEnd = "<<display ends>>";

// 1 MiB of coloured ANSI lines, framed by markers, with no pipe codes or macros.
std::string AnsiFile() {
    std::string text = kFileStart + "\r\n";
    static const char* const kColours[] = {"\x1b[1;33m", "\x1b[0;36m", "\x1b[1;35m", "\x1b[0;32m"};
    for (int line = 0; text.size() < kDisplayBytes - 200; ++line) {
        text += kColours[line % 4];
        text += "Line " + std::to_string(line) + " of a long ANSI screen, ";
        text += "\x1b[0;37mwith colour changes and plain text to fill it out.\r\n";
    }
    text += kFileEnd + "\r\n";
    return text;
}

// Times the display from its first marker to its last at the caller: MB/s, 0 when it did not
// come; CpuMs, when given, gets the processor time the door used meanwhile.
double TimedDisplay(RemoteDoor& d, double* cpuMs = nullptr) {
    std::size_t from = d.seen.size();
    if (!ReadUntil(d.caller, d.seen, kFileStart, 10000, from)) return 0;
    Clock::time_point t = Clock::now();
    double cpu = CpuMs(d.door.pid);
    std::size_t start = d.seen.find(kFileStart, from);
    if (!ReadUntil(d.caller, d.seen, kFileEnd, 30000, start)) return 0;
    if (cpuMs != nullptr) *cpuMs = CpuMs(d.door.pid) - cpu;
    return double(kDisplayBytes) / 1e6 / (MsSince(t) / 1000);
}

// The door shows TIMEOUT.ANS when its caller has been idle too long; on a clock 300 times as
// fast that is soon after the question.
const char* const kFastClock = "GANTRY_CLOCK=2026-12-22T12:00:00@300";

// The display's rate at the caller, and the processor time the door took for it.
struct DisplayFigures {
    double MbPerS = 0;
    double CpuMs = 0;
};

DisplayFigures DoorDisplay(bool mirrored, DriverType driver) {
    RemoteDoor d;
    d.driver = driver;
    std::ofstream(d.dir.Path() + "/TIMEOUT.ANS", std::ios::binary) << AnsiFile();
    DisplayFigures f;
    if (!d.Start({kFastClock}, mirrored)) {
        d.End();
        return f;
    }
    std::unique_ptr<TerminalDrain> drain;
    if (mirrored) drain = std::make_unique<TerminalDrain>(d.door.terminal);
    f.MbPerS = TimedDisplay(d, &f.CpuMs);
    drain.reset();
    d.End();
    return f;
}

// The same bytes in one write to a reader on the loopback, timed the same way.
double OneWriteMbPerS() {
    std::string bytes = AnsiFile();
    int port = testsupport::FreeTcpPort();
    int listener = testsupport::ListenOnLoopback(port);
    std::thread server([&] {
        int s = accept(listener, nullptr, nullptr);
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t n = write(s, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += std::size_t(n);
        }
        close(s);
    });
    int s = testsupport::ConnectToLoopback(port, kConnectStepMicros);
    std::string seen;
    ReadUntil(s, seen, kFileStart, 5000);
    Clock::time_point t = Clock::now();
    ReadUntil(s, seen, kFileEnd, 5000);
    double ms = MsSince(t);
    close(s);
    server.join();
    close(listener);
    return double(kDisplayBytes) / 1e6 / (ms / 1000);
}

void BenchDisplay() {
    // One write first: the door's rates are then given as a part of it.
    const double oneWrite = OneWriteMbPerS();
    bool first = true;
    for (DriverType driver : kDrivers) {
        for (bool mirrored : {false, true}) {
            DisplayFigures f = DoorDisplay(mirrored, driver);
            std::printf("%s door on %-6s %-9s %7.1f MB/s  1/%-5.0f door %6.1f ms cpu\n",
                        first ? "display  " : "         ", driver.Name,
                        mirrored ? "mirrored" : "headless", f.MbPerS,
                        f.MbPerS > 0 ? oneWrite / f.MbPerS : 0.0, f.CpuMs);
            first = false;
        }
    }
    std::printf("          one write                %7.1f MB/s\n", oneWrite);
}

// --- seat ---

// A sysop's seat attached to the door: gantry-seat on a terminal of its own, drained as a
// terminal emulator would; Stop makes it a watcher that reads nothing more.
struct SeatWatcher {
    pid_t pid = -1;
    int terminal = -1;
    bool stopped = false;
    std::unique_ptr<TerminalDrain> drain;
    // True once it has drawn the door's whole screen.
    bool Attach(const std::string& seat) {
        winsize size{30, 100, 0, 0};
        pid = forkpty(&terminal, nullptr, nullptr, &size);
        if (pid == 0) {
            setenv("TERM", "xterm", 1);
            execl(GANTRY_SEAT_TOOL, GANTRY_SEAT_TOOL, seat.c_str(), nullptr);
            _exit(127);
        }
        drain = std::make_unique<TerminalDrain>(terminal);
        auto end = Clock::now() + std::chrono::seconds(3);
        while (drain->bytes < kWholeScreenBytes && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return drain->bytes >= kWholeScreenBytes;
    }
    void Stop() {
        kill(pid, SIGSTOP);
        stopped = true;
    }
    ~SeatWatcher() {
        if (pid <= 0) return;
        if (stopped) kill(pid, SIGCONT);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        drain.reset();
        close(terminal);
    }
    // The wall's screen drawn is some 2000 cells and more.
    static constexpr std::size_t kWholeScreenBytes = 2000;
};

constexpr int kSeatRuns = 5;

// The display at the caller with Watchers attached before it begins, the first of them
// stopped (SIGSTOP) when Stopped, or with no seat at all when Watchers is -1: the median rate
// of a few runs and the median processor time the door used for it. Rate 0 when a run failed.
struct SeatFigures {
    double MbPerS = 0, DoorCpuMs = 0;
};
SeatFigures SeatDisplay(int watchers, bool stopped) {
    std::vector<double> rates, cpus;
    for (int run = 0; run < kSeatRuns; ++run) {
        RemoteDoor d;
        std::ofstream(d.dir.Path() + "/TIMEOUT.ANS", std::ios::binary) << AnsiFile();
        std::string seat = d.dir.Path() + "/node0.seat";
        bool ok = d.Start({kFastClock, "GANTRY_SEAT=" + (watchers < 0 ? "off" : seat)});
        std::vector<std::unique_ptr<SeatWatcher>> seats;
        for (int i = 0; ok && i < watchers; ++i) {
            seats.push_back(std::make_unique<SeatWatcher>());
            ok = seats.back()->Attach(seat);
        }
        if (ok && stopped && !seats.empty()) seats.front()->Stop();
        // Everyone sits down before the display begins.
        ok = ok && d.seen.find(kFileStart) == std::string::npos;
        double cpu = 0;
        double rate = ok ? TimedDisplay(d, &cpu) : 0;
        d.End();
        if (rate == 0) return {};
        rates.push_back(rate);
        cpus.push_back(cpu);
    }
    return {Of(rates).p50, Of(cpus).p50};
}

void BenchSeat() {
    SeatFigures off = SeatDisplay(-1, false);
    std::printf("seat      display, no seat           %7.1f MB/s           door %6.1f ms cpu\n",
                off.MbPerS, off.DoorCpuMs);
    auto line = [&](const char* what, SeatFigures f) {
        std::printf(
            "          display, %-17s %7.1f MB/s  %+6.1f %%  door %6.1f ms cpu  %+6.1f %%\n", what,
            f.MbPerS, 100 * (f.MbPerS - off.MbPerS) / off.MbPerS, f.DoorCpuMs,
            100 * (f.DoorCpuMs - off.DoorCpuMs) / off.DoorCpuMs);
    };
    line("no watcher", SeatDisplay(0, false));
    line("1 watcher", SeatDisplay(1, false));
    line("4 watchers", SeatDisplay(4, false));
    line("1 stopped watcher", SeatDisplay(1, true));
    std::printf("          (each the median of %d runs)\n", kSeatRuns);
}

// --- a local door on a terminal ---

// A local door (no board files) on a new terminal, at its question.
struct LocalDoor {
    BoardDir dir;
    Door door;
    std::unique_ptr<TerminalDrain> drain;
    bool Start() {
        door = StartDoor(dir.Path(), {"GANTRY_SCREEN=tty"}, true);
        std::string seen;
        bool ok = ReadUntil(door.terminal, seen, "oneliner", 5000);
        ReadUntilQuiet(door.terminal, seen, 100);
        drain = std::make_unique<TerminalDrain>(door.terminal);
        return ok;
    }
    void Keys(const std::string& keys) {
        [[maybe_unused]] ssize_t n = write(door.terminal, keys.data(), keys.size());
    }
    int End() {
        drain.reset();
        kill(door.pid, SIGTERM);
        return WaitExit(door, 5000);
    }
};

// --- sweep ---

// From the key to the door's exit: the answer n alone, and after the sysop's Shift+Del.
double LocalKeysToExitMs(const std::string& keys) {
    LocalDoor d;
    if (!d.Start()) return 0;
    Clock::time_point t = Clock::now();
    d.Keys(keys);
    d.drain.reset();
    // The drain is gone; the terminal still takes the closing screen in its buffer.
    TerminalDrain again(d.door.terminal);
    WaitExit(d.door, 10000);
    double ms = MsSince(t);
    return ms;
}

void BenchSweep() {
    double plain = LocalKeysToExitMs("n");
    double swept = LocalKeysToExitMs("\x1b[3;2~n");
    std::printf("sweep     Shift+Del adds %7.1f ms (2001 x DelayMs(1)); n alone %.1f ms\n",
                swept - plain, plain);
}

// --- idle ---

constexpr int kIdleMs = 3000;

double IdleCpuPercent(pid_t pid) {
    double before = CpuMs(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
    return (CpuMs(pid) - before) / kIdleMs * 100;
}

void BenchIdle() {
    {
        LocalDoor d;
        d.Start();
        std::printf("idle      local  at the question   %6.3f %% of a core\n",
                    IdleCpuPercent(d.door.pid));
        d.Keys("y");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("          local  at the line input %6.3f %% of a core\n",
                    IdleCpuPercent(d.door.pid));
        d.End();
    }
    for (DriverType driver : kDrivers) {
        RemoteDoor d;
        d.driver = driver;
        d.Start();
        ReadUntilQuiet(d.caller, d.seen, 100);
        std::printf("          remote on %-6s at the question   %6.3f %% of a core\n", driver.Name,
                    IdleCpuPercent(d.door.pid));
        d.ToLineInput();
        std::printf("          remote on %-6s at the line input %6.3f %% of a core\n", driver.Name,
                    IdleCpuPercent(d.door.pid));
        d.End();
    }
}

// --- first screen ---

constexpr int kFirstRuns = 21;

void BenchFirstScreen() {
    std::vector<double> door, ref;
    std::string first;
    for (int i = 0; i < kFirstRuns; ++i) {
        RemoteDoor d;
        WriteRemoteBoard(d.dir.Path());
        int port = testsupport::FreeTcpPort();
        d.door = StartDoor(
            d.dir.Path(),
            {"PCEXPRESS=" + d.dir.Path(),
             "GANTRY_COM1=tcp-listen:127.0.0.1:" + std::to_string(port), "GANTRY_SCREEN=headless"},
            false);
        d.caller = testsupport::ConnectToLoopback(port, kConnectStepMicros);
        if (d.caller >= 0 && ReadUntil(d.caller, d.seen, kQuestionEnd, 5000)) {
            door.push_back(MsSince(d.door.started));
            first = d.seen.substr(0, d.seen.find(kQuestionEnd) + kQuestionEnd.size());
        }
        d.End();
    }
    if (first.empty()) {
        std::printf("first     the door's first screen did not arrive\n");
        return;
    }
    BoardDir dir;
    std::string file = dir.Path() + "/first-screen";
    std::ofstream(file, std::ios::binary) << first;
    for (int i = 0; i < kFirstRuns; ++i) {
        int port = testsupport::FreeTcpPort();
        Clock::time_point t = Clock::now();
        pid_t server = fork();
        if (server == 0) {
            std::string p = std::to_string(port);
            execl(FIRST_SCREEN_SERVER, FIRST_SCREEN_SERVER, p.c_str(), file.c_str(), nullptr);
            _exit(127);
        }
        int s = testsupport::ConnectToLoopback(port, kConnectStepMicros);
        std::string seen;
        if (s >= 0 && ReadUntil(s, seen, kQuestionEnd, 5000)) ref.push_back(MsSince(t));
        if (s >= 0) close(s);
        waitpid(server, nullptr, 0);
    }
    Percentiles a = Of(door), b = Of(ref);
    std::printf("first     door           %6.2f ms (median of %zu; %zu bytes)\n", a.p50,
                door.size(), first.size());
    std::printf("          minimal server %6.2f ms (median of %zu)   door/server %.1fx\n", b.p50,
                ref.size(), a.p50 / b.p50);
}

// --- paste ---

void BenchPaste() {
    std::vector<double> lastEcho, lastLine;
    for (int run = 0; run < 5; ++run) {
        RemoteDoor d;
        if (!d.Start() || !d.ToLineInput()) {
            d.End();
            continue;
        }
        std::string line(70, 'p');
        line[69] = 'q';
        std::string pasted = line + "\r";
        std::size_t from = d.seen.size();
        Clock::time_point t = Clock::now();
        if (write(d.caller, pasted.data(), pasted.size()) != ssize_t(pasted.size())) break;
        if (ReadUntil(d.caller, d.seen, "q", 3000, from)) lastEcho.push_back(MsSince(t));
        if (ReadUntil(d.caller, d.seen, "\xEF", 3000, d.seen.find('q', from)))
            lastLine.push_back(MsSince(t));
        d.End();
    }
    if (lastEcho.empty() || lastLine.empty()) {
        std::printf("paste     the pasted line was not taken\n");
        return;
    }
    std::printf(
        "paste     70 characters echoed %6.2f ms, and Enter taken %6.2f ms (median of %zu)\n",
        Of(lastEcho).p50, Of(lastLine).p50, lastLine.size());
}

// --- memory ---

constexpr int kMemoryNodes = 32;

// Proportional set size in kB: the process's own pages whole, each shared page divided among
// the processes that map it.
long PssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string word;
    while (in >> word) {
        if (word == "Pss:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
    }
    return -1;
}

// A freshly built program's pages are dirty in the page cache until written back, and count
// as the process's own until then.
void WrittenBack(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd >= 0) fsync(fd);
    if (fd >= 0) close(fd);
}

// A socat that relays one TCP caller (to a pipe that echoes), the caller connected.
struct SocatRelay {
    pid_t pid = -1;
    int caller = -1;
    bool Start() {
        int port = testsupport::FreeTcpPort();
        pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1";
            execlp("socat", "socat", listen.c_str(), "PIPE", nullptr);
            _exit(127);
        }
        caller = testsupport::ConnectToLoopback(port, kConnectStepMicros);
        if (caller < 0) return false;
        // Through the relay and back: it has taken its caller.
        char c = 'r';
        return write(caller, &c, 1) == 1 && ReadCount(caller, 1);
    }
    ~SocatRelay() {
        if (caller >= 0) close(caller);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BenchMemory() {
    WrittenBack(DoorBinary());
    std::vector<std::unique_ptr<RemoteDoor>> doors;
    for (int i = 0; i < kMemoryNodes; ++i) {
        doors.push_back(std::make_unique<RemoteDoor>());
        // Each with its seat published, as a headless node has it.
        const std::string seat = "GANTRY_SEAT=" + doors.back()->dir.Path() + "/node.seat";
        if (!doors.back()->Start({seat})) {
            std::printf("memory    door %d did not reach its question\n", i + 1);
            for (auto& d : doors) d->End();
            return;
        }
    }
    std::vector<std::unique_ptr<SocatRelay>> relays;
    for (int i = 0; i < kMemoryNodes; ++i) {
        relays.push_back(std::make_unique<SocatRelay>());
        if (!relays.back()->Start()) {
            std::printf("memory    socat relay %d did not take its caller\n", i + 1);
            for (auto& d : doors) d->End();
            return;
        }
    }
    // Everything stands still; both sets are read at the same moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long doorKb = 0, relayKb = 0;
    for (auto& d : doors) doorKb += PssKb(d->door.pid);
    for (auto& r : relays) relayKb += PssKb(r->pid);
    relays.clear();
    for (auto& d : doors) d->End();
    const double door = double(doorKb) / kMemoryNodes / 1024,
                 relay = double(relayKb) / kMemoryNodes / 1024;
    std::printf(
        "memory    door  %5.2f MB a node (PSS, %d doors idle at the question)   door/socat %.2fx\n",
        door, kMemoryNodes, door / relay);
    std::printf("          socat %5.2f MB a node (PSS, %d relays with a caller each)\n", relay,
                kMemoryNodes);
}

// --- load ---

constexpr int kLoadDoors = 16;

// What the hogs count, so that their loops are not taken away.
std::atomic<unsigned long> spin{0};

// A processor hog on every core, for as long as it lives.
struct Hogs {
    std::vector<pid_t> pids;
    Hogs() {
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < cores; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                // Bounded, should the bench itself be killed: three minutes at most.
                alarm(180);
                for (;;) spin.fetch_add(1, std::memory_order_relaxed);
            }
            pids.push_back(pid);
        }
    }
    ~Hogs() {
        for (pid_t pid : pids) kill(pid, SIGKILL);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
};

struct LoadFigures {
    std::vector<double> escMs, cursorMs;
    int lost = 0;  // calls in which a key did not act within kLoadWaitMs
};

// Longer than any answer a working door gives under load.
constexpr int kLoadWaitMs = 10000;

// At the line input: "ab", then a cursor-left sequence in one write until its echo (the
// cursor one left), then a lone Esc until the door's first byte after it.
void OneLoadedCall(DriverType driver, LoadFigures& f) {
    RemoteDoor d;
    d.driver = driver;
    std::size_t from = 0;
    bool ok = d.Start() && d.ToLineInput();
    if (ok) {
        from = d.seen.size();
        ok = write(d.caller, "ab", 2) == 2 && ReadUntil(d.caller, d.seen, "b", kLoadWaitMs, from);
        ReadUntilQuiet(d.caller, d.seen, 50);
    }
    if (ok) {
        from = d.seen.size();
        Clock::time_point t = Clock::now();
        ok = write(d.caller, "\x1b[D", 3) == 3 &&
             ReadUntil(d.caller, d.seen, "\x1b[1D", kLoadWaitMs, from);
        if (ok) f.cursorMs.push_back(MsSince(t));
        ReadUntilQuiet(d.caller, d.seen, 50);
    }
    if (ok) {
        from = d.seen.size();
        Clock::time_point t = Clock::now();
        ok = write(d.caller, "\x1b", 1) == 1 && ReadMore(d.caller, d.seen, kLoadWaitMs);
        if (ok) f.escMs.push_back(MsSince(t));
    }
    if (!ok) ++f.lost;
    d.End();
}

// Smallest, median and largest of Ms, or dashes when there are none.
std::string Spread(std::vector<double> ms, const char* format) {
    if (ms.empty()) return "      -";
    std::sort(ms.begin(), ms.end());
    char text[96];
    std::snprintf(text, sizeof text, format, ms.front(), ms.back(), ms[ms.size() / 2]);
    return text;
}

void BenchLoad() {
    Hogs hogs;
    bool first = true;
    for (DriverType driver : kDrivers) {
        LoadFigures f;
        for (int i = 0; i < kLoadDoors; ++i) OneLoadedCall(driver, f);
        const int inRange = int(std::count_if(f.escMs.begin(), f.escMs.end(),
                                              [](double ms) { return ms >= 50 && ms <= 300; }));
        const int quickEchoes = int(std::count_if(f.cursorMs.begin(), f.cursorMs.end(),
                                                  [](double ms) { return ms <= 10; }));
        std::printf("%s door on %-6s lone Esc acts after    %s   %2d of %d in 50..300 ms\n",
                    first ? "load     " : "         ", driver.Name,
                    Spread(f.escMs, "%6.1f .. %6.1f ms (median %6.1f)").c_str(), inRange,
                    kLoadDoors);
        std::printf("          door on %-6s cursor left echoed after %s   %2d of %d within 10 ms\n",
                    driver.Name, Spread(f.cursorMs, "%5.2f .. %6.2f ms (median %5.2f)").c_str(),
                    quickEchoes, kLoadDoors);
        if (f.lost > 0)
            std::printf("          door on %-6s %d of %d calls: a key did not act within %d ms\n",
                        driver.Name, f.lost, kLoadDoors, kLoadWaitMs);
        first = false;
    }
    std::printf("          (%ld processor hogs running, one a core)\n", long(hogs.pids.size()));
}

// --- wall ---

constexpr int kWallCallers = 32;
constexpr int kWallRounds = 9;
const std::string kAddDone = "\xEF";  // the end of the frame the door closes an add with

// The lines of a wall file, without their CR LF.
std::vector<std::string> WallFileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// True when the wall is the old one moved up by the lines added (all of them when there are
// fourteen or more), each whole and once; Added in the order their adds were done.
bool WallHoldsTheLastLines(const std::vector<std::string>& wall,
                           const std::vector<std::string>& old,
                           const std::vector<std::string>& added) {
    if (wall.size() != 14) return false;
    std::size_t kept = added.size() >= 14 ? 0 : 14 - added.size();
    for (std::size_t i = 0; i < kept; ++i) {
        if (wall[i] != old[14 - kept + i]) return false;
    }
    std::vector<std::string> mine(wall.begin() + std::ptrdiff_t(kept), wall.end());
    std::vector<std::string> sorted = mine, all = added;
    std::sort(sorted.begin(), sorted.end());
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    return std::includes(all.begin(), all.end(), sorted.begin(), sorted.end());
}

struct WallRound {
    double Ms = 0;  // 0: the round did not come through
    bool Whole = false;
};

// How the callers add their lines at the same moment.
enum class AddAtOnce {
    LineAndEnter,  // each sends the whole line and Enter, as a pasted line
    EnterOnly,     // each has typed the line before, and only the Enters come at once
};

// Callers of doors (sharing one wall, or with a wall each) at the line input: all add a line
// of 70 characters at the same moment, timed until the last of them has the frame that
// closes its add.
WallRound AddsAtOnce(int callers, AddAtOnce how, bool oneWall = true) {
    BoardDir wall;
    WriteRemoteBoard(wall.Path());
    const std::string wallFile = wall.Path() + "/KOV!TEXT.DAT";
    const std::vector<std::string> old = WallFileLines(wallFile);
    std::vector<std::unique_ptr<RemoteDoor>> doors;
    std::vector<std::string> lines;
    for (int i = 0; i < callers; ++i) {
        doors.push_back(std::make_unique<RemoteDoor>());
        RemoteDoor& d = *doors.back();
        if (oneWall) d.wallDir = wall.Path();
        // The doors' node numbers are all the drop file's: no seat socket to share.
        if (!d.Start({"GANTRY_SEAT=off"}) || write(d.caller, "y", 1) != 1) return {};
    }
    for (int i = 0; i < callers; ++i) {
        RemoteDoor& d = *doors[std::size_t(i)];
        if (!ReadUntil(d.caller, d.seen, kLinePrompt, 3000, d.seen.find(kQuestionEnd))) return {};
        std::string line = "Caller " + std::to_string(i) + " adds a line with all the others ";
        line += std::string(69 - line.size(), '.') + "q";
        lines.push_back(line);
        std::size_t from = d.seen.size();
        if (how == AddAtOnce::EnterOnly &&
            (write(d.caller, line.data(), line.size()) != ssize_t(line.size()) ||
             !ReadUntil(d.caller, d.seen, "q", 3000, from)))
            return {};
    }
    std::vector<std::string> sent;
    for (const std::string& line : lines)
        sent.push_back(how == AddAtOnce::EnterOnly ? "\r" : line + "\r");
    std::vector<std::size_t> from;
    for (auto& d : doors) from.push_back(d->seen.size());
    Clock::time_point t = Clock::now();
    for (std::size_t i = 0; i < doors.size(); ++i) {
        if (write(doors[i]->caller, sent[i].data(), sent[i].size()) != ssize_t(sent[i].size()))
            return {};
    }
    std::vector<bool> done(doors.size(), false);
    std::size_t left = doors.size();
    bool lost = false;
    double ms = 0;
    while (left > 0 && !lost && MsSince(t) < 10000) {
        std::vector<pollfd> fds;
        for (auto& d : doors) fds.push_back(pollfd{d->caller, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < doors.size(); ++i) {
            if (done[i] || fds[i].revents == 0) continue;
            char buf[65536];
            ssize_t n = read(doors[i]->caller, buf, sizeof buf);
            if (n <= 0) lost = true;
            if (n > 0) doors[i]->seen.append(buf, std::size_t(n));
            if (doors[i]->seen.find(kAddDone, from[i]) != std::string::npos) {
                done[i] = true;
                --left;
                ms = MsSince(t);
            }
        }
    }
    for (auto& d : doors) d->End();
    if (left > 0) return {};
    return {ms, !oneWall || WallHoldsTheLastLines(WallFileLines(wallFile), old, lines)};
}

void BenchWall() {
    struct Way {
        AddAtOnce how;
        const char* name;
        std::vector<double> alone, many, apart;
    } ways[] = {{AddAtOnce::LineAndEnter, "each caller's line and Enter sent at once", {}, {}, {}},
                {AddAtOnce::EnterOnly, "each line typed before, the Enters at once", {}, {}, {}}};
    bool whole = true;
    for (int round = 0; round < kWallRounds; ++round) {
        for (Way& w : ways) {
            WallRound one = AddsAtOnce(1, w.how), all = AddsAtOnce(kWallCallers, w.how),
                      own = AddsAtOnce(kWallCallers, w.how, false);
            if (one.Ms == 0 || all.Ms == 0 || own.Ms == 0) {
                std::printf("wall      a round did not come through\n");
                return;
            }
            w.alone.push_back(one.Ms);
            w.many.push_back(all.Ms);
            w.apart.push_back(own.Ms);
            whole = whole && one.Whole && all.Whole;
        }
    }
    bool first = true;
    for (const Way& w : ways) {
        double a = Of(w.alone).p50, m = Of(w.many).p50, o = Of(w.apart).p50;
        std::printf("%s %s (medians of %d):\n", first ? "wall     " : "         ", w.name,
                    kWallRounds);
        std::printf("            one add alone                 %7.2f ms\n", a);
        std::printf("            %d adds on one wall            %7.2f ms   at once/alone %5.1fx\n",
                    kWallCallers, m, m / a);
        std::printf("            %d adds, a wall each           %7.2f ms   at once/alone %5.1fx\n",
                    kWallCallers, o, o / a);
        first = false;
    }
    std::printf("          the wall after each round holds its 14 last lines whole: %s\n",
                whole ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    auto wanted = [&](const char* name) {
        if (argc == 1) return true;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], name) == 0) return true;
        }
        return false;
    };
    if (wanted("echo")) BenchEcho();
    if (wanted("display")) BenchDisplay();
    if (wanted("seat")) BenchSeat();
    if (wanted("sweep")) BenchSweep();
    if (wanted("idle")) BenchIdle();
    if (wanted("first")) BenchFirstScreen();
    if (wanted("paste")) BenchPaste();
    if (wanted("memory")) BenchMemory();
    if (wanted("load")) BenchLoad();
    if (wanted("wall")) BenchWall();
    return 0;
}
