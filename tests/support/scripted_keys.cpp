#include "tests/support/scripted_keys.h"

#include <cctype>
#include <cstring>

#include "platform/core/events.h"
#include "platform/core/memory.h"

namespace testsupport {

std::uint8_t ScanCodeOf(char c) {
    static const char* const kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`",
                                        "zxcvbnm,./"};
    static const std::uint8_t kStart[] = {0x02, 0x10, 0x1E, 0x2C};
    char lower = char(std::tolower(static_cast<unsigned char>(c)));
    if (c == '\r') return 0x1C;
    if (c == 0x1B) return 0x01;
    if (c == 0x08) return 0x0E;
    if (c == ' ') return 0x39;
    for (int r = 0; r < 4; ++r) {
        const char* at = std::strchr(kRows[r], lower);
        if (at != nullptr && lower != '\0') return std::uint8_t(kStart[r] + (at - kRows[r]));
    }
    return 0;
}

void ScriptedKeys::Type(const std::string& text) {
    for (char c : text) {
        keys_.push_back(Step{{ScanCodeOf(c), std::uint8_t(c), 0}, 0});
    }
}

void ScriptedKeys::Key(std::uint8_t scan, std::uint8_t ascii, std::uint8_t shift) {
    keys_.push_back(Step{{scan, ascii, shift}, 0});
}

void ScriptedKeys::Pause(int yields) {
    keys_.push_back(Step{{}, yields});
}

void ScriptedKeys::Install() {
    platform::events::SetYieldHook(OnYield, this);
}

void ScriptedKeys::OnYield(void* self) {
    auto* s = static_cast<ScriptedKeys*>(self);
    using namespace platform;
    bool bufferEmpty = memory::ReadWord(bda::kSegment, bda::kKeyboardHead) ==
                       memory::ReadWord(bda::kSegment, bda::kKeyboardTail);
    // A key is typed only once the buffer was empty at three yields in a row: the turn that
    // took the key before gives the time slice away twice, so the door is then waiting
    // again, past its type-ahead flush.
    s->emptyYields_ = bufferEmpty ? s->emptyYields_ + 1 : 0;
    if (s->keys_.empty() || s->emptyYields_ < 3) return;
    Step& step = s->keys_.front();
    if (step.pauseYields > 0) {
        if (--step.pauseYields == 0) s->keys_.pop_front();
        return;
    }
    keyboard::PushKey(step.key);
    s->keys_.pop_front();
    s->emptyYields_ = 0;
}

}  // namespace testsupport
