// A new empty directory under /tmp for as long as the object lives, removed with all it
// holds when it goes. Header-only, so that the fuzz targets can use it without the test
// support library.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/gantry-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;  // a destructor may not throw; a leftover harms no later case
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, without a trailing separator.
    const std::string& Path() const { return path_; }
    // A name inside it.
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

}  // namespace testsupport
