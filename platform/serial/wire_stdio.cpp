/*
 * Checks that both descriptors are open before raising carrier on them, and at hang-up detaches
 * them from the caller without giving up their numbers.
 */
#include "platform/serial/wire_stdio.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::wires {

namespace {
bool IsSocket(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}
}  // namespace

void StdioWire::Open() {
    if (opened_) return;
    opened_ = true;
    if (fcntl(in_, F_GETFD) < 0 || fcntl(out_, F_GETFD) < 0) {
        Say("standard input or output is closed: no caller");
        return;
    }
    Connect(Channel{in_, out_, false});
}

void StdioWire::HangUp() {
    Drain();
    // Copied because Release empties the channel. Release must also run before dup2, so that the
    // old flags go back to the caller's descriptors and not to /dev/null.
    const Channel channel = CurrentChannel();
    LineDown();
    Release();
    for (int fd : {channel.ReadFd, channel.WriteFd}) {
        if (IsSocket(fd)) {
            shutdown(fd, SHUT_RDWR);
            continue;
        }
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0) continue;
        dup2(null, fd);
        close(null);
    }
}

}  // namespace platform::wires
