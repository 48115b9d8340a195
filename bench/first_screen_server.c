/* The reference for the door's first screen: the least a server can do to show a caller the
 * same bytes. Listens on 127.0.0.1:PORT, sends FILE's bytes to the first caller, ends its
 * side and waits for the caller to close.
 * Usage: bench_first_screen_server PORT FILE */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    static char bytes[1 << 16];
    int file = open(argv[2], O_RDONLY);
    ssize_t size = file >= 0 ? read(file, bytes, sizeof bytes) : -1;
    if (size < 0) return 1;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in at = {.sin_family = AF_INET,
                             .sin_port = htons((unsigned short)atoi(argv[1]))};
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr*)&at, sizeof at) != 0 || listen(listener, 1) != 0) return 1;
    int caller = accept(listener, NULL, NULL);
    if (caller < 0) return 1;
    for (ssize_t sent = 0; sent < size;) {
        ssize_t n = write(caller, bytes + sent, (size_t)(size - sent));
        if (n <= 0) return 1;
        sent += n;
    }
    shutdown(caller, SHUT_WR);
    char c;
    while (read(caller, &c, 1) > 0) {
    }
    return 0;
}
