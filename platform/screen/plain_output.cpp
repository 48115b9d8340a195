/*
 * Turns screen characters into UTF-8 text, gathers them in a buffer and writes it to the
 * descriptor at each LF, at the size limit and on destruction.
 */
#include "platform/screen/plain_output.h"

#include <errno.h>

#include "platform/core/cp437.h"
#include "platform/core/quiet_write.h"

namespace platform::screen {

void PlainOutput::Char(std::uint8_t ch) {
    switch (ch) {
        case '\r':
        case '\a':
            return;
        case '\n':
            out_ += '\n';
            WriteOut();
            return;
        default:
            out_ += cp437::Utf8(ch);
            break;
    }
    if (out_.size() >= kBufferLimit) WriteOut();
}

void PlainOutput::WriteOut() {
    // A reader that left (`oneliner | head`) ends nothing: the rest is dropped.
    std::size_t done = 0;
    // A write may take only part of the buffer, so the loop goes on from done.
    while (done < out_.size() && !broken_) {
        const long n = WriteQuietly(fd_, out_.data() + done, out_.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Lasting: later calls skip the loop and just empty the buffer.
            broken_ = true;
        }
    }
    out_.clear();
}

}  // namespace platform::screen
