// Arbitrary bytes as a peer's rlogin handshake, fed whole and cut where the input's first
// byte says. Nothing may crash; the two feedings agree; no byte past the handshake is taken;
// an accepted handshake names a caller within the limits.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/common/rlogin_handshake.h"

namespace {

struct Fed {
    tools::RloginState State = tools::RloginState::NeedMore;
    std::size_t Taken = 0;
    tools::RloginLogin Login;
};

Fed Feed(std::string_view bytes, std::size_t cut) {
    tools::RloginHandshake shake;
    Fed fed;
    std::string error;
    for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        std::size_t taken = 0;
        fed.State = tools::FeedRlogin(shake, piece, taken, fed.Login, error);
        fuzzsupport::Check(taken <= piece.size());
        fed.Taken += taken;
        if (fed.State == tools::RloginState::Refused) fuzzsupport::Check(!error.empty());
        if (fed.State != tools::RloginState::NeedMore) break;
    }
    return fed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Fed whole = Feed(bytes, bytes.size());
    const Fed cut = Feed(bytes, std::size_t(data[0]) % (bytes.size() + 1));
    fuzzsupport::Check(whole.State == cut.State && whole.Taken == cut.Taken);
    fuzzsupport::Check(whole.Taken <= tools::kRloginMaxHandshake);
    if (whole.State == tools::RloginState::Done) {
        fuzzsupport::Check(!whole.Login.ServerUser.empty());
        fuzzsupport::Check(whole.Login.ServerUser == cut.Login.ServerUser);
        fuzzsupport::Check(whole.Login.ServerUser.size() <= tools::kRloginMaxUser);
        fuzzsupport::Check(whole.Login.Terminal.size() <= tools::kRloginMaxTerminal);
        fuzzsupport::Check(bytes[whole.Taken - 1] == '\0');
    }
    if (whole.State == tools::RloginState::NeedMore)
        fuzzsupport::Check(whole.Taken == bytes.size());
    return 0;
}
