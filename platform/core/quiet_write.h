// write() to a pipe whose reader may have left: the SIGPIPE that would end the process is
// held back and taken away again, and the write fails with EPIPE instead (sockets have
// MSG_NOSIGNAL for this).
#pragma once

#include <cstddef>

namespace platform {

long WriteQuietly(int fd, const void* data, std::size_t count);

}  // namespace platform
