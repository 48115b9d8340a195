// Reading a file a text buffer at a time: few host reads, and every read sees the file as it
// is, whoever changed it and however, with the handle's position where DOS says it is.
#include "platform/dos/read_ahead.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace dos = platform::dos;
using ReadAheadTest = testsupport::TempDirMachineTest;

constexpr std::uint16_t kRecord = 128;  // a text file's buffer
// Buffers read before a case looks: 5 KiB, well into a display file.
constexpr int kReadFirst = 40;
constexpr std::uint8_t kReadDenyNone = 0x40;
constexpr std::uint8_t kReadWriteDenyNone = 0x42;

// 100 KiB whose every byte tells where it lies.
std::string Pattern() {
    std::string text(100 * 1024, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + (i / 7 + i) % 26);
    return text;
}

void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

// The next Count bytes of the handle, as DOS gives them.
std::string ReadNext(std::uint16_t h, std::uint16_t count = kRecord) {
    std::string bytes(count, '\0');
    std::uint16_t got = 0;
    EXPECT_EQ(dos::Read(h, bytes.data(), count, got), dos::kNoError);
    bytes.resize(got);
    return bytes;
}

std::uint32_t PositionOf(std::uint16_t h) {
    std::uint32_t at = 0;
    EXPECT_EQ(dos::Seek(h, 0, 1, at), dos::kNoError);
    return at;
}

// Runs Body in a child process, as another node would, and waits for it to end.
void InAnotherProcess(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void HostWrite(const std::string& name, off_t at, const std::string& text) {
    int fd = open(name.c_str(), O_WRONLY);
    if (fd < 0 || pwrite(fd, text.data(), text.size(), at) != ssize_t(text.size())) _exit(1);
    close(fd);
}

TEST_F(ReadAheadTest, AFileReadABufferAtATimeComesWholeFromAFewHostReads) {
    const std::string text = Pattern();
    WriteFile("SHOW.ANS", text);
    std::uint16_t h = 0;
    ASSERT_EQ(dos::Open("SHOW.ANS", kReadDenyNone, h), dos::kNoError);
    const std::uint64_t before = dos::ReadAheadHostReads();
    std::string seen;
    for (std::string next = ReadNext(h); !next.empty(); next = ReadNext(h)) seen += next;
    EXPECT_EQ(seen, text);
    EXPECT_EQ(PositionOf(h), text.size());
    // 800 buffers from a few dozen host reads.
    EXPECT_LE(dos::ReadAheadHostReads() - before, 40u);
    dos::Close(h);
}

// Each change lands in the part of the file already read ahead, twice in a row (the host
// folds a change like the last unread one into it).
TEST_F(ReadAheadTest, TheNextReadSeesAChangeWhoeverMadeIt) {
    struct Case {
        const char* name;
        std::function<void(std::uint32_t at, const std::string& text)> change;
    } cases[] = {
        {"another handle of this program",
         [](std::uint32_t at, const std::string& text) {
             std::uint16_t w = 0, written = 0;
             std::uint32_t position = 0;
             ASSERT_EQ(dos::Open("SHOW.ANS", kReadWriteDenyNone, w), dos::kNoError);
             ASSERT_EQ(dos::Seek(w, std::int32_t(at), 0, position), dos::kNoError);
             ASSERT_EQ(dos::Write(w, text.data(), std::uint16_t(text.size()), written),
                       dos::kNoError);
             dos::Close(w);
         }},
        {"another process",
         [](std::uint32_t at, const std::string& text) {
             InAnotherProcess([&] { HostWrite("SHOW.ANS", off_t(at), text); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("SHOW.ANS", Pattern());
        std::uint16_t h = 0;
        ASSERT_EQ(dos::Open("SHOW.ANS", kReadDenyNone, h), dos::kNoError);
        for (int i = 0; i < kReadFirst; ++i) ReadNext(h);
        c.change(kReadFirst * kRecord, "first change");
        EXPECT_EQ(ReadNext(h, 12), "first change");
        c.change(kReadFirst * kRecord + 12, "later change");
        EXPECT_EQ(ReadNext(h, 12), "later change");
        dos::Close(h);
    }
}

TEST_F(ReadAheadTest, ACutFileEndsWhereItIsCutNow) {
    WriteFile("SHOW.ANS", Pattern());
    std::uint16_t h = 0;
    ASSERT_EQ(dos::Open("SHOW.ANS", kReadDenyNone, h), dos::kNoError);
    for (int i = 0; i < kReadFirst; ++i) ReadNext(h);
    InAnotherProcess([] {
        if (truncate("SHOW.ANS", kReadFirst * kRecord + 5) != 0) _exit(1);
    });
    EXPECT_EQ(ReadNext(h).size(), 5u);
    EXPECT_EQ(ReadNext(h), "");
    dos::Close(h);
}

// After reads served from what was read ahead, a write, a seek from the current position and
// a descriptor handed to a host program all start where the program's reads ended.
TEST_F(ReadAheadTest, TheHandlesPositionIsWhereItsReadsEnded) {
    const std::string text = Pattern();
    WriteFile("WALL.DAT", text);
    std::uint16_t h = 0, written = 0;
    ASSERT_EQ(dos::Open("WALL.DAT", kReadWriteDenyNone, h), dos::kNoError);
    for (int i = 0; i < kReadFirst; ++i) ReadNext(h);
    EXPECT_EQ(PositionOf(h), kReadFirst * kRecord);
    for (int i = 0; i < kReadFirst; ++i) ReadNext(h);
    ASSERT_EQ(dos::Write(h, "HERE", 4, written), dos::kNoError);
    EXPECT_EQ(PositionOf(h), 2 * kReadFirst * kRecord + 4);
    for (int i = 0; i < kReadFirst; ++i) ReadNext(h);
    EXPECT_EQ(lseek(dos::HostDescriptor(h), 0, SEEK_CUR), off_t(3 * kReadFirst * kRecord + 4));
    dos::Close(h);

    std::ifstream in("WALL.DAT", std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after.substr(2 * kReadFirst * kRecord, 4), "HERE");
    EXPECT_EQ(after.substr(2 * kReadFirst * kRecord + 4),
              text.substr(2 * kReadFirst * kRecord + 4));
}

}  // namespace
