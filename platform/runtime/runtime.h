// What the language's run-time gave a program: the exit chain, Halt and run-time errors,
// the exit code and error address, the global file open mode, text and record files over
// DOS handles with I/O results, and standard output to the local screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/memory.h"
#include "platform/core/short_str.h"

namespace platform::runtime {

// The exit chain. A unit that installs a procedure saves the one before it and reinstates
// it as its first action. At program end: while ExitProc is set, take it, clear it, call it.
using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;
extern int ExitCode;
// Where a run-time error happened, relative to the program's load address; null when the
// program ended by a normal Halt.
extern memory::FarPtr ErrorAddr;
extern bool ErrorAddrSet;
// The open mode used by Reset on record files (the DOS open mode byte; 2 by default).
extern std::uint8_t FileMode;

// Thrown by Halt and RunError; caught by the program's entry. Nothing else catches it.
struct HaltSignal {
    int Code;
};

[[noreturn]] void Halt(int code);
// A run-time error with its number, at the address of the caller of the failing operation.
[[noreturn]] void RunError(int number);
[[noreturn]] void RunErrorAt(int number, const void* returnAddress);

// I/O results: with checking on (the default) a failed I/O operation raises its run-time
// error; with checking off it is stored and IOResult returns and clears it.
extern bool IoChecking;
int IOResult();
// Records a failed operation: raises (checking on) or stores (checking off).
void IoFailed(int code, const void* returnAddress);
// The same, for a failure the program found itself after a DOS call: the error address is
// where the program called this (where that routine was called, when the report is its
// last step and the compiler made it a jump).
void IoFailed(int code);
// The address the program goes on at after this call: where it is, for an error raised
// later (RunErrorAt). The run-time, not the program, knows how native code finds that.
const void* CallSite();
extern int InOutRes;

// Standard output: the local screen through the console, as the screen unit assigns it.
void Write(std::string_view text);
void WriteLn(std::string_view text = {});
void FlushOutput();

// Text files, buffered, through a device: four operations that the file variable carries
// (open, transfer, flush, close), as the language's text files have. Assign gives the DOS
// file device, which opens in compatibility mode; a unit may put its own device in.
struct TextFile;
// Each returns 0 or a DOS error code, which becomes the operation's I/O result.
using TextDeviceFunc = int (*)(TextFile& f);

constexpr std::uint16_t kTextBufferSize = 128;
constexpr std::uint16_t kNoHandle = 0xFFFF;
// Ctrl-Z: a text file ends at it, whatever follows.
constexpr std::uint8_t kEndOfFileMark = 0x1A;

struct TextFile {
    enum Mode : std::uint8_t { Closed, Input, Output, InOut };
    std::uint16_t Handle = kNoHandle;
    Mode FileModeNow = Closed;  // InOut while an append is being opened
    std::uint16_t BufSize = kTextBufferSize;
    std::uint16_t BufPos = 0, BufEnd = 0;
    TextDeviceFunc OpenFunc = nullptr;
    TextDeviceFunc InOutFunc = nullptr;
    TextDeviceFunc FlushFunc = nullptr;  // run after every write; nullptr: none
    TextDeviceFunc CloseFunc = nullptr;
    std::uint8_t UserData[16] = {};  // the device's own (the DOS open mode, say)
    ShortStr<79> Name;
    std::uint8_t Buffer[kTextBufferSize] = {};
    bool SawEof = false;
};

void Assign(TextFile& f, std::string_view name);
void Reset(TextFile& f);    // open for reading
void Rewrite(TextFile& f);  // create (truncate) for writing
void Append(TextFile& f);   // open for writing at the end
void Close(TextFile& f);
// Reads one line (without CR LF) cut at the string's capacity; the rest of a longer line is
// skipped. At end of file the string is empty.
template <std::size_t N>
void ReadLn(TextFile& f, ShortStr<N>& line);
void ReadLnRaw(TextFile& f, char* dest, std::size_t capacity, std::uint8_t& length);
void WriteText(TextFile& f, std::string_view text);
void WriteLine(TextFile& f, std::string_view text);

// The parts of ReadChar and Eof that need the device or report an error.
bool ReadCharSlow(TextFile& f, char& ch);
bool EofSlow(TextFile& f);

// Reads one character; false at end of file. A file is read a byte at a time (a display
// copies every byte through the output): a byte the buffer already holds is taken here,
// without a call.
inline bool ReadChar(TextFile& f, char& ch) {
    if (f.FileModeNow == TextFile::Input && f.BufPos < f.BufEnd && (IoChecking || InOutRes == 0))
        [[likely]] {
        ch = char(f.Buffer[f.BufPos++]);
        return true;
    }
    return ReadCharSlow(f, ch);
}

// At the end of the file or at its end-of-file mark.
inline bool Eof(TextFile& f) {
    if (f.FileModeNow == TextFile::Input && f.BufPos < f.BufEnd) [[likely]]
        return f.Buffer[f.BufPos] == kEndOfFileMark;
    return EofSlow(f);
}

template <std::size_t N>
void ReadLn(TextFile& f, ShortStr<N>& line) {
    std::uint8_t len = 0;
    ReadLnRaw(f, line.Chars, N, len);
    line.Length = len;
}

// Record files: fixed-size records over a DOS handle, opened with FileMode.
struct RecordFile {
    ShortStr<79> Name;
    int Handle = -1;
    std::uint16_t RecordSize = 128;
};
void Assign(RecordFile& f, std::string_view name);
void Reset(RecordFile& f, std::uint16_t recordSize);
void Rewrite(RecordFile& f, std::uint16_t recordSize);
void Close(RecordFile& f);
void Seek(RecordFile& f, std::uint32_t record);
// Reads one record; with Partial (BlockRead with a result count) a short read is not an
// error and Got receives the bytes read; without it a short read is run-time error 100.
void ReadRecord(RecordFile& f, void* record, bool partial = false, std::uint32_t* got = nullptr);
void WriteRecord(RecordFile& f, const void* record);

// The program's load address, which error addresses are relative to.
std::uintptr_t LoadAddress();

// Clears the run-time's state for a new run.
void Reset();

}  // namespace platform::runtime
