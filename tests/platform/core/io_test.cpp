// The I/O port bus: which device answers a port as claims come and go.
#include "platform/core/io.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/machine_fixture.h"

namespace {

namespace io = platform::io;

// A device that answers every read with the byte it was given as its context.
std::uint8_t AnswerContext(void* context, std::uint16_t) {
    return std::uint8_t(reinterpret_cast<std::uintptr_t>(context));
}

io::Device Answering(std::uint16_t first, std::uint16_t last, std::uint8_t answer) {
    return io::Device{.First = first,
                      .Last = last,
                      .In = AnswerContext,
                      .Out = nullptr,
                      .Context = reinterpret_cast<void*>(std::uintptr_t(answer))};
}

using IoBusTest = testsupport::MachineTest;

// A release gives its ports back to the claims below it, in their order; ports nobody else
// claims read FFh again.
TEST_F(IoBusTest, AReleaseGivesItsPortsToTheEarlierClaimsBelowIt) {
    int low = io::Claim(Answering(0x7100, 0x710F, 0xA1));
    int middle = io::Claim(Answering(0x7108, 0x7117, 0xB2));
    int top = io::Claim(Answering(0x710C, 0x710D, 0xC3));
    struct Probe {
        std::uint16_t port;
        std::uint8_t expected;
    };
    auto expect = [](std::initializer_list<Probe> probes) {
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.port);
            EXPECT_EQ(io::PortIn(p.port), p.expected);
        }
    };
    io::PortOut(0x70FF, 0x12);  // nobody's: ignored
    expect({{0x70FF, 0xFF}, {0x7100, 0xA1}, {0x7108, 0xB2}, {0x710C, 0xC3}, {0x7117, 0xB2}});
    io::Release(middle);
    expect({{0x7108, 0xA1}, {0x710C, 0xC3}, {0x710E, 0xA1}, {0x7110, 0xFF}, {0x7117, 0xFF}});
    io::Release(middle);  // twice changes nothing
    expect({{0x710C, 0xC3}});
    io::Release(top);
    expect({{0x710C, 0xA1}});
    io::Release(low);
    expect({{0x7100, 0xFF}, {0x710C, 0xFF}});
    io::Claim(Answering(0x7100, 0x7100, 0xD4));
    io::ReleaseAll();
    expect({{0x7100, 0xFF}});
}

// What a device was written, byte by byte and as strings.
struct Recorder {
    std::string Bytes;
    int Strings = 0;
    static void Out(void* context, std::uint16_t, std::uint8_t value) {
        static_cast<Recorder*>(context)->Bytes.push_back(char(value));
    }
    static void OutBytes(void* context, std::uint16_t, const std::uint8_t* data, std::size_t n) {
        auto* r = static_cast<Recorder*>(context);
        ++r->Strings;
        r->Bytes.append(reinterpret_cast<const char*>(data), n);
    }
};

// A string write (REP OUTSB) reaches a device that takes strings as one, and any other
// device as its bytes in order; nobody's port ignores it.
TEST_F(IoBusTest, AStringWriteReachesTheDeviceInOrderWholeOrByteByByte) {
    Recorder whole, single;
    io::Claim(io::Device{.First = 0x7200,
                         .Last = 0x7200,
                         .Out = Recorder::Out,
                         .Context = &whole,
                         .OutBytes = Recorder::OutBytes});
    io::Claim(
        io::Device{.First = 0x7201, .Last = 0x7201, .Out = Recorder::Out, .Context = &single});
    const std::uint8_t text[] = {'o', 'u', 't', 's', 'b'};
    io::PortOutBytes(0x7200, text, sizeof text);
    io::PortOutBytes(0x7201, text, sizeof text);
    io::PortOutBytes(0x7202, text, sizeof text);
    io::PortOutBytes(0x7200, text, 0);
    EXPECT_EQ(whole.Bytes, "outsb");
    EXPECT_EQ(whole.Strings, 1);
    EXPECT_EQ(single.Bytes, "outsb");
}

}  // namespace
