// A file's bytes read or written whole, for cases that lay files out and check what a run
// left. Header-only, like the temporary directory.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// The whole file, byte for byte; empty when there is none.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace testsupport
