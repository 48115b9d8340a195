/*
 * Masks SIGPIPE in the calling thread around a single write, which may still be short.
 */
#include "platform/core/quiet_write.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

long WriteQuietly(int fd, const void* data, std::size_t count) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    const long n = long(write(fd, data, count));
    const int error = errno;
    // A caller that already blocked SIGPIPE keeps it pending; otherwise it is consumed here, since
    // restoring the mask would deliver it.
    if (n < 0 && error == EPIPE && !sigismember(&old, SIGPIPE)) {
        timespec none{};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

}  // namespace platform
