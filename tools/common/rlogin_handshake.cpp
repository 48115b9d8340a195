#include "tools/common/rlogin_handshake.h"

#include <limits>

#include "tools/common/number_parser.h"

namespace tools {

namespace {

constexpr int kFieldCount = 3;

std::size_t FieldLimit(int field) {
    return field == 2 ? kRloginMaxTerminal : kRloginMaxUser;
}

const char* FieldName(int field) {
    return field == 0 ? "client user name" : field == 1 ? "server user name" : "terminal type";
}

// The fields as received, split at their zero bytes.
RloginState Finish(const RloginHandshake& shake, RloginLogin& login, std::string& error) {
    std::string_view rest(shake.Received);
    rest.remove_prefix(1);
    std::string_view fields[kFieldCount];
    for (std::string_view& field : fields) {
        const std::size_t end = rest.find('\0');
        field = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    if (fields[1].empty()) {
        error = "no server user name: the caller has no name";
        return RloginState::Refused;
    }
    login = {};
    login.ClientUser = fields[0];
    login.ServerUser = fields[1];
    const std::size_t slash = fields[2].find('/');
    login.Terminal = fields[2].substr(0, slash);
    if (slash != std::string_view::npos) {
        long long speed = 0;
        // A speed is the board's courtesy; the door does not need it.
        if (ParseNumber(fields[2].substr(slash + 1), NumberBase::Decimal, 0,
                        std::numeric_limits<long>::max(), speed) == NumberResult::Ok) {
            login.Speed = long(speed);
        }
    }
    return RloginState::Done;
}

}  // namespace

RloginState FeedRlogin(RloginHandshake& shake, std::string_view bytes, std::size_t& taken,
                       RloginLogin& login, std::string& error) {
    taken = 0;
    for (const char c : bytes) {
        ++taken;
        shake.Received += c;
        if (shake.Fields < 0) {
            if (c != '\0') {
                error = "it does not begin with a zero byte";
                return RloginState::Refused;
            }
            shake.Fields = 0;
            continue;
        }
        if (c == '\0') {
            if (++shake.Fields == kFieldCount) return Finish(shake, login, error);
            continue;
        }
        // C0 controls and DEL are in no name and are refused. Bytes from 80h up are letters
        // to the door (CP437 has its accented letters at 80h-9Fh, UTF-8 its continuation
        // bytes), so a C1 control or a right-to-left override is taken as part of the name
        // and escaped wherever a tool shows it.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            error = std::string("the ") + FieldName(shake.Fields) + " holds a control character";
            return RloginState::Refused;
        }
        const std::size_t start = shake.Received.rfind('\0', shake.Received.size() - 2) + 1;
        if (shake.Received.size() - start > FieldLimit(shake.Fields)) {
            error = std::string("the ") + FieldName(shake.Fields) + " is longer than " +
                    std::to_string(FieldLimit(shake.Fields)) + " bytes";
            return RloginState::Refused;
        }
    }
    return RloginState::NeedMore;
}

}  // namespace tools
