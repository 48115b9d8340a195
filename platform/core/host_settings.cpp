/*
 * Turns a list of NAME=value entries into one Settings value and holds the settings in force. Read
 * first reduces the list to a map, then small readers each fill their part of a default-built
 * Settings, so a value they turn down leaves the default standing. Use stores a copy that Current
 * hands out until Forget drops it; with none stored, Current reads the host's environment afresh.
 */
#include "platform/core/host_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

extern char** environ;  // NOLINT

namespace platform::settings {

namespace {

// Each name's value as its first entry gives it.
using Values = std::map<std::string, std::string, std::less<>>;

// Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
Values FirstValues(const std::vector<std::string>& environment) {
    Values values;
    for (const std::string& entry : environment) {
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        // A later entry of the same name does not replace the first.
        values.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return values;
}

// The pointer leads into the map and holds only as long as the map does; nullptr means unset,
// which an empty value is not.
const std::string* Find(const Values& values, std::string_view name) {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

std::string ValueOf(const Values& values, std::string_view name) {
    const std::string* value = Find(values, name);
    return value != nullptr ? *value : std::string();
}

std::optional<std::uint32_t> MemoryKb(const Values& values, std::string_view name) {
    std::string value = ValueOf(values, name);
    if (value.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long kb = std::strtoul(value.c_str(), &end, 10);
    // Trailing text such as "640K" stops the parse early and counts as unset. A number too large
    // for strtoul comes back as ULONG_MAX, which the limit turns down; the limit also makes the
    // cast below lossless.
    if (*end != '\0' || kb > kMaxMemoryKb) return std::nullopt;
    return std::uint32_t(kb);
}

ScreenChoice Screen(const std::string& value) {
    if (value == "tty") return ScreenChoice::Tty;
    if (value == "headless") return ScreenChoice::Headless;
    return ScreenChoice::Unset;
}

std::optional<ClockSetting> Clock(const std::string& value) {
    ClockSetting clock;
    if (value.empty() || !clock::ParseClockSetting(value, clock.Start, clock.Rate))
        return std::nullopt;
    return clock;
}

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void ReadPorts(const Values& values, Settings& s) {
    for (int n = 1; n <= kComPorts; ++n)
        s.Com[std::size_t(n - 1)] = ValueOf(values, "GANTRY_COM" + std::to_string(n));
    s.Fossil = Lower(ValueOf(values, "GANTRY_FOSSIL")) != "off";
}

void ReadDrives(const Values& values, Settings& s) {
    for (int i = 0; i < kDriveLetters; ++i) {
        std::string root = ValueOf(values, std::string("GANTRY_DRIVE_") + char('A' + i));
        // "/srv/c" becomes "/srv/c/", but an unset root stays empty: a slash added to it would
        // name the host's root directory.
        if (!root.empty() && root.back() != '/') root += '/';
        s.Drives[std::size_t(i)] = root;
    }
}

void ReadHostOwn(const Values& values, Settings& s) {
    if (const std::string* comspec = Find(values, "COMSPEC")) s.Comspec = *comspec;
    std::string shell = ValueOf(values, "SHELL");
    if (!shell.empty() && shell.front() == '/') s.Shell = shell;
    std::string colours = ValueOf(values, "COLORTERM");
    s.TrueColour = colours == "truecolor" || colours == "24bit";
    if (const std::string* dir = Find(values, "XDG_RUNTIME_DIR")) s.RuntimeDir = *dir;
}

std::optional<Settings> booted;
Settings hostNow;

}  // namespace

Settings Read(const std::vector<std::string>& environment) {
    const Values values = FirstValues(environment);
    Settings s;
    ReadPorts(values, s);
    ReadDrives(values, s);
    s.EmsKb = MemoryKb(values, "GANTRY_EMS_KB");
    s.XmsKb = MemoryKb(values, "GANTRY_XMS_KB");
    s.Screen = Screen(ValueOf(values, "GANTRY_SCREEN"));
    std::string seat = ValueOf(values, "GANTRY_SEAT");
    s.SeatOff = seat == "off";
    if (!s.SeatOff) s.SeatPath = seat;
    s.Monochrome = ValueOf(values, "GANTRY_VIDEO") == "mono";
    s.Clock = Clock(ValueOf(values, "GANTRY_CLOCK"));
    ReadHostOwn(values, s);
    return s;
}

std::vector<std::string> HostEnvironment() {
    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
    return environment;
}

// Without booted settings, each call overwrites hostNow, so a reference from an earlier call shows
// the new values. A reference to booted settings ends with Forget.
const Settings& Current() {
    if (booted) return *booted;
    hostNow = Read(HostEnvironment());
    return hostNow;
}

void Use(const Settings& settings) {
    booted = settings;
}

void Forget() {
    booted.reset();
}

}  // namespace platform::settings
