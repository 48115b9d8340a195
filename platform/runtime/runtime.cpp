/*
 * Carries out program exit, run-time errors and DOS file I/O. Halt and the run-time errors leave
 * by throwing HaltSignal, after setting the exit code and, for an error, its address. Failures in
 * the file operations go through IoFailed, which throws or stores the code in InOutRes depending
 * on IoChecking. While a stored code is unread, opens, reads, writes and seeks do nothing until
 * IOResult clears it. Text files pass through a buffer and the device functions held in the file
 * variable, so written text may reach DOS only at Close; record files call DOS directly.
 */
#include "platform/runtime/runtime.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/screen/screen.h"

// Only the address of this symbol means anything; its value as a char is not used.
extern "C" char __executable_start;  // NOLINT: the linker's name for the load address

namespace platform::runtime {

ExitProcedure ExitProc = nullptr;
int ExitCode = 0;
memory::FarPtr ErrorAddr;
bool ErrorAddrSet = false;
std::uint8_t FileMode = 2;
bool IoChecking = true;
int InOutRes = 0;

namespace {

// The run-time's I/O error numbers.
constexpr int kDiskReadError = 100;
constexpr int kDiskWriteError = 101;
constexpr int kFileNotOpen = 103;
constexpr int kFileNotOpenForInput = 104;
constexpr int kFileNotOpenForOutput = 105;

memory::FarPtr AddressOf(const void* returnAddress) {
    // Native code has no segments; the address is given as a segment of the 64 KiB block
    // it falls in and an offset inside it, so that segment * 16 + offset is the distance
    // from the load address.
    auto linear = std::uintptr_t(returnAddress) - LoadAddress();
    // The offset comes first, then the segment. A distance of 0x12345 gives offset 0x2345 and
    // segment 0x1000, and 0x1000 * 16 + 0x2345 is 0x12345 again.
    return memory::FarPtr{std::uint16_t(linear & 0xFFFF), std::uint16_t((linear >> 4) & 0xF000)};
}

// Returns true only with checking off, when the code has been stored and the caller must give up;
// with checking on, an error leaves by the throw inside IoFailed.
bool FailIfError(std::uint16_t dosError, const void* returnAddress) {
    if (dosError == dos::kNoError) return false;
    IoFailed(dosError, returnAddress);
    return true;
}

// Checking off: an operation after an unread failure does nothing, as the run-time did.
bool Blocked() {
    return !IoChecking && InOutRes != 0;
}

}  // namespace

std::uintptr_t LoadAddress() {
    return std::uintptr_t(&__executable_start);
}

void Halt(int code) {
    ExitCode = code;
    throw HaltSignal{code};
}

// The address is recorded before the throw, since the catcher learns only the number from the
// signal. Halt leaves ErrorAddrSet alone, which is how the two endings are told apart.
void RunErrorAt(int number, const void* returnAddress) {
    ExitCode = number;
    ErrorAddr = AddressOf(returnAddress);
    ErrorAddrSet = true;
    throw HaltSignal{number};
}

void RunError(int number) {
    RunErrorAt(number, __builtin_return_address(0));
}

// Reading the code clears it, which unblocks later operations; a second call in a row returns 0.
int IOResult() {
    int r = InOutRes;
    InOutRes = 0;
    return r;
}

void IoFailed(int code, const void* returnAddress) {
    // RunErrorAt does not return, so the store below happens only with checking off.
    if (IoChecking) RunErrorAt(code, returnAddress);
    InOutRes = code;
}

// Never inlined, or the return address would be the caller's caller's.
[[gnu::noinline]] void IoFailed(int code) {
    IoFailed(code, __builtin_return_address(0));
}

[[gnu::noinline]] const void* CallSite() {
    return __builtin_return_address(0);
}

void Write(std::string_view text) {
    std::uint16_t written = 0;
    dos::Write(1, text.data(), std::uint16_t(text.size()), written);
}

void WriteLn(std::string_view text) {
    Write(text);
    Write("\r\n");
}

void FlushOutput() {
    screen::Flush();
}

// --- text files ---

namespace {

// The DOS file device: compatibility mode, the run-time's own text files.
int FileRead(TextFile& f) {
    std::uint16_t got = 0;
    std::uint16_t err = dos::Read(f.Handle, f.Buffer, f.BufSize, got);
    f.BufPos = 0;
    // A failed read leaves the buffer empty, so that old bytes are not handed out as new ones.
    f.BufEnd = err == dos::kNoError ? got : 0;
    return err;
}

int FileWrite(TextFile& f) {
    std::uint16_t written = 0, want = f.BufPos;
    // Emptied before the write, so the buffer is free again whatever the outcome. DOS can report
    // success and still write less than asked, as on a full disk, which is turned into error 101
    // below.
    f.BufPos = 0;
    if (want == 0) return 0;
    std::uint16_t err = dos::Write(f.Handle, f.Buffer, want, written);
    if (err == dos::kNoError && written < want) return kDiskWriteError;
    return err;
}

int FileClose(TextFile& f) {
    return dos::Close(f.Handle);
}

int FileOpen(TextFile& f) {
    std::uint16_t handle = kNoHandle;
    std::uint16_t err = dos::kNoError;
    if (f.FileModeNow == TextFile::Input) {
        err = dos::Open(f.Name.View(), 0x00, handle);
    } else if (f.FileModeNow == TextFile::Output) {
        err = dos::Create(f.Name.View(), 0, handle);
    } else {
        // Append opens the existing file for writing and moves to its end (origin 2). The mode
        // then becomes Output, because WriteText and Close test for that and would not treat InOut
        // as writable.
        err = dos::Open(f.Name.View(), 0x01, handle);
        std::uint32_t position = 0;
        if (err == dos::kNoError) dos::Seek(handle, 0, 2, position);
        f.FileModeNow = TextFile::Output;
    }
    if (err != dos::kNoError) return err;
    f.Handle = handle;
    f.InOutFunc = f.FileModeNow == TextFile::Input ? FileRead : FileWrite;
    // With no flush function, written text stays in the buffer until it fills or the file is
    // closed.
    f.FlushFunc = nullptr;
    f.CloseFunc = FileClose;
    return 0;
}

void Open(TextFile& f, TextFile::Mode mode, const void* ra) {
    if (Blocked()) return;
    if (f.FileModeNow != TextFile::Closed) Close(f);
    // Set before the device is called, since FileOpen chooses between open, create and append by
    // it; a failure puts it back to Closed.
    f.FileModeNow = mode;
    f.BufPos = f.BufEnd = 0;
    f.SawEof = false;
    int err = f.OpenFunc != nullptr ? f.OpenFunc(f) : kFileNotOpen;
    if (err != 0) {
        f.FileModeNow = TextFile::Closed;
        IoFailed(err & 0xFF, ra);
    }
}

// Refills an empty buffer. False means an error or the end of the file; a read that succeeds with
// no bytes is the end, remembered in SawEof.
bool FillText(TextFile& f, const void* ra) {
    int err = f.InOutFunc(f);
    if (err != 0) {
        IoFailed(err, ra);
        return false;
    }
    if (f.BufEnd == 0) f.SawEof = true;
    return f.BufEnd != 0;
}

bool DrainText(TextFile& f, const void* ra) {
    int err = f.InOutFunc(f);
    if (err != 0) {
        IoFailed(err, ra);
        return false;
    }
    return true;
}

}  // namespace

// Replaces the whole variable and closes nothing, so a file still open must be closed first.
void Assign(TextFile& f, std::string_view name) {
    f = TextFile{};
    f.Name = name;
    f.OpenFunc = FileOpen;
}

void Reset(TextFile& f) {
    Open(f, TextFile::Input, __builtin_return_address(0));
}

void Rewrite(TextFile& f) {
    Open(f, TextFile::Output, __builtin_return_address(0));
}

void Append(TextFile& f) {
    Open(f, TextFile::InOut, __builtin_return_address(0));
}

// Does not test Blocked, so a file can still be closed after an unread failure.
void Close(TextFile& f) {
    const void* ra = __builtin_return_address(0);
    if (f.FileModeNow == TextFile::Closed) {
        IoFailed(kFileNotOpen, ra);
        return;
    }
    bool drained = f.FileModeNow != TextFile::Output || DrainText(f, ra);
    int err = f.CloseFunc != nullptr ? f.CloseFunc(f) : 0;
    f.FileModeNow = TextFile::Closed;
    f.Handle = kNoHandle;
    // With checking off, a failed drain has already stored its code, and the close error must not
    // overwrite it.
    if (drained && err != 0) IoFailed(err, ra);
}

void ReadLnRaw(TextFile& f, char* dest, std::size_t capacity, std::uint8_t& length) {
    const void* ra = __builtin_return_address(0);
    length = 0;
    if (Blocked()) return;
    if (f.FileModeNow != TextFile::Input) {
        IoFailed(kFileNotOpenForInput, ra);
        return;
    }
    // Up to the line end; a longer line's rest is skipped; CR LF, a lone LF and Ctrl-Z end it.
    for (;;) {
        if (f.BufPos >= f.BufEnd && !FillText(f, ra)) return;
        char c = char(f.Buffer[f.BufPos]);
        // The mark is not consumed: BufPos stays on it, so later line reads and Eof stop at the
        // same place.
        if (c == kEndOfFileMark) {
            f.SawEof = true;
            return;
        }
        ++f.BufPos;
        if (c == '\n') return;
        if (c == '\r') {
            // The LF of a CR LF pair may be the first byte of the next block, so the buffer is
            // refilled before looking. Any other byte is left for the next line.
            if (f.BufPos >= f.BufEnd && !FillText(f, ra)) return;
            if (f.Buffer[f.BufPos] == '\n') ++f.BufPos;
            return;
        }
        // Characters past the capacity are still consumed; with 79, the 80th is read and dropped.
        if (length < capacity) dest[length++] = c;
    }
}

bool ReadCharSlow(TextFile& f, char& ch) {
    const void* ra = __builtin_return_address(0);
    if (Blocked()) return false;
    if (f.FileModeNow != TextFile::Input) {
        IoFailed(kFileNotOpenForInput, ra);
        return false;
    }
    if (f.BufPos >= f.BufEnd && !FillText(f, ra)) return false;
    // Ctrl-Z is returned like any other character here, so a caller that must stop at it asks Eof
    // first.
    ch = char(f.Buffer[f.BufPos++]);
    return true;
}

void WriteText(TextFile& f, std::string_view text) {
    const void* ra = __builtin_return_address(0);
    if (Blocked()) return;
    if (f.FileModeNow != TextFile::Output) {
        IoFailed(kFileNotOpenForOutput, ra);
        return;
    }
    for (char c : text) {
        // Drains only when another character needs room: 130 characters into an empty 128-byte
        // buffer write 128 and leave 2 waiting.
        if (f.BufPos >= f.BufSize && !DrainText(f, ra)) return;
        f.Buffer[f.BufPos++] = std::uint8_t(c);
    }
    if (f.FlushFunc != nullptr) {
        int err = f.FlushFunc(f);
        if (err != 0) IoFailed(err, ra);
    }
}

void WriteLine(TextFile& f, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    WriteText(f, line);
}

bool EofSlow(TextFile& f) {
    if (f.FileModeNow != TextFile::Input) return true;
    if (f.BufPos < f.BufEnd) return f.Buffer[f.BufPos] == kEndOfFileMark;
    // Once the end has been seen the device is not read again.
    if (f.SawEof) return true;
    const void* ra = __builtin_return_address(0);
    // A failed read counts as the end, so a loop on Eof stops even with checking off.
    if (!FillText(f, ra)) return true;
    return f.Buffer[f.BufPos] == kEndOfFileMark;
}

// --- record files ---

void Assign(RecordFile& f, std::string_view name) {
    f = RecordFile{};
    f.Name = name;
}

void Reset(RecordFile& f, std::uint16_t recordSize) {
    const void* ra = __builtin_return_address(0);
    if (Blocked()) return;
    std::uint16_t handle = 0;
    // On failure Handle and RecordSize keep their earlier values.
    if (FailIfError(dos::Open(f.Name.View(), FileMode, handle), ra)) return;
    f.Handle = handle;
    f.RecordSize = recordSize;
}

void Rewrite(RecordFile& f, std::uint16_t recordSize) {
    const void* ra = __builtin_return_address(0);
    if (Blocked()) return;
    std::uint16_t handle = 0;
    if (FailIfError(dos::Create(f.Name.View(), 0, handle), ra)) return;
    f.Handle = handle;
    f.RecordSize = recordSize;
}

void Close(RecordFile& f) {
    const void* ra = __builtin_return_address(0);
    if (f.Handle < 0) {
        IoFailed(kFileNotOpen, ra);
        return;
    }
    std::uint16_t err = dos::Close(std::uint16_t(f.Handle));
    // Cleared before the error is reported, since the report may throw; the file counts as closed
    // either way.
    f.Handle = -1;
    FailIfError(err, ra);
}

void Seek(RecordFile& f, std::uint32_t record) {
    const void* ra = __builtin_return_address(0);
    if (Blocked()) return;
    if (f.Handle < 0) {
        IoFailed(kFileNotOpen, ra);
        return;
    }
    std::uint32_t position = 0;
    // Records count from 0 and DOS seeks in bytes from the start: record 3 of 128 bytes is
    // position 384.
    FailIfError(
        dos::Seek(std::uint16_t(f.Handle), std::int32_t(record * f.RecordSize), 0, position), ra);
}

void ReadRecord(RecordFile& f, void* record, bool partial, std::uint32_t* got) {
    const void* ra = __builtin_return_address(0);
    // Zeroed first, so the caller sees 0 bytes on every early return.
    if (got != nullptr) *got = 0;
    if (Blocked()) return;
    if (f.Handle < 0) {
        IoFailed(kFileNotOpen, ra);
        return;
    }
    std::uint16_t n = 0;
    if (FailIfError(dos::Read(std::uint16_t(f.Handle), record, f.RecordSize, n), ra)) return;
    if (got != nullptr) *got = n;
    if (n < f.RecordSize && !partial) IoFailed(kDiskReadError, ra);
}

void WriteRecord(RecordFile& f, const void* record) {
    const void* ra = __builtin_return_address(0);
    if (Blocked()) return;
    if (f.Handle < 0) {
        IoFailed(kFileNotOpen, ra);
        return;
    }
    std::uint16_t n = 0;
    if (FailIfError(dos::Write(std::uint16_t(f.Handle), record, f.RecordSize, n), ra)) return;
    if (n < f.RecordSize) IoFailed(kDiskWriteError, ra);
}

// These values must match the initial ones at the definitions above. Open files are not touched.
void Reset() {
    ExitProc = nullptr;
    ExitCode = 0;
    ErrorAddr = {};
    ErrorAddrSet = false;
    FileMode = 2;
    IoChecking = true;
    InOutRes = 0;
}

}  // namespace platform::runtime
