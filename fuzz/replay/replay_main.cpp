// A fuzz target as a plain program: every file named, and every file under the folders
// named (recursively, in name order), is one input. The tests run each target over its seeds and over every input
// that once crashed it; a finding aborts, as under the fuzzer. A folder that does not exist
// holds nothing; a run that found no input at all fails, so that a moved corpus shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsUnder(const fs::path& folder) {
    std::vector<fs::path> inputs;
    std::error_code error;
    if (fs::is_regular_file(folder, error)) return {folder};
    if (!fs::is_directory(folder, error)) return inputs;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // A folder's README says what its inputs are; it is not one of them.
        if (entry.is_regular_file() && entry.path().filename() != "README.md") {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& input : InputsUnder(argv[i])) {
            std::ifstream in(input, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            std::printf("%s\n", input.c_str());
            std::fflush(stdout);  // a crash names its input
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
