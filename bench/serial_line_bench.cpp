// The serial line at full speed and at rest: bytes per second from PutChar through the UART
// driver and the emulated chip, or through the FOSSIL driver and the machine's FOSSIL
// service, and the TCP wire to a peer that reads them all, beside the same bytes written to a
// socket in one buffer; and the processor used by a port-service wait that runs out after
// 5 s with nothing arriving, over either driver.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comm/fossil_driver.h"
#include "comm/port_services.h"
#include "comm/port_table.h"
#include "comm/serial_units.h"
#include "comm/tick_timers.h"
#include "platform/core/events.h"
#include "platform/machine.h"
#include "tests/support/loopback.h"

namespace {

// GANTRY_BENCH_BYTES makes the runs shorter, for a profiler.
const std::size_t kBytes = std::getenv("GANTRY_BENCH_BYTES") != nullptr
                               ? std::size_t(std::atoll(std::getenv("GANTRY_BENCH_BYTES")))
                               : std::size_t(16) << 20;

// A peer that reads until it has Want bytes.
struct Reader {
    // Written by the reader's thread and polled by the benchmark's thread, hence atomic.
    std::atomic<std::size_t> got{0};
    std::thread thread;
    int fd = -1;
    // The connection is made on the new thread, so the caller can go on to open the listening end.
    // The thread ends once Want bytes are counted, or at a closed connection or read error, which
    // leaves got short of Want.
    void Start(int port, std::size_t want) {
        thread = std::thread([this, port, want] {
            fd = testsupport::ConnectToLoopback(port);
            std::vector<char> buf(1 << 16);
            while (got < want) {
                ssize_t n = read(fd, buf.data(), buf.size());
                if (n <= 0) break;
                got += std::size_t(n);
            }
        });
    }
    // Blocks until the reader's loop has ended; fd is touched here only after that, so it needs no
    // lock.
    void Join() {
        thread.join();
        close(fd);
    }
};

// The benchmarks' argument: which driver runs the port.
enum Driver { kUart = 0, kFossil = 1 };
void NameDriver(benchmark::State& state) {
    state.SetLabel(state.range(0) == kFossil ? "FOSSIL" : "UART");
}

// Boots a machine whose COM1 listens on the port, then opens that port. The FOSSIL driver goes in
// after the serial units start and before the open, so that the open runs over it. The result
// starts as null, which a caller can test for a port that did not open.
comm::CommPort* OpenTcpLine(int port, std::int64_t driver) {
    platform::MachineConfig config;
    config.UseHostEnvironment = false;
    config.Screen = platform::screen::ScreenKind::Headless;
    config.Environment = {"GANTRY_COM1=tcp-listen:127.0.0.1:" + std::to_string(port)};
    platform::Boot(config);
    comm::StartSerialUnits();
    if (driver == kFossil) comm::InstallFossilDriver();
    comm::CommPort* p = nullptr;
    comm::PortDriver.OpenPortKeep(p, 0, 5000, 5000);
    return p;
}

// The clock starts with the port already open and stops when the peer has counted the last byte,
// so bytes still under way are paid for, while boot, open and shutdown are not.
void BM_PutCharThroughTheDriverToATcpPeer(benchmark::State& state) {
    NameDriver(state);
    for (auto _ : state) {
        int port = testsupport::FreeTcpPort();
        Reader reader;
        reader.Start(port, kBytes);
        comm::CommPort* p = OpenTcpLine(port, state.range(0));
        if (p == nullptr) {
            state.SkipWithError("the port did not open");
            reader.Join();
            return;
        }
        auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kBytes; ++i) {
            while (!comm::PortDriver.TransmitReady(p)) platform::events::Yield();
            // The bytes run through the alphabet: i = 27 gives 27 % 26 = 1, the letter b.
            comm::PortDriver.PutChar(p, std::uint8_t('a' + i % 26));
        }
        while (reader.got < kBytes) platform::events::Yield();
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(took.count());
        comm::PortDriver.ClosePort(p);
        platform::Shutdown();
        reader.Join();
    }
    // With the default 16 MiB and three iterations this is 3 x 16777216 = 50331648 bytes, set
    // against the manual times.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_PutCharThroughTheDriverToATcpPeer)
    ->ArgName("driver")
    ->Arg(kUart)
    ->Arg(kFossil)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The reference matches the driver run in its number of bytes, not their values: these are all x.
// No machine is booted, so the wait for the reader yields the plain thread.
void BM_SameBytesInOneWriteToATcpPeer(benchmark::State& state) {
    std::string data(kBytes, 'x');
    for (auto _ : state) {
        int port = testsupport::FreeTcpPort();
        int listener = testsupport::ListenOnLoopback(port);
        Reader reader;
        reader.Start(port, kBytes);
        // Returns once the reader has connected, which keeps the connecting out of the timed part.
        int s = accept(listener, nullptr, nullptr);
        auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        while (sent < data.size()) {
            // A write may take only part of the buffer, so each turn goes on from what was sent.
            ssize_t n = write(s, data.data() + sent, data.size() - sent);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        while (reader.got < kBytes) std::this_thread::yield();
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(took.count());
        close(s);
        close(listener);
        reader.Join();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_SameBytesInOneWriteToATcpPeer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// User and system time of the whole process, its reader thread included: 1.25 s user and 0.5 s
// system give 1.75.
double CpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_WaitThatTimesOutAfter5sWithNothingArriving(benchmark::State& state) {
    NameDriver(state);
    double cpuPercent = 0;
    for (auto _ : state) {
        int port = testsupport::FreeTcpPort();
        Reader reader;
        reader.Start(port, 1);  // connects, then never sends
        comm::CommPort* p = OpenTcpLine(port, state.range(0));
        double cpu0 = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        std::uint8_t ch = 0;
        comm::GetCharTimeout(p, ch, std::uint16_t(comm::SecondsToTicks(5)));
        auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        // Processor time as a share of elapsed time: 0.1 s used over a 5 s wait gives 2 percent.
        cpuPercent = 100.0 * (CpuSeconds() - cpu0) / wall.count();
        state.SetIterationTime(wall.count());
        comm::PortDriver.ClosePort(p);
        platform::Shutdown();
        // The reader still waits for its one byte, so the port must be closed before this join;
        // the closed connection is what ends its read.
        reader.Join();
    }
    state.counters["cpu_percent_of_a_core"] = cpuPercent;
}
// One iteration is fixed because each lasts about five seconds; the library would otherwise choose
// the count itself.
BENCHMARK(BM_WaitThatTimesOutAfter5sWithNothingArriving)
    ->ArgName("driver")
    ->Arg(kUart)
    ->Arg(kFossil)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
