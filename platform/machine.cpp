#include "platform/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/chips/pic8259.h"
#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/host_settings.h"
#include "platform/core/host_signals.h"
#include "platform/core/host_terminal.h"
#include "platform/core/io.h"
#include "platform/core/memory.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos.h"
#include "platform/dos/process.h"
#include "platform/keyboard/keyboard.h"
#include "platform/machine_internal.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen_outputs.h"
#include "platform/seat/seat_server.h"
#include "platform/serial/fossil_service.h"
#include "platform/serial/serial_ports.h"

namespace platform {

namespace {

bool booted = false;
std::vector<Device>& Devices() {
    static std::vector<Device> devices;
    return devices;
}

std::string JoinTail(const std::vector<std::string>& args) {
    std::string tail;
    for (const std::string& a : args) {
        if (!tail.empty()) tail += ' ';
        tail += a;
    }
    // DOS puts a blank in front of a non-empty tail.
    return tail.empty() ? tail : " " + tail;
}

// A host file as DOS names it: under the root of the first drive that holds it, with
// backslashes (a slash would start a switch on a command line).
std::string DosNameOfHostFile(std::string host) {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        std::string root = dos::DriveRoot(letter);
        if (root.empty() || host.compare(0, root.size(), root) != 0) continue;
        std::string dos = std::string{letter, ':', '\\'} + host.substr(root.size());
        std::replace(dos.begin(), dos.end(), '/', '\\');
        return dos;
    }
    return host;
}

// A COMSPEC in the host's form (/bin/bash) names no DOS program: DOS reads its slash as a
// switch, and the jump to DOS finds no command processor. Said once, with the DOS form.
void SayWhenComspecIsAHostPath() {
    const std::optional<std::string>& comspec = settings::Current().Comspec;
    if (!comspec) return;
    std::size_t start = comspec->find_first_not_of(" \t");
    if (start == std::string::npos) return;
    std::string program = comspec->substr(start, comspec->find_first_of(" \t", start) - start);
    if (program.find('/') == std::string::npos) return;
    std::string dos = program[0] == '/' ? DosNameOfHostFile(program) : program;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    dos += comspec->substr(start + program.size());
    std::fprintf(stderr,
                 "COMSPEC=%s is a host path: DOS takes its slash for a switch and finds no "
                 "command processor for the jump to DOS; set COMSPEC=%s\n",
                 comspec->c_str(), dos.c_str());
    std::fflush(stderr);
}

// The environment the machine boots with: the host's, when the configuration takes it, then
// the configuration's own entries.
std::vector<std::string> BootEnvironment(const MachineConfig& config) {
    std::vector<std::string> environment;
    if (config.UseHostEnvironment) environment = settings::HostEnvironment();
    environment.insert(environment.end(), config.Environment.begin(), config.Environment.end());
    return environment;
}

std::string EnvironmentBlock(const MachineConfig& config,
                             const std::vector<std::string>& environment) {
    std::string block;
    auto add = [&](const std::string& entry) {
        if (entry.find('=') == std::string::npos) return;
        block += entry;
        block += '\0';
    };
    const std::size_t hostEntries = environment.size() - config.Environment.size();
    for (std::size_t i = 0; i < hostEntries; ++i) add(environment[i]);
    // DOS names its command processor; here that is the host's shell.
    if (config.UseHostEnvironment && !settings::Current().Comspec)
        add("COMSPEC=" + DosNameOfHostFile(settings::Current().Shell));
    for (std::size_t i = hostEntries; i < environment.size(); ++i) add(environment[i]);
    return block;
}

// The ports and the FOSSIL service boot as devices, after the rest of the machine.
void BootSerialPorts(const MachineConfig&) {
    serial::Boot(settings::Current().Com);
}

void BootFossilService(const MachineConfig&) {
    fossil::Boot(settings::Current().Fossil);
}

// --- the host ending the call ---

// What a door reports for a lost carrier; the host ending the call is one.
constexpr int kHostEndExitCode = 99;
// Yields after the cut before the machine ends a program that does not watch its carrier (a
// local run, or carrier checking off), as DOS ends one at Ctrl-Break: through its exit chain.
// The first is the yield the cut came in; the program's next turn sees the carrier down.
constexpr int kYieldsBeforeHostEnd = 2;

struct HostEndState {
    int SourceId = -1;
    bool LinesCut = false;
    bool News = false;
    int YieldsSinceCut = 0;
    bool ExitChainRunning = false;
};
HostEndState hostEnd;

void PollHostSignals(void*) {
    if (hostEnd.LinesCut || signals::Taken() == 0) return;
    hostEnd.LinesCut = true;
    hostEnd.News = true;
    serial::CutLines();
}

bool HostSignalNews(void*) {
    const bool news = hostEnd.News;
    hostEnd.News = false;
    return news;
}

void HostSignalWaitEnded(void*, bool readable) {
    if (readable) signals::Drain();
}

void WatchHostSignals(const MachineConfig& config) {
    hostEnd = HostEndState{};
    if (!config.HostSignals && !signals::Installed()) return;
    signals::Install();
    hostEnd.SourceId = events::AddSource(events::Source{.Poll = PollHostSignals,
                                                        .Fd = signals::WakeFd(),
                                                        .HasNews = HostSignalNews,
                                                        .WaitEnded = HostSignalWaitEnded});
}

void InstallVectors() {
    cpu::SetVector(0x10, cpu::RegisterNative(screen::Int10));
    cpu::SetVector(0x15, cpu::RegisterNative(bios::Int15));
    cpu::SetVector(0x16, cpu::RegisterNative(keyboard::Int16));
    cpu::SetVector(0x1A, cpu::RegisterNative(bios::Int1A));
    cpu::SetVector(0x21, cpu::RegisterNative(dos::Int21));
    cpu::SetVector(0x2F, cpu::RegisterNative(bios::Int2F));
}

}  // namespace

MachineConfig ConfigFromSettings(const settings::Settings& s, HostTerminals terminals) {
    MachineConfig config;
    config.UseHostEnvironment = true;
    // A caller on standard input/output leaves no terminal for the local screen.
    const bool callerOnStdio = std::any_of(s.Com.begin(), s.Com.end(), [](const std::string& wire) {
        return wire.starts_with("stdio");
    });
    const bool headless = s.Screen == settings::ScreenChoice::Headless;
    bool tty = terminals.Output && !callerOnStdio && !headless;
    if (s.Screen == settings::ScreenChoice::Tty && terminals.Output) tty = true;
    // Off a terminal the screen's messages still reach standard output, as lines; not when
    // standard output is the caller's line.
    config.Screen = tty             ? screen::ScreenKind::Tty
                    : callerOnStdio ? screen::ScreenKind::Headless
                                    : screen::ScreenKind::Plain;
    config.ReadTerminalKeys = tty && terminals.Input;
    // A door without a terminal (asked for, or its caller on standard input/output) has its
    // screen published; so does any without one when GANTRY_SEAT names the socket. "off"
    // publishes nothing.
    config.PublishSeat = !tty && (headless || callerOnStdio || !s.SeatPath.empty()) && !s.SeatOff;
    config.SeatPath = s.SeatPath;
    config.EmsKb = s.EmsKb.value_or(config.EmsKb);
    config.XmsKb = s.XmsKb.value_or(config.XmsKb);
    config.Monochrome = s.Monochrome;
    if (s.Clock) {
        config.Clock = MachineConfig::ClockKind::Scaled;
        config.ClockStart = s.Clock->Start;
        config.ClockRate = s.Clock->Rate;
    }
    return config;
}

MachineConfig ConfigFromHost(int argc, char** argv) {
    MachineConfig config = ConfigFromSettings(
        settings::Read(settings::HostEnvironment()),
        {.Output = isatty(STDOUT_FILENO) != 0, .Input = isatty(STDIN_FILENO) != 0});
    for (int i = 1; i < argc; ++i) config.Args.emplace_back(argv[i]);
    config.HostSignals = true;
    config.SayWhenKeysCannotCome = true;
    return config;
}

void RegisterDevice(const Device& device) {
    for (const Device& d : Devices()) {
        if (std::strcmp(d.Name, device.Name) == 0) return;
    }
    Devices().push_back(device);
}

void Boot(const MachineConfig& config) {
    if (booted) Shutdown();
    const std::vector<std::string> environment = BootEnvironment(config);
    settings::Use(settings::Read(environment));
    dos::SetDriveRoots(settings::Current().Drives);
    if (config.UseHostEnvironment) SayWhenComspecIsAHostPath();
    memory::Clear();
    cpu::ResetCpu();
    events::Reset();
    io::ReleaseAll();
    clock::ResetClock();
    switch (config.Clock) {
        case MachineConfig::ClockKind::Real:
            clock::UseRealClock();
            break;
        case MachineConfig::ClockKind::Fixed:
            clock::UseFixedClock(config.ClockStart);
            break;
        case MachineConfig::ClockKind::Scaled:
            clock::UseScaledClock(config.ClockStart, config.ClockRate);
            break;
    }
    InstallVectors();
    bios::InitDataArea(config.Monochrome);
    bios::InstallConfigurationTable(config.Ps2);
    pic::Boot();
    clock::UpdateBiosTicks();
    runtime::Reset();
    dos::Boot(dos::BootImage{config.ProgramPath, JoinTail(config.Args),
                             EnvironmentBlock(config, environment)});
    ems::Boot(config.EmsKb);
    xms::Boot(config.XmsKb);
    seat::Configure(config.PublishSeat, config.SeatPath);
    screen::Start(config.Monochrome);
    screen::StartOutputs(config.Screen);
    // A door drawn on a terminal has its sysop there; the shell the sysop starts runs there.
    host_terminal::SetOwnTerminal(config.Screen == screen::ScreenKind::Tty);
    keyboard::Start(config.ReadTerminalKeys, config.SayWhenKeysCannotCome, serial::AnyLineOpen);
    // Registered at the first boot, so that devices registered after it (the FOSSIL service
    // uses the ports' wires) boot after it and shut down before it.
    RegisterDevice(Device{"serial ports", BootSerialPorts, serial::Shutdown});
    RegisterDevice(Device{"FOSSIL service", BootFossilService, fossil::Shutdown});
    for (const Device& d : Devices()) d.Boot(config);
    WatchHostSignals(config);
    booted = true;
}

void Shutdown() {
    if (!booted) return;
    for (auto it = Devices().rbegin(); it != Devices().rend(); ++it) it->Shutdown();
    keyboard::Stop();
    screen::Stop();
    dos::CloseAll();
    ems::Shutdown();
    xms::Shutdown();
    events::Reset();
    io::ReleaseAll();
    settings::Forget();
    booted = false;
}

bool Booted() {
    return booted;
}

void EndIfHostEndedTheCall() {
    if (!hostEnd.LinesCut || hostEnd.ExitChainRunning) return;
    if (++hostEnd.YieldsSinceCut < kYieldsBeforeHostEnd) return;
    runtime::Halt(kHostEndExitCode);
}

namespace {

// Runs one piece of the program; a Halt or run-time error inside it ends that piece only.
void RunGuarded(Procedure p) {
    try {
        p();
    } catch (const runtime::HaltSignal&) {
    }
}

int RunProgramBody(const std::vector<Procedure>& unitInits, Procedure mainBody);

void ReportUnhandledRunError() {
    if (!runtime::ErrorAddrSet) return;
    char text[64];
    std::snprintf(text, sizeof(text), "Runtime error %d at %04X:%04X.", runtime::ExitCode,
                  runtime::ErrorAddr.Segment, runtime::ErrorAddr.Offset);
    runtime::WriteLn(text);
}

}  // namespace

int RunProgram(const std::vector<Procedure>& unitInits, Procedure mainBody) {
    try {
        return RunProgramBody(unitInits, mainBody);
    } catch (const dos::ProcessEnd& end) {
        // Ended through DOS with its memory gone: no exit procedure may run.
        runtime::FlushOutput();
        return end.Code;
    }
}

namespace {

int RunProgramBody(const std::vector<Procedure>& unitInits, Procedure mainBody) {
    try {
        for (Procedure init : unitInits) init();
        mainBody();
        runtime::ExitCode = 0;
    } catch (const runtime::HaltSignal&) {
    }
    // The exit chain hands the caller back to the board: nothing the host sends stops it.
    hostEnd.ExitChainRunning = true;
    screen::ExitChainStarts();
    while (runtime::ExitProc != nullptr) {
        runtime::ExitProcedure p = runtime::ExitProc;
        runtime::ExitProc = nullptr;
        RunGuarded(p);
    }
    hostEnd.ExitChainRunning = false;
    ReportUnhandledRunError();
    runtime::FlushOutput();
    return runtime::ExitCode;
}

}  // namespace

}  // namespace platform
