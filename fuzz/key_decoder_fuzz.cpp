// Arbitrary bytes from the local terminal through the key decoder, as the keyboard takes
// them: a key at a time from the front, a sequence that waits for more given up at the end.
// Every step must make progress within the bytes it has; a sequence may wait for more only
// while it is shorter than the longest the decoder knows; and what a step decided does not
// change when more bytes follow (keys do not depend on how the terminal's reads were cut).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/keyboard/key_decoder.h"

namespace {

namespace kb = platform::keyboard;
using fuzzsupport::Check;

struct Step {
    kb::Decoded Result;
    kb::Key Key;
    std::size_t Consumed;
};

Step Decode(std::string_view bytes) {
    Step s{kb::Decoded::NoKey, {}, 0};
    s.Result = kb::DecodeNext(bytes, s.Key, s.Consumed);
    return s;
}

bool Same(const Step& a, const Step& b) {
    return a.Result == b.Result && a.Consumed == b.Consumed && a.Key.Scan == b.Key.Scan &&
           a.Key.Ascii == b.Key.Ascii && a.Key.Shift == b.Key.Shift;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const Step whole = Decode(rest);
        if (whole.Result == kb::Decoded::Incomplete) {
            Check(rest.size() < kb::kMaxSequence);
            // The end of the input: the keyboard takes the first byte as a key of its own.
            rest.remove_prefix(1);
            continue;
        }
        Check(whole.Consumed >= 1 && whole.Consumed <= rest.size());
        // Every shorter read that already decided decided the same.
        for (std::size_t n = whole.Consumed; n < rest.size() && n <= kb::kMaxSequence; ++n) {
            const Step part = Decode(rest.substr(0, n));
            if (part.Result != kb::Decoded::Incomplete) Check(Same(part, whole));
        }
        rest.remove_prefix(whole.Consumed);
    }
    return 0;
}
