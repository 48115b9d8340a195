// The local output path and the idle door: bytes per second from DoorWriteLn through the
// colour codes, macros and ANSI emulator to the headless screen; and the processor a door
// uses while it waits at its question.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "console/ansi_emulator.h"
#include "door/door_state.h"
#include "door/key_input.h"
#include "door/kit_units.h"
#include "door/output_pipeline.h"
#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/keyboard/keyboard.h"
#include "platform/machine.h"

namespace {

void BootLocalDoor(platform::MachineConfig::ClockKind clock) {
    platform::MachineConfig config;
    config.UseHostEnvironment = false;
    config.Screen = platform::screen::ScreenKind::Headless;
    config.Clock = clock;
    config.ClockStart = platform::clock::DateTime{2026, 12, 22, 2, 12, 0, 0, 0};
    platform::Boot(config);
    door::StartKitUnits();
    door::DoorState.LocalMode = true;
    door::DoorState.CarrierCheck = false;
    door::DoorState.AnsiOn = true;
}

void BM_DoorWriteLnColouredLine(benchmark::State& state) {
    BootLocalDoor(platform::MachineConfig::ClockKind::Fixed);
    const platform::ShortStr<255> line(
        "`--------------------- @X07Add a new line to oneliner@X08? (@X0Cy@X08/@X0Cn@X08) "
        "---------------------\xEF");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        door::DoorWriteLn(line);
        bytes += 79 + 2;  // what reaches the screen: the text and its line end
    }
    state.SetBytesProcessed(bytes);
    platform::Shutdown();
}
BENCHMARK(BM_DoorWriteLnColouredLine);

void BM_DoorWritePlainText(benchmark::State& state) {
    BootLocalDoor(platform::MachineConfig::ClockKind::Fixed);
    const platform::ShortStr<255> text(std::string(255, 'x'));
    for (auto _ : state) door::DoorWrite(text);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 255);
    platform::Shutdown();
}
BENCHMARK(BM_DoorWritePlainText);

// Waits at a key for a while on the real clock and reports the share of one processor the
// wait used.
std::chrono::steady_clock::time_point waitEnd;
void PressKeyWhenDue(void*) {
    if (std::chrono::steady_clock::now() >= waitEnd) platform::keyboard::PushKey({0x15, 'y', 0});
}

void BM_IdleDoorAtItsQuestion(benchmark::State& state) {
    BootLocalDoor(platform::MachineConfig::ClockKind::Real);
    double cpuPercent = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        auto start = std::chrono::steady_clock::now();
        waitEnd = start + std::chrono::seconds(3);
        platform::events::SetYieldHook(PressKeyWhenDue, nullptr);
        benchmark::DoNotOptimize(door::DoorGetKey());
        auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        getrusage(RUSAGE_SELF, &after);
        auto cpu = [](const rusage& r) {
            return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                   double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        cpuPercent = 100.0 * (cpu(after) - cpu(before)) / wall.count();
        state.SetIterationTime(wall.count());
    }
    state.counters["cpu_percent_of_a_core"] = cpuPercent;
    platform::Shutdown();
}
BENCHMARK(BM_IdleDoorAtItsQuestion)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
