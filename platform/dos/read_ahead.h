// Reading ahead for a program that reads a file a little at a time (a text file's 128-byte
// buffer): a handle whose reads follow one another gets its bytes from a larger host read,
// while the host says that nobody has changed the file since. A change by anyone (another
// node, another handle, this one) is announced by the host before the program could know of
// it, and the next read goes to the file again. Files on network drives are always read as
// asked: their host cannot announce another machine's writes.
//
// While a handle reads ahead, the host descriptor's position is not the file's: every other
// use of the descriptor settles it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::dos {

// What a handle holds while it reads ahead.
struct AheadWindow {
    std::vector<std::uint8_t> Bytes;  // what the host gave, from file offset From
    std::uint64_t From = 0;
    std::size_t At = 0;             // the file's position is From + At
    std::uint32_t ChangesSeen = 0;  // the count of changes when Bytes were read
    int Watch = -1;                 // the host's watch on the file
};

struct ReadAhead {
    int SmallReads = 0;                   // reads in a row small enough to read ahead for
    std::unique_ptr<AheadWindow> Window;  // while reading ahead
};

// A read of Count bytes on Fd, through the read-ahead of its handle. Returns the bytes read
// (fewer at the end of the file) or -1 with errno set.
long ReadAheadRead(ReadAhead& a, int fd, void* buffer, std::size_t count);
// The host descriptor's position put where the file's is, and reading ahead ended: before a
// write, a seek, or a descriptor handed to someone else.
void SettlePosition(ReadAhead& a, int fd);
// The handle is closed: its watch goes.
void EndReadAhead(ReadAhead& a);

// For tests and benchmarks: host reads made for handles that read ahead.
std::uint64_t ReadAheadHostReads();

}  // namespace platform::dos
