/*
 * Gives the runtime a text-file device whose opens carry a DOS sharing mode. AssignShared sets the
 * global open mode and hooks DeviceOpen into the file; DeviceOpen opens or creates the file and
 * installs the functions for reading, writing and closing. The sharing bits are taken from the
 * global mode at the moment of opening, so a SetShareMode call in between changes how the file
 * opens.
 */
#include "console/share_text_device.h"

#include "platform/dos/dos.h"

namespace console {

namespace rt = platform::runtime;
namespace dos = platform::dos;

namespace {

constexpr std::uint8_t kReadWrite = 2;
constexpr std::uint8_t kDiskWriteError = 101;

// The open mode the device stored for the file, in its user data.
std::uint8_t& DosMode(rt::TextFile& f) {
    return f.UserData[0];
}

int CreateThenOpen(rt::TextFile& f, std::uint16_t& handle) {
    // Create empties the file; the reopen puts the sharing mode on the handle kept.
    std::uint16_t created = 0;
    std::uint16_t err = dos::Create(f.Name.View(), 0, created);
    if (err != dos::kNoError) return err;
    dos::Close(created);
    return dos::Open(f.Name.View(), DosMode(f), handle);
}

}  // namespace

void SetShareMode(bool OthersMayRead, bool OthersMayWrite) {
    std::uint8_t sharing = OthersMayRead && OthersMayWrite ? 0x40
                           : OthersMayRead                 ? 0x20
                           : OthersMayWrite                ? 0x30
                                                           : 0x10;
    rt::FileMode = std::uint8_t(kReadWrite + sharing);
}

void AssignShared(rt::TextFile& F, const ShortStr<79>& Name, bool OthersMayRead,
                  bool OthersMayWrite) {
    SetShareMode(OthersMayRead, OthersMayWrite);
    // Wipes the whole record, so F must not be an open file here.
    F = rt::TextFile{};
    F.Handle = rt::kNoHandle;
    F.FileModeNow = rt::TextFile::Closed;
    F.BufSize = rt::kTextBufferSize;
    F.OpenFunc = DeviceOpen;
    F.Name = Name;
}

int DeviceOpen(rt::TextFile& F) {
    std::uint8_t access = F.FileModeNow == rt::TextFile::Input    ? 0
                          : F.FileModeNow == rt::TextFile::Output ? 1
                                                                  : 2;
    // Keeps the sharing bits and replaces the three access bits: a global mode of 22h becomes 20h
    // for input and 21h for output.
    DosMode(F) = std::uint8_t((rt::FileMode & ~0x07) + access);
    std::uint16_t handle = rt::kNoHandle;
    int err = 0;
    if (F.FileModeNow == rt::TextFile::Input) {
        err = dos::Open(F.Name.View(), DosMode(F), handle);
        F.InOutFunc = DeviceRead;
        F.FlushFunc = nullptr;
    } else if (F.FileModeNow == rt::TextFile::Output) {
        err = CreateThenOpen(F, handle);
        F.InOutFunc = DeviceWrite;
        // Flushing is the same as writing, so a partly filled buffer can be sent out early; input
        // has nothing to flush.
        F.FlushFunc = DeviceWrite;
    } else {
        err = dos::Open(F.Name.View(), DosMode(F), handle);
        if (err != 0) err = CreateThenOpen(F, handle);
        std::uint32_t position = 0;
        // Method 2 counts from the end of the file, so offset 0 puts new text after the old.
        if (err == 0) err = dos::Seek(handle, 0, 2, position);
        F.BufPos = F.BufEnd = 0;
        F.InOutFunc = DeviceWrite;
        F.FlushFunc = DeviceWrite;
        // Once positioned at the end, appending is ordinary output.
        F.FileModeNow = rt::TextFile::Output;
    }
    F.CloseFunc = DeviceClose;
    if (err != 0) {
        F.FileModeNow = rt::TextFile::Closed;
        return err & 0xFF;
    }
    F.Handle = handle;
    return 0;
}

int DeviceRead(rt::TextFile& F) {
    std::uint16_t got = 0;
    std::uint16_t err = dos::Read(F.Handle, F.Buffer, F.BufSize, got);
    // At the end of the file got is 0, which leaves the buffer empty.
    F.BufEnd = err == 0 ? got : 0;
    F.BufPos = 0;
    return err;
}

int DeviceWrite(rt::TextFile& F) {
    std::uint16_t want = F.BufPos, written = 0;
    // An empty buffer must not reach DOS, where a write of zero bytes cuts the file off at the
    // current position.
    if (want == 0) return 0;
    std::uint16_t err = dos::Write(F.Handle, F.Buffer, want, written);
    F.BufPos = err == 0 ? std::uint16_t(want - written) : 0;
    // A write that stored fewer bytes than given means the disk is full.
    if (err == 0 && written < want) return kDiskWriteError;
    return err;
}

int DeviceClose(rt::TextFile& F) {
    std::uint16_t err = dos::Close(F.Handle);
    if (err == 0) F.FileModeNow = rt::TextFile::Closed;
    return err;
}

}  // namespace console
