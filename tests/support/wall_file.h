// The wall file as a case lays it out before a run and reads it back after one.
// Header-only, like the temporary directory.
#pragma once

#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

namespace testsupport {

// The wall's name in the door's working directory.
constexpr const char* kWallFileName = "KOV!TEXT.DAT";
// The new wall while the door writes it, before it takes the old one's place.
constexpr const char* kWallRewriteName = "KOV!TEXT.$$$";

inline std::string WallPath(const std::string& dir) {
    return dir + "/" + kWallFileName;
}

inline std::string ReadWall(const std::string& dir) {
    return ReadFile(WallPath(dir));
}

inline void WriteWall(const std::string& dir, const std::string& content) {
    WriteFile(WallPath(dir), content);
}

// A whole wall as callers leave it: thirteen lines "line 1" to "line 13", then Last.
inline std::string NumberedWall(const std::string& last) {
    std::string wall;
    for (int n = 1; n < 14; ++n) wall += "line " + std::to_string(n) + "\r\n";
    return wall + last + "\r\n";
}

// The lines of a wall's text without their CR LF. A last line that has no CR LF is one a
// write left torn; it shows as "<torn:...>", which no whole line equals.
inline std::vector<std::string> WallLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back("<torn:" + text.substr(at) + ">");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace testsupport
