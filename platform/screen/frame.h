// What the screen shows at one moment, as whoever draws it reads it: the video memory of the
// page shown and the cursor.
#pragma once

#include <cstdint>

namespace platform::screen {

struct Frame {
    const std::uint8_t* Cells = nullptr;  // character, attribute; 80 cells a row
    int Rows = 25;
    int CursorColumn = 1, CursorRow = 1;  // absolute, 1-based
    bool CursorHidden = false;
    bool Monochrome = false;  // mode 7: attributes mean intensity, underline, reverse
};

}  // namespace platform::screen
