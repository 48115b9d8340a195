// A real run's configuration from the host's settings and whether its standard output and
// input are terminals: which screen, whose keys, whether the seat is published.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/host_settings.h"
#include "platform/dos/program.h"
#include "platform/machine.h"
#include "platform/screen/terminal_renderer.h"
#include "platform/seat/seat_path.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::screen::ScreenKind;

// The rows pin down how the settings interact. Keys are read only when the screen is Tty and input
// is a terminal too. The seat is published only when the screen is not Tty, and then only if
// headless was asked for, a caller is on stdio or a seat is named; GANTRY_SEAT=off overrides
// these. Off a terminal with no settings there is no seat.
TEST(MachineConfig, TheScreenKeysAndSeatFollowTheSettingsAndTheTerminals) {
    const struct {
        const char* Name;
        std::vector<std::string> Environment;
        bool OutputTty, InputTty;
        ScreenKind Screen;
        bool Keys, Seat;
        // The path is kept even where the seat is not published, as when one is named on a
        // terminal; "off" is not taken for a path.
        const char* SeatPath;
    } cases[] = {
        {"on a terminal", {}, true, true, ScreenKind::Tty, true, false, ""},
        {"output on a terminal, input not", {}, true, false, ScreenKind::Tty, false, false, ""},
        {"off a terminal", {}, false, false, ScreenKind::Plain, false, false, ""},
        {"asked headless on a terminal",
         {"GANTRY_SCREEN=headless"},
         true,
         true,
         ScreenKind::Plain,
         false,
         true,
         ""},
        {"asked tty off a terminal",
         {"GANTRY_SCREEN=tty"},
         false,
         false,
         ScreenKind::Plain,
         false,
         false,
         ""},
        {"caller on stdio",
         {"GANTRY_COM1=stdio,telnet"},
         true,
         true,
         ScreenKind::Headless,
         false,
         true,
         ""},
        {"caller on stdio at COM3",
         {"GANTRY_COM3=stdio"},
         false,
         false,
         ScreenKind::Headless,
         false,
         true,
         ""},
        {"caller on stdio, tty asked",
         {"GANTRY_COM1=stdio", "GANTRY_SCREEN=tty"},
         true,
         true,
         ScreenKind::Tty,
         true,
         false,
         ""},
        {"seat named off a terminal",
         {"GANTRY_SEAT=/run/n1.seat"},
         false,
         false,
         ScreenKind::Plain,
         false,
         true,
         "/run/n1.seat"},
        {"seat named on a terminal",
         {"GANTRY_SEAT=/run/n1.seat"},
         true,
         true,
         ScreenKind::Tty,
         true,
         false,
         "/run/n1.seat"},
        {"seat off, headless",
         {"GANTRY_SCREEN=headless", "GANTRY_SEAT=off"},
         true,
         true,
         ScreenKind::Plain,
         false,
         false,
         ""},
        {"seat off, caller on stdio",
         {"GANTRY_COM2=stdio", "GANTRY_SEAT=off"},
         false,
         false,
         ScreenKind::Headless,
         false,
         false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The two terminal answers are passed in, so the outcome does not depend on where the
        // tests themselves are run.
        const platform::MachineConfig config = platform::ConfigFromSettings(
            platform::settings::Read(c.Environment), {.Output = c.OutputTty, .Input = c.InputTty});
        EXPECT_EQ(config.Screen, c.Screen);
        EXPECT_EQ(config.ReadTerminalKeys, c.Keys);
        EXPECT_EQ(config.PublishSeat, c.Seat);
        EXPECT_EQ(config.SeatPath, c.SeatPath);
    }
}

TEST(MachineConfig, MemoryVideoAndClockComeFromTheSettingsOrStayAsTheyAre) {
    // With no settings at all the configuration keeps its defaults, which the bad values further
    // down must fall back to.
    const platform::MachineConfig plain =
        platform::ConfigFromSettings(platform::settings::Read({}), {});
    EXPECT_EQ(plain.EmsKb, 4096U);
    EXPECT_EQ(plain.XmsKb, 16384U);
    EXPECT_FALSE(plain.Monochrome);
    EXPECT_EQ(plain.Clock, platform::MachineConfig::ClockKind::Real);

    const platform::MachineConfig set = platform::ConfigFromSettings(
        platform::settings::Read({"GANTRY_EMS_KB=0", "GANTRY_XMS_KB=1024", "GANTRY_VIDEO=mono",
                                  "GANTRY_CLOCK=2026-12-22T23:50:00@60"}),
        {});
    // Zero is a value in its own right and must not be mistaken for an unset variable, which would
    // give 4096.
    EXPECT_EQ(set.EmsKb, 0U);
    EXPECT_EQ(set.XmsKb, 1024U);
    EXPECT_TRUE(set.Monochrome);
    EXPECT_EQ(set.Clock, platform::MachineConfig::ClockKind::Scaled);
    // The clock setting has two parts: the moment before the @ gives the start, here minute 50,
    // and the number after it gives the rate, 60.
    EXPECT_EQ(set.ClockStart.Minute, 50);
    EXPECT_EQ(set.ClockRate, 60.0);

    const platform::MachineConfig bad = platform::ConfigFromSettings(
        platform::settings::Read({"GANTRY_EMS_KB=lots", "GANTRY_CLOCK=soon"}), {});
    // A value that cannot be read counts as not given: "lots" leaves the 4096 KB default and
    // "soon" leaves the real clock.
    EXPECT_EQ(bad.EmsKb, 4096U);
    EXPECT_EQ(bad.Clock, platform::MachineConfig::ClockKind::Real);
}

// The screen's colours and the seat's directory follow the environment the machine booted
// with; once it is shut down (and in a tool that runs none), the host's.
TEST(MachineConfig, TheSettingsInForceAreTheMachinesWhileItRuns) {
    testsupport::TempDir runtime;
    // An XDG runtime directory is meant to be open to its owner alone, which is mode 0700.
    chmod(runtime.Path().c_str(), 0700);
    platform::MachineConfig config = testsupport::TestConfig();
    // These values exist only in the configuration, not in the host's environment, so finding them
    // below shows that the running machine's settings are the ones used.
    config.Environment = {"COLORTERM=truecolor", "XDG_RUNTIME_DIR=" + runtime.Path()};
    platform::Boot(config);
    EXPECT_EQ(platform::screen::ColourDepthFromEnvironment(),
              platform::screen::ColourDepth::TrueColour);
    std::string error;
    // Node 3's default path is built from the runtime directory: the gantry directory below it,
    // then node3.seat.
    EXPECT_EQ(platform::seat::DefaultSeatPath(3, error), runtime.Path() + "/gantry/node3.seat")
        << error;
    platform::Shutdown();
    // Compared with a fresh reading of the host's environment and not with fixed values, so the
    // test holds whatever the host has set.
    const platform::settings::Settings host =
        platform::settings::Read(platform::settings::HostEnvironment());
    EXPECT_EQ(platform::settings::Current().TrueColour, host.TrueColour);
    EXPECT_EQ(platform::settings::Current().RuntimeDir, host.RuntimeDir);
}

// A host variable set or unset for one test, put back as it was afterwards.
class HostVariable {
  public:
    // A null value unsets the variable. The old value is copied before the change, because the
    // pointer from getenv may not survive a setenv. The name is kept only as a pointer and must
    // outlive the object, as a string literal does.
    HostVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~HostVariable() {
        // An empty optional means that the variable was not set at all, which differs from being
        // set to an empty string and is restored by unsetting it.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// DOS names its command processor: without a COMSPEC of the host's, the machine names the
// host's shell, in DOS form under the drive whose root holds it.
TEST(MachineConfig, WithoutACommandProcessorTheHostsShellIsNamedInDosForm) {
    // Fixed for the whole test, so that the expected name does not depend on the shell of whoever
    // runs it.
    HostVariable shell("SHELL", "/usr/bin/zsh");
    platform::MachineConfig config = testsupport::TestConfig();
    config.UseHostEnvironment = true;
    // Drive C is rooted at /usr, so /usr/bin/zsh loses that prefix and becomes C:\bin\zsh.
    config.Environment = {"GANTRY_DRIVE_C=/usr"};
    {
        // The boot happens while this object lives, so the machine finds no COMSPEC; leaving the
        // block restores the host's.
        HostVariable comspec("COMSPEC", nullptr);
        platform::Boot(config);
        EXPECT_EQ(platform::dos::EnvironmentValue("COMSPEC"), "C:\\bin\\zsh");
    }
    {
        HostVariable comspec("COMSPEC", "C:\\SYSOP.COM");
        platform::Boot(config);
        // A COMSPEC the host does have wins over SHELL and is passed on unchanged.
        EXPECT_EQ(platform::dos::EnvironmentValue("COMSPEC"), "C:\\SYSOP.COM");
    }
    // A test's own environment has only what the test gives it.
    platform::Boot(testsupport::TestConfig());
    // SHELL is still set at this point, so the empty answer shows that nothing of the host's was
    // used.
    EXPECT_EQ(platform::dos::EnvironmentValue("COMSPEC"), "");
    platform::Shutdown();
}

}  // namespace
