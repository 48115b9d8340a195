// The caller's bytes through the Telnet decoder and then the UTF-8 decoder, cut into reads
// of sizes the input itself chooses. The result must not depend on where the reads were
// cut; decoding only ever removes (an FFh only from a doubled pair), answers stay whole
// three-byte negotiations with at most one per request, and data that went out through
// the encoder comes back as it was, but for a lone LF, which comes back as the Enter key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/serial/telnet_codec.h"
#include "platform/serial/utf8_codec.h"

namespace {

using platform::wires::TelnetCodec;
using platform::wires::Utf8Decoder;
using Bytes = std::vector<std::uint8_t>;
namespace telnet = platform::wires::telnet;

using fuzzsupport::Check;

struct Result {
    Bytes Data, Replies, Text;
};

// Decodes Input in reads whose sizes come from Sizes (cycled; 0 means whole).
Result Decode(const Bytes& input, const Bytes& sizes) {
    TelnetCodec codec;
    Utf8Decoder utf8;
    Result r;
    codec.Start(r.Replies);
    r.Replies.clear();
    std::size_t at = 0, k = 0;
    while (at < input.size()) {
        std::size_t n = sizes.empty() ? input.size() : std::size_t(sizes[k++ % sizes.size()] % 17);
        if (n == 0) n = 1;
        n = std::min(n, input.size() - at);
        const std::size_t before = r.Data.size();
        codec.Decode(input.data() + at, n, r.Data, r.Replies);
        utf8.Decode(r.Data.data() + before, r.Data.size() - before, r.Text);
        at += n;
    }
    return r;
}

std::size_t CountIacPairs(const Bytes& input) {
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 1 < input.size(); ++i) {
        if (input[i] == telnet::kIac && input[i + 1] == telnet::kIac) {
            ++pairs;
            ++i;
        }
    }
    return pairs;
}

std::size_t CountNegotiations(const Bytes& input) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < input.size(); ++i) {
        if (input[i] == telnet::kIac && input[i + 1] >= telnet::kWill &&
            input[i + 1] <= telnet::kDont)
            ++n;
    }
    return n;
}

void CheckReplies(const Bytes& replies, std::size_t requests) {
    Check(replies.size() % 3 == 0);
    Check(replies.size() / 3 <= requests);
    for (std::size_t i = 0; i < replies.size(); i += 3) {
        Check(replies[i] == telnet::kIac);
        Check(replies[i + 1] >= telnet::kWill && replies[i + 1] <= telnet::kDont);
    }
}

// Data without CR, sent through the encoder, comes back unchanged, each LF as CR.
void CheckRoundTrip(const Bytes& data) {
    Bytes plain, wire, entered;
    for (std::uint8_t b : data) {
        if (b != '\r') plain.push_back(b);
    }
    for (std::uint8_t b : plain) TelnetCodec::Encode(b, wire);
    for (std::uint8_t b : plain) entered.push_back(b == '\n' ? '\r' : b);
    Result r = Decode(wire, {});
    Check(r.Data == entered);
    Check(r.Replies.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose the read sizes, the rest is what the caller sent.
    const std::size_t split = size == 0 ? 0 : std::min<std::size_t>(data[0] % 8, size - 1);
    const Bytes sizes(data + (size == 0 ? 0 : 1), data + (size == 0 ? 0 : 1) + split);
    const Bytes input(data + (size == 0 ? 0 : 1) + split, data + size);

    const Result whole = Decode(input, {});
    const Result cut = Decode(input, sizes);
    Check(cut.Data == whole.Data);
    Check(cut.Replies == whole.Replies);
    Check(cut.Text == whole.Text);

    Check(whole.Data.size() <= input.size());
    Check(whole.Text.size() <= whole.Data.size());
    std::size_t ffOut = 0;
    for (std::uint8_t b : whole.Data) ffOut += b == telnet::kIac;
    Check(ffOut <= CountIacPairs(input));
    CheckReplies(whole.Replies, CountNegotiations(input));

    CheckRoundTrip(input);
    return 0;
}
