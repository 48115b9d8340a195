// Other boards' drop files through the launcher: the board files it writes for the door, read
// back with the drop-file tool, the door's switch, wire and screen, and every fault refused
// with its line before anything starts.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing reads as empty text, so a door that kept nothing shows up as a failed
// comparison in the test. Binary mode leaves CR LF as it was written.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        // The search goes on behind the text just put in, so a replacement that holds the searched
        // text itself cannot make the loop endless.
        at += to.size();
    }
    return text;
}

// "  Field   value" lines of the drop-file tool's report.
std::map<std::string, std::string> ShownFields(const std::string& report) {
    std::map<std::string, std::string> fields;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        // Two leading spaces mark a field; headings and blank lines of the report are passed over.
        if (!line.starts_with("  ")) continue;
        const std::size_t nameEnd = line.find(' ', 2);
        const std::size_t value = line.find_first_not_of(' ', nameEnd);
        // In "  UserName   Janey" the name ends at index 10 and the value starts at 13. The value
        // runs to the end of the line, so spaces inside it stay. A field with nothing but spaces
        // after its name is kept as an empty string, which lets a case expect an empty SysopName.
        fields[line.substr(2, nameEnd - 2)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// A socket pair plays the board's connection, and a shell script plays the door. The script copies
// what it was given into out_, because the launcher's private directory is gone by the time the
// test looks. An empty out_ therefore means that no door ran, and an empty tmp_ that the launcher
// cleaned up.
class GantryDoorFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pair is made without SOCK_CLOEXEC: the drop file names the socket by its number, so
        // the launcher must inherit it open under that same number.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, board_), 0);
        // Both directories must exist from the start, since fs::is_empty throws on a path that is
        // not there.
        fs::create_directory(out_);
        fs::create_directory(tmp_);
    }
    void TearDown() override {
        close(board_[0]);
        close(board_[1]);
    }
    // The board's socket, as DOOR32.SYS names it.
    std::string Socket() const { return std::to_string(board_[1]); }

    // Runs the launcher on Content saved as Name; the door it starts is a script that keeps
    // what it was given in out_.
    testsupport::PipedRun Launch(const std::string& option, const std::string& name,
                                 const std::string& content,
                                 const std::vector<std::string>& extra = {}) {
        const std::string file = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the whole drop file
        // is written before the launcher reads it. {fd} stands in the content because the socket's
        // number is known only at run time.
        std::ofstream(file, std::ios::binary) << Replaced(content, "{fd}", Socket());
        return LaunchOn(option, file, extra);
    }
    // The same on a drop file that is there already; Ms: how long it may take.
    testsupport::PipedRun LaunchOn(const std::string& option, const std::string& file,
                                   const std::vector<std::string>& extra = {}, int ms = 5000) {
        std::vector<std::string> args{option, file};
        args.insert(args.end(), extra.begin(), extra.end());
        // The first argument after a "sh -c" script becomes $0 and the others "$@", so printing
        // both keeps every argument the launcher adds behind the script. ${NAME-none} gives "none"
        // just for an unset variable; one set to nothing would leave an empty line. Exit code 7
        // differs from the launcher's own 2, so it shows whose code came back.
        const std::string script =
            "out=" + out_ +
            "; cp \"$PCEXPRESS\"/* \"$out\"/; stat -c %a \"$PCEXPRESS\" > \"$out/mode\";"
            " printf '%s\\n' \"$0\" \"$@\" > \"$out/args\";"
            " echo \"${GANTRY_COM1-none}\" > \"$out/wire\";"
            " echo \"${GANTRY_SCREEN-none}\" > \"$out/screen\";"
            " echo \"${GANTRY_SEAT-none}\" > \"$out/seat\"; exit 7";
        // The launcher's options end at "--". The script has to come last, or the node switch the
        // launcher appends would not land in its $0.
        for (const char* a : {"--", "/bin/sh", "-c"}) args.push_back(a);
        args.push_back(script);
        // TMPDIR points into the test's own directory, so whatever the launcher leaves behind can
        // be found there.
        return testsupport::RunPiped(GANTRY_DOOR_BINARY, dir_.Path(), args, {"TMPDIR=" + tmp_}, ms);
    }
    std::string Kept(const std::string& name) const { return ReadText(out_ + "/" + name); }
    std::map<std::string, std::string> ShownByTheTool(int node) const {
        // The tool gets the digit the door is started with, not the caller's node: for node 12 the
        // files are looked up under 0.
        const testsupport::PipedRun show = testsupport::RunPiped(
            DROPFILE_TOOL, dir_.Path(), {"show", out_, "--node", std::to_string(node)});
        EXPECT_EQ(show.Code, 0) << show.Err;
        return ShownFields(show.Out);
    }

    // dir_ must stay declared before out_ and tmp_: members are initialised in the order of their
    // declaration, and both paths are built from it.
    testsupport::TempDir dir_;
    const std::string out_ = dir_ / "kept";
    const std::string tmp_ = dir_ / "tmp";
    int board_[2] = {-1, -1};
};

// Lines are counted from 1, as in the formats' descriptions and the launcher's messages. A line
// without an entry becomes "x", so a number read from the wrong line would be refused instead of
// passing unnoticed.
std::string Lines(int count, const std::map<int, std::string>& lines) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        auto it = lines.find(n);
        text += (it == lines.end() ? "x" : it->second) + "\r\n";
    }
    return text;
}

// A DOOR.SYS of Count lines with the lines the door reads.
std::string DoorSys(int count, const std::string& com, const std::string& graphics) {
    return Lines(count, {{1, com},
                         {2, "19200"},
                         {4, "2"},
                         {10, "Jane Q Doe"},
                         {11, "Springfield, OR"},
                         {15, "110"},
                         {18, "2700"},
                         {19, "45"},
                         {20, graphics},
                         {21, "23"},
                         {35, "Sam Sysop"},
                         {36, "Janey"}});
}

struct FileCase {
    const char* Name;
    const char* Option;
    const char* File;
    std::string Content;
    std::vector<std::string> Extra;
    std::map<std::string, std::string> Fields;  // as the drop-file tool shows them
    // Nodes 1 to 5 in the cases keep their number here, while node 12 gives 0; CallerNode in the
    // files still says 12.
    int Digit;                                  // the node switch and the files' number
    // "none" means the variable is not set for the door at all. {fd} in Wire is filled in when the
    // case is checked.
    std::string Wire, Screen;
    // Left empty, it demands that the launcher print nothing.
    std::string Said = "";  // on standard error
};

TEST_F(GantryDoorFilesTest, EachFormatBecomesTheKitsBoardFiles) {
    // The cases also hold the rules for odd values: an empty alias falls back to the real name,
    // 99999 minutes are cut to 32767, the largest signed 16-bit number, and trailing spaces go.
    // COM0 or comm type 0 makes a local logon, with neither wire nor headless screen, unless
    // --wire is given. DORINFO files carry no node line, so the 4 of DORINFO4.DEF serves as the
    // node; an empty last name leaves "SAM" without a trailing space.
    const std::vector<FileCase> cases = {
        {"DOOR32.SYS for a telnet caller, CR LF",
         "--door32",
         "door32.sys",
         "2\r\n{fd}\r\n38400\r\nMystic BBS 1.12\r\n42\r\nJane "
         "Doe\r\nJaney\r\n30\r\n45\r\n1\r\n3\r\n",
         {},
         {{"UserName", "Janey"},
          {"SecurityLevel", "30"},
          {"TimeLeft", "45"},
          {"AnsiGraphics", "1"},
          {"CallerNode", "3"},
          {"LocalLogon", "0"},
          {"ConnectBaud", "38400"},
          {"ComNumber", "1"},
          {"CommDriver", "0"},
          {"PageLength", "24"},
          {"ConfName", "Main Board"}},
         3,
         "fd:{fd},telnet",
         "headless"},
        {"DOOR32.SYS local, LF, no alias, a name with spaces, trailing spaces, node 12",
         "--door32",
         "DOOR32.SYS",
         "0\n0\n0\nSynchronet 3.19\n1\nMary Ann Smith   \n\n100  \n20\n0\n12\n",
         {},
         {{"UserName", "Mary Ann Smith"},
          {"SecurityLevel", "100"},
          {"TimeLeft", "20"},
          {"AnsiGraphics", "0"},
          {"CallerNode", "12"},
          {"LocalLogon", "1"}},
         0,
         "none",
         "none"},
        {"DOOR32.SYS without its node line, the node given, UTF-8 terminal",
         "--door32",
         "door32.sys",
         "2\r\n{fd}\r\n0\r\nX\r\n1\r\nJo\r\nJo\r\n10\r\n99999\r\n4\r\n",
         {"--node", "5", "--utf8"},
         {{"UserName", "Jo"}, {"TimeLeft", "32767"}, {"AnsiGraphics", "1"}, {"CallerNode", "5"}},
         5,
         "fd:{fd},telnet,utf8",
         "headless"},
        {"DOOR.SYS, 52 lines, on COM1",
         "--doorsys",
         "DOOR.SYS",
         DoorSys(52, "COM1:", "GR"),
         {},
         {{"UserName", "Janey"},
          {"Location", "Springfield, OR"},
          {"SecurityLevel", "110"},
          {"TimeLeft", "45"},
          {"AnsiGraphics", "1"},
          {"PageLength", "23"},
          {"ConnectBaud", "19200"},
          {"CallerNode", "2"},
          {"LocalLogon", "0"},
          {"SysopName", "Sam Sysop"}},
         2,
         "tty:/dev/ttyS0",
         "headless",
         "COM1: waiting on /dev/ttyS0 (use --device or --wire)\n"},
        {"DOOR.SYS, the short 31-line form, local, 7-bit",
         "--doorsys",
         "door.sys",
         DoorSys(31, "COM0:", "7E"),
         {},
         {{"UserName", "Jane Q Doe"},
          {"AnsiGraphics", "0"},
          {"LocalLogon", "1"},
          {"SysopName", ""},
          {"PageLength", "23"}},
         2,
         "none",
         "none"},
        {"DORINFO4.DEF local, ANSI with Avatar, node from the name",
         "--dorinfo",
         "DORINFO4.DEF",
         "The Rusty Anchor\r\nSAM\r\nSYSOP\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
         "Salem, OR\r\n3\r\n50\r\n33\r\n-1\r\n",
         {},
         {{"UserName", "JOHN SMITH"},
          {"Location", "Salem, OR"},
          {"SecurityLevel", "50"},
          {"TimeLeft", "33"},
          {"AnsiGraphics", "1"},
          {"CallerNode", "4"},
          {"LocalLogon", "1"},
          {"BoardName", "The Rusty Anchor"},
          {"SysopName", "SAM SYSOP"}},
         4,
         "none",
         "none"},
        {"DORINFO1.DEF on COM2 with the device named, Avatar only, LF, no FOSSIL line",
         "--dorinfo",
         "dorinfo1.def",
         "Board\nSAM\n\nCOM2\n38400 BAUD,N,8,1\n0\nNEO\n\nZion\n2\n20\n10\n",
         {"--device", "/dev/ttyUSB0", "--utf8"},
         {{"UserName", "NEO"},
          {"SysopName", "SAM"},
          {"AnsiGraphics", "0"},
          {"ConnectBaud", "38400"},
          {"CallerNode", "1"},
          {"LocalLogon", "0"}},
         1,
         "tty:/dev/ttyUSB0,utf8",
         "headless"},
        {"the wire given outright overrides a local drop file",
         "--door32",
         "door32.sys",
         "0\n0\n0\nX\n1\nAl\nAl\n10\n60\n1\n1\n",
         {"--wire", "tcp:127.0.0.1:2323"},
         {{"UserName", "Al"}, {"LocalLogon", "0"}},
         1,
         "tcp:127.0.0.1:2323",
         "headless"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The tool reads the whole of out_, so files kept from the case before could hide that
        // this door got none.
        for (const auto& entry : fs::directory_iterator(out_)) fs::remove(entry.path());
        const testsupport::PipedRun run = Launch(c.Option, c.File, c.Content, c.Extra);
        EXPECT_EQ(run.Code, 7) << run.Err;  // the door's own exit code
        EXPECT_EQ(run.Err, c.Said);
        const auto shown = ShownByTheTool(c.Digit);
        for (const auto& [field, value] : c.Fields) {
            auto it = shown.find(field);
            // This has to be an ASSERT, as the next line reads through the iterator. It ends the
            // whole test, so the cases after a missing field are not run.
            ASSERT_NE(it, shown.end()) << field;
            EXPECT_EQ(it->second, value) << field;
        }
        // The board files hold the caller's details, so their directory must be open to its owner
        // alone.
        EXPECT_EQ(Kept("mode"), "700\n");
        // The exact match also shows that the switch is the one argument added: another would
        // stand on a line of its own.
        EXPECT_EQ(Kept("args"), "-N" + std::to_string(c.Digit) + "\n");
        EXPECT_EQ(Kept("wire"), Replaced(c.Wire, "{fd}", Socket()) + "\n");
        EXPECT_EQ(Kept("screen"), c.Screen + "\n");
        // The door's own seat is named for its one-digit switch: a node above 9 gets its own.
        const std::string seat = Kept("seat");
        // Some cases leave CallerNode out of Fields, and at() would throw on them, so count() is
        // asked first.
        if (c.Fields.count("CallerNode") && c.Fields.at("CallerNode") == "12") {
            // The directory the seat lies in is the launcher's choice; the test fixes just the
            // file's name.
            EXPECT_TRUE(seat.ends_with("/node12.seat\n")) << seat;
        } else {
            EXPECT_EQ(seat, "none\n");
        }
        EXPECT_TRUE(fs::is_empty(tmp_)) << "the private directory is left behind";
    }
}

struct FaultCase {
    const char* Name;
    const char* Option;
    std::string Content;
    std::string Said;  // after "gantry-door: FILE"
};

TEST_F(GantryDoorFilesTest, AFaultyDropFileStartsNoDoor) {
    // This file is valid as it stands, so a case that changes one line of it has one fault, and
    // the message can be tied to that line.
    const std::string door32 = "2\n{fd}\n38400\nX\n1\nJane\nJane\n30\n45\n1\n3\n";
    auto door32With = [&](int line, const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(door32);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // Lines are numbered from 1 as in the messages, so door32With(8, "thirty") changes index
        // 7, the security level.
        lines[std::size_t(line - 1)] = text;
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    };
    // Three cases turn on what the handle is inside the launcher: 999 is not open there, 2 is its
    // own standard error, which is open but no socket, and the board's socket under comm type 1 is
    // open but no terminal. The numeric cases show that the whole field must be a number: "45 min"
    // is refused, not read as 45.
    const std::vector<FaultCase> cases = {
        {"too short", "--door32", "2\n{fd}\n38400\nX\nJane\n",
         ": has 5 lines; a DOOR32.SYS needs at least 11"},
        {"empty", "--door32", "", ": has 0 lines; a DOOR32.SYS needs at least 11"},
        {"a level that is a word", "--door32", door32With(8, "thirty"),
         " line 8: \"thirty\" is not a number (security level)"},
        {"a number with a tail", "--door32", door32With(9, "45 min"),
         " line 9: \"45 min\" is not a number (minutes left)"},
        {"an unknown comm type", "--door32", door32With(1, "3"),
         " line 1: \"3\" is out of range for the comm type: 0 local, 1 serial, 2 telnet (0 to 2)"},
        {"a node beyond 255", "--door32", door32With(11, "300"),
         " line 11: \"300\" is out of range for the node number (0 to 255)"},
        {"a socket that is not open", "--door32", door32With(2, "999"),
         " line 2: socket handle 999 is not open"},
        {"a socket handle that is a file", "--door32", door32With(2, "2"),
         " line 2: handle 2 is not a socket"},
        {"a serial handle that is not a terminal", "--door32", door32With(1, "1"),
         " line 2: handle {fd} is not a terminal; name the device with --device"},
        {"DOOR.SYS too short", "--doorsys", DoorSys(20, "COM1:", "GR"),
         ": has 20 lines; a DOOR.SYS needs at least 21"},
        {"DOOR.SYS on a printer port", "--doorsys", DoorSys(52, "LPT1:", "GR"),
         " line 1: \"LPT1:\" is not a COM port (COM0 local, COM1, COM2...)"},
        {"DOOR.SYS with unknown graphics", "--doorsys", DoorSys(52, "COM1:", "RIP"),
         " line 20: \"RIP\" is not GR, NG or 7E (graphics)"},
        {"DORINFO1.DEF without a speed", "--dorinfo",
         "B\nS\nO\nCOM1\nfast BAUD,N,8,1\n0\nA\nB\nC\n1\n10\n10\n",
         " line 5: \"fast BAUD,N,8,1\" is not a number (baud rate)"},
        {"DORINFO1.DEF with graphics 4", "--dorinfo",
         "B\nS\nO\nCOM1\n0 BAUD\n0\nA\nB\nC\n4\n10\n10\n",
         " line 10: \"4\" is out of range for the graphics: 0 ASCII, 1 ANSI, 2 Avatar, 3 ANSI with "
         "Avatar (0 to 3)"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file is called "drop" for all formats: the option says how to read it, not the name.
        const testsupport::PipedRun run = Launch(c.Option, "drop", c.Content);
        EXPECT_EQ(run.Code, 2);
        // Comparing all of standard error also rules out a second message or a usage text after
        // the line.
        EXPECT_EQ(run.Err,
                  "gantry-door: " + (dir_ / "drop") + Replaced(c.Said, "{fd}", Socket()) + "\n");
        // The door's script would have left at least its mode and args files here.
        EXPECT_TRUE(fs::is_empty(out_)) << "a door was started";
        EXPECT_TRUE(fs::is_empty(tmp_));
    }
}

// Whatever stands at the drop file's path, the launcher says what is wrong in one short line
// that no terminal takes as a command, exits with 2 at once and starts nothing.
TEST_F(GantryDoorFilesTest, ABadDropFileIsRefusedAtOnceInOnePrintableLine) {
    // dir_ / name gives a plain string, so these paths can go straight into the expected messages.
    const std::string fifo = dir_ / "fifo", folder = dir_ / "folder", dangling = dir_ / "link";
    // Opening a FIFO for reading normally waits for a writer, and none comes here; a launcher that
    // simply opened the path would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    // Its target is not created, so the link itself exists but opening it fails with "No such file
    // or directory".
    fs::create_symlink(dir_ / "gone", dangling);
    auto door32 = [](const std::string& baud) {
        return "0\n0\n" + baud + "\nX\n1\nJane\nJane\n30\n45\n1\n3\n";
    };
    // Writes the file while the table below is being built and returns its path, so each case can
    // hold its content and its path in one entry.
    auto saved = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    };
    const struct {
        const char* Name;
        std::string Path;
        std::string Said;  // after "gantry-door: PATH"
    } cases[] = {
        {"a FIFO nobody writes", fifo, ": it is a FIFO, not a drop file"},
        {"endless zeros", "/dev/zero", ": it is a character device, not a drop file"},
        {"endless random bytes", "/dev/urandom", ": it is a character device, not a drop file"},
        {"a directory", folder, ": it is a directory, not a drop file"},
        {"a link to nothing", dangling, ": cannot read it: No such file or directory"},
        {"a field of 1 MiB", saved("huge", door32(std::string(1 << 20, '7'))),
         ": it is longer than 64 KiB, which no drop file is"},
        {"a long field in a file under the limit", saved("long", door32(std::string(60000, 'x'))),
         " line 3: \"" + std::string(80, 'x') + "...(60000 bytes)\" is not a number (baud rate)"},
        {"a NUL inside a number",
         saved("nul", door32(std::string("384\0"
                                         "00",
                                         6))),
         " line 3: \"384\\x0000\" is not a number (baud rate)"},
        {"a field that clears the screen, retitles the window and turns the text",
         saved("escapes", door32("\x1b[2J\x1b]0;pwned\x07\xE2\x80\xAE\x9B\"")),
         " line 3: \"\\x1B[2J\\x1B]0;pwned\\x07\\u202E\\x9B\\\"\" is not a number (baud rate)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // LaunchOn takes the path as it is; Launch would write a file there first. One second is
        // enough for a refusal and keeps a launcher that reads /dev/zero without end from holding
        // up the test.
        const testsupport::PipedRun run = LaunchOn("--door32", c.Path, {}, 1000);
        EXPECT_EQ(run.Code, 2);  // -1: it was still running after a second
        EXPECT_EQ(run.Err, "gantry-door: " + c.Path + c.Said + "\n");
        // Without this the loop below would pass on empty output, having looked at nothing.
        ASSERT_FALSE(run.Err.empty());
        // The 1 MiB and 60000-byte fields must not be echoed in full.
        EXPECT_LT(run.Err.size(), 300u);
        // The last byte is left out because it is the line end, the one control character allowed.
        for (std::size_t i = 0; i + 1 < run.Err.size(); ++i) {
            // As a plain char a byte above 0x7F could be negative; unsigned, it is reported by its
            // real value, 0x9B as 155.
            const unsigned char b = run.Err[i];
            ASSERT_TRUE(b >= 0x20 && b < 0x7F) << "raw byte " << int(b) << " at " << i;
        }
        EXPECT_TRUE(fs::is_empty(out_)) << "a door was started";
        EXPECT_TRUE(fs::is_empty(tmp_));
    }
}

// These faults lie in the command line or in what it names, not in the drop file's content. The
// launcher is run directly, since the fixture's helpers append a door to every command and some
// cases need one missing or wrong.
TEST_F(GantryDoorFilesTest, WhatTheLauncherCannotDoIsSaidWithCode2) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::string Said;
    };
    const std::string drop = dir_ / "door32.sys";
    // A valid local drop file, which needs no socket, so nothing but the case's own fault can stop
    // the launcher.
    std::ofstream(drop) << "0\n0\n0\nX\n1\nAl\nAl\n10\n60\n1\n1\n";
    const std::vector<Case> cases = {
        {"no drop file",
         {"--door32", dir_ / "none", "--", "/bin/true"},
         "gantry-door: " + (dir_ / "none") + ": cannot read it: No such file or directory\n"},
        {"a door that does not exist",
         {"--door32", drop, "--", dir_ / "no-door"},
         "gantry-door: cannot run " + (dir_ / "no-door") + ": No such file or directory\n"},
        {"no door", {"--door32", drop}, "gantry-door: give the door to run after --\n"},
        {"no drop file option",
         {"--", "/bin/true"},
         "gantry-door: give the board's drop file: --door32, --doorsys or --dorinfo\n"},
        {"a bad node",
         {"--door32", drop, "--node", "x", "--", "/bin/true"},
         "gantry-door: --node wants a number from 0 to 255, not \"x\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const testsupport::PipedRun run =
            testsupport::RunPiped(GANTRY_DOOR_BINARY, dir_.Path(), c.Args, {"TMPDIR=" + tmp_});
        EXPECT_EQ(run.Code, 2);
        // Just the start is compared, so more text may follow the message.
        EXPECT_TRUE(run.Err.starts_with(c.Said)) << run.Err;
        EXPECT_TRUE(fs::is_empty(tmp_));
    }
}

TEST_F(GantryDoorFilesTest, ATemporaryDirectoryTooLongForTheDoorIsRefused) {
    // A name of 60 letters is well within what file systems allow, so the directory itself can be
    // made; it is the length of the whole path that the launcher must object to.
    const std::string deep = tmp_ + "/" + std::string(60, 'd');
    fs::create_directories(deep);
    const std::string drop = dir_ / "door32.sys";
    std::ofstream(drop) << "0\n0\n0\nX\n1\nAl\nAl\n10\n60\n1\n1\n";
    const testsupport::PipedRun run = testsupport::RunPiped(
        GANTRY_DOOR_BINARY, dir_.Path(), {"--door32", drop, "--", "/bin/true"}, {"TMPDIR=" + deep});
    // The door is /bin/true, which would end with 0, so a 2 shows that the launcher refused.
    EXPECT_EQ(run.Code, 2);
    // The message is searched, not compared whole, as the advice may stand anywhere in it.
    EXPECT_NE(run.Err.find("set TMPDIR to a shorter one"), std::string::npos) << run.Err;
    // Here deep is checked rather than tmp_, which is not empty because it holds deep.
    EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
