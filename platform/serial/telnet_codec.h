// Telnet framing between a caller's terminal and the chip: the server's opening offers, the
// caller's commands and sub-negotiations stripped from input (also when split across reads),
// the answers to the caller's option requests, and FFh doubled towards the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/serial/caller_terminal.h"

namespace platform::wires {

namespace telnet {
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;  // sub-negotiation begins
constexpr std::uint8_t kSe = 240;  // sub-negotiation ends

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec {
  public:
    // Our offers at the start of a connection: we echo, and we send no go-aheads.
    void Start(std::vector<std::uint8_t>& replies);

    // Appends the caller's data in Input to Out and our answers to its negotiation to
    // Replies. CR NUL, CR LF and a lone LF arrive as one CR (Enter). State carries over
    // between calls.
    void Decode(const std::uint8_t* input, std::size_t count, std::vector<std::uint8_t>& out,
                std::vector<std::uint8_t>& replies);

    // Appends Byte for the caller: FFh goes doubled so that it is data, not a command.
    static void Encode(std::uint8_t byte, std::vector<std::uint8_t>& out) {
        out.push_back(byte);
        if (byte == telnet::kIac) out.push_back(byte);
    }

    // Whether an option is in effect on our side (we WILL) or the caller's (it WILL).
    bool OursEnabled(std::uint8_t option) const { return us_[option].Enabled; }
    bool TheirsEnabled(std::uint8_t option) const { return them_[option].Enabled; }

  private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    struct Side {
        bool Enabled = false;
        bool Asked = false;  // we sent WILL/DO and wait for the answer
    };

    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies);
    void Data(std::uint8_t byte, std::vector<std::uint8_t>& out);

    // A sub-negotiation longer than this was never ended: the client is taken back to data
    // rather than having all its further input swallowed.
    static constexpr std::size_t kSubNegotiationLimit = 4096;

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::size_t subLength_ = 0;
    EnterKey enter_;
    Side us_[256];
    Side them_[256];
};

}  // namespace platform::wires
