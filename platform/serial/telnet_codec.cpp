#include "platform/serial/telnet_codec.h"

namespace platform::wires {

namespace {

using namespace telnet;

// What we do ourselves: echo, no go-aheads, and 8-bit data.
bool WeSupport(std::uint8_t option) {
    return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
// What we let the caller do: send 8-bit data.
bool TheySupport(std::uint8_t option) {
    return option == kBinary;
}

void Put(std::vector<std::uint8_t>& replies, std::uint8_t verb, std::uint8_t option) {
    replies.insert(replies.end(), {kIac, verb, option});
}

}  // namespace

void TelnetCodec::Start(std::vector<std::uint8_t>& replies) {
    for (std::uint8_t option : {kEcho, kSuppressGoAhead}) {
        if (us_[option].Enabled || us_[option].Asked) continue;
        us_[option].Asked = true;
        Put(replies, kWill, option);
    }
}

void TelnetCodec::Data(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (enter_.Take(byte)) out.push_back(byte);
}

// Answers as the option negotiation rules want them: a request that changes nothing gets no
// answer, so two ends never loop; an answer to our own request is not answered again.
void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option,
                            std::vector<std::uint8_t>& replies) {
    const bool forUs = verb == kDo || verb == kDont;
    Side& side = forUs ? us_[option] : them_[option];
    const bool wantsOn = verb == kDo || verb == kWill;
    const bool asked = side.Asked;
    side.Asked = false;
    if (wantsOn) {
        if (side.Enabled) return;
        if (forUs ? WeSupport(option) : TheySupport(option)) {
            side.Enabled = true;
            if (!asked) Put(replies, forUs ? kWill : kDo, option);
        } else {
            Put(replies, forUs ? kWont : kDont, option);
        }
    } else {
        if (!side.Enabled) return;
        side.Enabled = false;
        Put(replies, forUs ? kWont : kDont, option);
    }
}

void TelnetCodec::Decode(const std::uint8_t* input, std::size_t count,
                         std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& replies) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = input[i];
        switch (state_) {
            case State::Data:
                if (byte == kIac) {
                    state_ = State::Command;
                } else {
                    Data(byte, out);
                }
                break;
            case State::Command:
                if (byte == kIac) {
                    Data(byte, out);
                    state_ = State::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    state_ = State::Option;
                } else if (byte == kSb) {
                    state_ = State::Sub;
                    subLength_ = 0;
                } else {
                    state_ = State::Data;  // NOP, GA, AYT, a stray SE...: nothing for the door
                }
                break;
            case State::Option:
                Negotiate(verb_, byte, replies);
                state_ = State::Data;
                break;
            case State::Sub:
                if (byte == kIac) {
                    state_ = State::SubCommand;
                } else if (++subLength_ > kSubNegotiationLimit) {
                    state_ = State::Data;
                }
                break;
            case State::SubCommand:
                // IAC IAC inside is a data FFh of the sub-negotiation; anything but SE keeps
                // us inside, so a sloppy client cannot leak its parameters into the input.
                state_ = byte == kSe ? State::Data : State::Sub;
                break;
        }
    }
}

}  // namespace platform::wires
