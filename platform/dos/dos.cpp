#include "platform/dos/dos.h"

#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/dos/directories.h"
#include "platform/dos/process.h"

namespace platform::dos {

namespace {

memory::FarPtr dta;
std::uint8_t versionMajor = 5, versionMinor = 0;

}  // namespace

void Int21(cpu::Registers& r) {
    auto fail = [&](std::uint16_t code) {
        if (code == kNoError) {
            r.flags &= std::uint16_t(~cpu::kCarryFlag);
        } else {
            r.flags |= cpu::kCarryFlag;
            r.ax = code;
        }
        return code;
    };
    switch (r.ah) {
        case 0x0E:
            r.al = std::uint8_t(SelectDrive(r.dl));
            break;
        case 0x19:
            r.al = std::uint8_t(CurrentDrive());
            break;
        case 0x1A:
            dta = memory::FarPtr{r.dx, r.ds};
            break;
        case 0x25:
            cpu::SetVector(r.al, memory::FarPtr{r.dx, r.ds});
            break;
        case 0x2A: {
            events::SafePoint();
            events::NoteClockRead();
            clock::DateTime t = clock::Now();
            r.cx = std::uint16_t(t.Year);
            r.dh = std::uint8_t(t.Month);
            r.dl = std::uint8_t(t.Day);
            r.al = std::uint8_t(t.DayOfWeek);
            break;
        }
        case 0x2C: {
            events::SafePoint();
            events::NoteClockRead();
            clock::DateTime t = clock::Now();
            r.ch = std::uint8_t(t.Hour);
            r.cl = std::uint8_t(t.Minute);
            r.dh = std::uint8_t(t.Second);
            r.dl = std::uint8_t(t.Hundredths);
            break;
        }
        case 0x2F:
            r.es = dta.Segment;
            r.bx = dta.Offset;
            break;
        case 0x30:
            r.al = versionMajor;
            r.ah = versionMinor;
            r.bx = 0;
            r.cx = 0;
            break;
        case 0x35: {
            memory::FarPtr v = cpu::GetVector(r.al);
            r.es = v.Segment;
            r.bx = v.Offset;
            break;
        }
        case 0x3B:
            fail(ChangeDirectory(ReadAsciiz(r.ds, r.dx)));
            break;
        case 0x3C: {
            std::uint16_t h = 0;
            if (fail(Create(ReadAsciiz(r.ds, r.dx), std::uint8_t(r.cx), h)) == kNoError) r.ax = h;
            break;
        }
        case 0x3D: {
            std::uint16_t h = 0;
            if (fail(Open(ReadAsciiz(r.ds, r.dx), r.al, h)) == kNoError) r.ax = h;
            break;
        }
        case 0x3E:
            fail(Close(r.bx));
            break;
        case 0x3F: {
            std::uint16_t got = 0;
            if (fail(Read(r.bx, memory::At(r.ds, r.dx), r.cx, got)) == kNoError) r.ax = got;
            break;
        }
        case 0x40: {
            std::uint16_t written = 0;
            if (fail(Write(r.bx, memory::At(r.ds, r.dx), r.cx, written)) == kNoError)
                r.ax = written;
            break;
        }
        case 0x41:
            fail(Delete(ReadAsciiz(r.ds, r.dx)));
            break;
        case 0x42: {
            std::uint32_t pos = 0;
            std::int32_t offset = std::int32_t((std::uint32_t(r.cx) << 16) | r.dx);
            if (fail(Seek(r.bx, offset, r.al, pos)) == kNoError) {
                r.dx = std::uint16_t(pos >> 16);
                r.ax = std::uint16_t(pos);
            }
            break;
        }
        case 0x43: {
            std::uint16_t attributes = 0;
            if (r.al == 0 && fail(GetAttributes(ReadAsciiz(r.ds, r.dx), attributes)) == kNoError)
                r.cx = attributes;
            else if (r.al != 0)
                fail(kAccessDenied);
            break;
        }
        case 0x44:
            if (r.al == 0x0A) {
                if (fail(FileOf(r.bx) == nullptr ? kInvalidHandle : kNoError) == kNoError)
                    r.dx = IsRemoteHandle(r.bx) ? 0x8000 : 0;
            } else {
                fail(kInvalidFunction);
            }
            break;
        case 0x45: {
            std::uint16_t h = 0;
            if (fail(Duplicate(r.bx, h)) == kNoError) r.ax = h;
            break;
        }
        case 0x46:
            fail(ForceDuplicate(r.bx, r.cx));
            break;
        case 0x47: {
            std::string dir;
            int drive = r.dl == 0 ? CurrentDrive() : r.dl - 1;
            if (fail(CurrentDirectory(drive, dir) ? kNoError : kInvalidDrive) == kNoError) {
                dir = dir.substr(0, 63);
                std::memcpy(memory::At(r.ds, r.si), dir.c_str(), dir.size() + 1);
            }
            break;
        }
        case 0x48: {
            std::uint16_t segment = 0, largest = 0;
            std::uint16_t err = AllocateBlock(r.bx, segment, largest);
            if (fail(err) == kNoError)
                r.ax = segment;
            else
                r.bx = largest;
            break;
        }
        case 0x49:
            fail(FreeBlock(r.es));
            break;
        case 0x4A: {
            std::uint16_t largest = 0;
            if (fail(ResizeBlock(r.es, r.bx, largest)) != kNoError) r.bx = largest;
            break;
        }
        case 0x4E: {
            FindResult found;
            if (fail(FindFirst(ReadAsciiz(r.ds, r.dx), std::uint8_t(r.cx), found)) == kNoError) {
                // The disk transfer area: attribute at 15h, size at 1Ah, name at 1Eh.
                std::uint8_t* area = memory::At(dta);
                area[0x15] = found.Attributes;
                std::uint32_t size = found.Size;
                std::memcpy(area + 0x1A, &size, 4);
                std::string name = found.Name.substr(0, 12);
                std::memcpy(area + 0x1E, name.c_str(), name.size() + 1);
            }
            break;
        }
        case 0x50:
            SetCurrentPsp(r.bx);
            break;
        case 0x51:
        case 0x62:
            r.bx = CurrentPsp();
            break;
        case 0x5A: {
            std::string dir = ReadAsciiz(r.ds, r.dx);
            std::uint16_t h = 0;
            if (fail(CreateUnique(dir, std::uint8_t(r.cx), h)) == kNoError) {
                std::memcpy(memory::At(r.ds, r.dx), dir.c_str(), dir.size() + 1);
                r.ax = h;
            }
            break;
        }
        default:
            if (!Int21Process(r)) fail(kInvalidFunction);
            break;
    }
}

void SetVersion(std::uint8_t major, std::uint8_t minor) {
    versionMajor = major;
    versionMinor = minor;
}

void Boot(const BootImage& image) {
    SetVersion(5, 0);
    ResetProcesses();
    ResetFileTable();
    ResetDirectories();
    BootProgram(image);
    dta = memory::FarPtr{kPspCommandTail, PspSegment()};
}

}  // namespace platform::dos
