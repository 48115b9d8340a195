// Keys typed at the local keyboard one at a time, as a person types: the next key goes into
// the BIOS buffer only when the door has taken the one before (the door discards type-ahead
// after every key it delivers).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/keyboard/keyboard.h"

namespace testsupport {

class ScriptedKeys {
  public:
    // Plain characters of Text, one key each (CR as Enter, ESC as Esc, 8 as Backspace).
    void Type(const std::string& text);
    void Key(std::uint8_t scan, std::uint8_t ascii, std::uint8_t shift = 0);
    // Waits this many yields before the next key.
    void Pause(int yields);
    // Installs the yield hook that feeds the keys.
    void Install();
    bool Done() const { return keys_.empty(); }

  private:
    struct Step {
        platform::keyboard::Key key;
        int pauseYields = 0;
    };
    static void OnYield(void* self);
    std::deque<Step> keys_;
    int emptyYields_ = 0;
};

// The scan code a PC keyboard gives for a plain character.
std::uint8_t ScanCodeOf(char c);

}  // namespace testsupport
