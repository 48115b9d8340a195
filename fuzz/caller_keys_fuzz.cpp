// The caller's bytes through the wire's key translation, cut into reads of sizes the input
// itself chooses. The result must not depend on where the reads were cut; it is never longer
// than what came and has no Esc that did not come; bytes with no Esc among them pass as they
// are. (Which key becomes what is the unit tests' table: a lone Esc followed by a dropped key
// and text such as "[5~" rightly leaves what looks like a key, so this target cannot ask
// that none is left.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/serial/caller_keys.h"

namespace {

using platform::wires::CallerKeys;
using Bytes = std::vector<std::uint8_t>;
using fuzzsupport::Check;

constexpr std::uint8_t kEsc = 0x1B;

// Translates Input in reads whose sizes come from Sizes (cycled; empty: whole); what is
// still held at the end goes on as it came, as when nothing follows in time.
Bytes Translate(const Bytes& input, const Bytes& sizes) {
    CallerKeys keys;
    Bytes out;
    std::size_t at = 0, k = 0;
    while (at < input.size()) {
        std::size_t n = sizes.empty() ? input.size() : std::size_t(sizes[k++ % sizes.size()] % 9);
        if (n == 0) n = 1;
        n = std::min(n, input.size() - at);
        keys.Translate(input.data() + at, n, out);
        at += n;
    }
    keys.Release(out);
    Check(!keys.Holding());
    return out;
}

std::size_t Escapes(const Bytes& bytes) {
    std::size_t n = 0;
    for (std::uint8_t b : bytes) n += b == kEsc;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose the read sizes, the rest is what the caller sent.
    const std::size_t split = size == 0 ? 0 : std::min<std::size_t>(data[0] % 8, size - 1);
    const Bytes sizes(data + (size == 0 ? 0 : 1), data + (size == 0 ? 0 : 1) + split);
    const Bytes input(data + (size == 0 ? 0 : 1) + split, data + size);

    const Bytes whole = Translate(input, {});
    Check(Translate(input, sizes) == whole);
    Check(whole.size() <= input.size());
    // A key's door form has the one Esc of its sequence, or none; nothing makes another.
    Check(Escapes(whole) <= Escapes(input));
    if (Escapes(input) == 0) Check(whole == input);
    return 0;
}
