// The host's settings as the machine reads them from the environment list it boots with.
#include "platform/core/host_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace settings = platform::settings;

// Read gets the whole list at once, so the entries compete. The bare "GANTRY_VIDEO" has no equals
// sign and must be passed over: if it used up the name, the later "=mono" would be lost. "=color"
// then comes too late to undo "=mono".
TEST(HostSettings, TheFirstEntryOfANameCountsAndEntriesWithoutEqualsAreNone) {
    const settings::Settings s = settings::Read(
        {"GANTRY_VIDEO", "GANTRY_COM2=tcp:bbs:23", "GANTRY_COM2=stdio", "GANTRY_VIDEO=mono",
         "GANTRY_VIDEO=color", "GANTRY_COM10=stdio", "GANTRY_COM8=pty:/tmp/line"});
    // COM n is kept at index n - 1, so COM2 is Com[1]. The value runs to the end of the entry, its
    // own colons included.
    EXPECT_EQ(s.Com[1], "tcp:bbs:23");
    EXPECT_EQ(s.Com[7], "pty:/tmp/line");
    // COM1 is in this list because of GANTRY_COM10: a match on the start of the name alone would
    // give COM1 that entry's "stdio".
    for (int n : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(s.Com[std::size_t(n - 1)], "") << "COM" << n;
    EXPECT_TRUE(s.Monochrome);
}

TEST(HostSettings, NothingSetLeavesEveryDefault) {
    const settings::Settings s = settings::Read({"PATH=/bin", "HOME=/home/sysop"});
    for (const std::string& wire : s.Com) EXPECT_EQ(wire, "");
    for (const std::string& root : s.Drives) EXPECT_EQ(root, "");
    EXPECT_TRUE(s.Fossil);
    // The sizes are optional because 0 is a value a user can set; only an empty optional means
    // that nothing was said.
    EXPECT_FALSE(s.EmsKb.has_value());
    EXPECT_FALSE(s.XmsKb.has_value());
    EXPECT_EQ(s.Screen, settings::ScreenChoice::Unset);
    EXPECT_FALSE(s.SeatOff);
    EXPECT_EQ(s.SeatPath, "");
    EXPECT_FALSE(s.Monochrome);
    EXPECT_FALSE(s.Clock.has_value());
    EXPECT_FALSE(s.Comspec.has_value());
    EXPECT_EQ(s.Shell, "/bin/sh");
    EXPECT_FALSE(s.TrueColour);
    EXPECT_FALSE(s.RuntimeDir.has_value());
}

// A size is decimal KB up to 64 GiB; anything else leaves the default in force.
TEST(HostSettings, MemorySizesAreDecimalKbUpToTheLimit) {
    const struct {
        const char* Value;
        // An empty optional here stands for a value that Read turns down. The limit is 64 * 1024 *
        // 1024 = 67108864 KB, which still counts, while one more does not. A leading zero does not
        // make a number octal: "010" is 10, not 8.
        std::optional<std::uint32_t> Kb;
    } cases[] = {
        {"0", 0}, {"640", 640}, {"010", 10}, {"67108864", 67108864}, {"67108865", {}}, {"12x", {}},
        {"", {}}, {"0x10", {}}, {"-1", {}},  {"99999999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        // The two sizes are read from separate lists, so that a value landing in the other field
        // shows up.
        const settings::Settings ems = settings::Read({std::string("GANTRY_EMS_KB=") + c.Value});
        EXPECT_EQ(ems.EmsKb, c.Kb);
        EXPECT_FALSE(ems.XmsKb.has_value());
        const settings::Settings xms = settings::Read({std::string("GANTRY_XMS_KB=") + c.Value});
        EXPECT_EQ(xms.XmsKb, c.Kb);
        EXPECT_FALSE(xms.EmsKb.has_value());
    }
}

TEST(HostSettings, WordsMeanWhatTheyNameAndNothingElse) {
    using settings::ScreenChoice;
    // Every row states all six results for its single entry, so a word that also disturbed an
    // unrelated setting would fail. Fossil is on by default and is true wherever the row does not
    // turn it off. Case matters differently by name: "OFF" turns the FOSSIL setting off, but for
    // the seat it is a path like any other.
    const struct {
        const char* Entry;
        ScreenChoice Screen;
        bool Fossil, SeatOff;
        const char* SeatPath;
        bool Mono, TrueColour;
    } cases[] = {
        {"GANTRY_SCREEN=tty", ScreenChoice::Tty, true, false, "", false, false},
        {"GANTRY_SCREEN=headless", ScreenChoice::Headless, true, false, "", false, false},
        {"GANTRY_SCREEN=TTY", ScreenChoice::Unset, true, false, "", false, false},
        {"GANTRY_FOSSIL=off", ScreenChoice::Unset, false, false, "", false, false},
        {"GANTRY_FOSSIL=OFF", ScreenChoice::Unset, false, false, "", false, false},
        {"GANTRY_FOSSIL= off", ScreenChoice::Unset, true, false, "", false, false},
        {"GANTRY_FOSSIL=on", ScreenChoice::Unset, true, false, "", false, false},
        {"GANTRY_SEAT=off", ScreenChoice::Unset, true, true, "", false, false},
        {"GANTRY_SEAT=/run/n1.seat", ScreenChoice::Unset, true, false, "/run/n1.seat", false,
         false},
        {"GANTRY_SEAT=OFF", ScreenChoice::Unset, true, false, "OFF", false, false},
        {"GANTRY_VIDEO=mono", ScreenChoice::Unset, true, false, "", true, false},
        {"GANTRY_VIDEO=MONO", ScreenChoice::Unset, true, false, "", false, false},
        {"COLORTERM=truecolor", ScreenChoice::Unset, true, false, "", false, true},
        {"COLORTERM=24bit", ScreenChoice::Unset, true, false, "", false, true},
        {"COLORTERM=yes", ScreenChoice::Unset, true, false, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        const settings::Settings s = settings::Read({c.Entry});
        EXPECT_EQ(s.Screen, c.Screen);
        EXPECT_EQ(s.Fossil, c.Fossil);
        EXPECT_EQ(s.SeatOff, c.SeatOff);
        EXPECT_EQ(s.SeatPath, c.SeatPath);
        EXPECT_EQ(s.Monochrome, c.Mono);
        EXPECT_EQ(s.TrueColour, c.TrueColour);
    }
}

// Drives is indexed by letter from A = 0, so D is 3 and Z is 25. The slash is added only where it
// is lacking.
TEST(HostSettings, DriveRootsEndInASlash) {
    const settings::Settings s =
        settings::Read({"GANTRY_DRIVE_D=/srv/bbs", "GANTRY_DRIVE_E=/srv/files/",
                        "GANTRY_DRIVE_C=", "GANTRY_DRIVE_f=/lower", "GANTRY_DRIVE_Z=/z"});
    EXPECT_EQ(s.Drives[3], "/srv/bbs/");
    EXPECT_EQ(s.Drives[4], "/srv/files/");
    EXPECT_EQ(s.Drives[2], "");  // empty: C: keeps its default
    EXPECT_EQ(s.Drives[5], "");  // the names are upper case
    EXPECT_EQ(s.Drives[25], "/z/");
}

TEST(HostSettings, TheClockStartsWhereTheSettingSaysOrIsTheRealOne) {
    const settings::Settings fast = settings::Read({"GANTRY_CLOCK=2026-12-22T23:50:00@60"});
    // An ASSERT, since the lines below reach through the optional and must not run when it is
    // empty.
    ASSERT_TRUE(fast.Clock.has_value());
    EXPECT_EQ(fast.Clock->Start.Year, 2026);
    EXPECT_EQ(fast.Clock->Start.Day, 22);
    EXPECT_EQ(fast.Clock->Start.Hour, 23);
    EXPECT_EQ(fast.Clock->Start.Minute, 50);
    // 60 is exact in binary floating point, so plain equality will do.
    EXPECT_EQ(fast.Clock->Rate, 60.0);
    // The last of these has the right shape but a thirteenth month, so the ranges count as well as
    // the form. A value turned down leaves no clock at all, not a partly filled one.
    for (const char* bad :
         {"GANTRY_CLOCK=", "GANTRY_CLOCK=tomorrow", "GANTRY_CLOCK=2026-13-01T00:00:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(settings::Read({bad}).Clock.has_value());
    }
}

// Shell always holds a path to use, so a relative or empty value falls back to /bin/sh. Comspec
// and RuntimeDir are handed on as they were set, even when empty.
TEST(HostSettings, TheHostsShellIsAnAbsolutePathOrTheBourneShell) {
    EXPECT_EQ(settings::Read({"SHELL=/usr/bin/zsh"}).Shell, "/usr/bin/zsh");
    EXPECT_EQ(settings::Read({"SHELL=zsh"}).Shell, "/bin/sh");
    EXPECT_EQ(settings::Read({"SHELL="}).Shell, "/bin/sh");
    EXPECT_EQ(settings::Read({"COMSPEC=C:\\bin\\sh"}).Comspec,
              std::optional<std::string>("C:\\bin\\sh"));
    EXPECT_EQ(settings::Read({"COMSPEC="}).Comspec, std::optional<std::string>(""));
    // Names are matched by case, so the lower-case spelling is a different variable and sets
    // nothing.
    EXPECT_FALSE(settings::Read({"comspec=C:\\COMMAND.COM"}).Comspec.has_value());
    // Set but empty is not unset: the seat's directory tells the two apart.
    EXPECT_EQ(settings::Read({"XDG_RUNTIME_DIR="}).RuntimeDir, std::optional<std::string>(""));
    EXPECT_EQ(settings::Read({"XDG_RUNTIME_DIR=/run/user/7"}).RuntimeDir,
              std::optional<std::string>("/run/user/7"));
}

}  // namespace
