/* The reference the door server is measured against: an inetd-like loop in plain C that does
 * the work a door server must do for each call and nothing more. The parent accepts, takes
 * the lowest free node and forks; the child takes the rlogin handshake, answers it, writes the
 * node's board files into a private directory, and execs the door with the socket as fd 3.
 * The parent reaps each door, removes its directory and frees its node.
 *
 *   bench_inetd_reference TEMPLATES NODES DOOR
 *
 * TEMPLATES holds the board files to copy for each call (PCEDOOR.DA1, EXPRESS.CF1 and
 * CONFER.CFG, as the board-file tool writes them); the private directories go under TMPDIR
 * (or /tmp). It listens on 127.0.0.1, says "port N" on standard output, and serves until
 * SIGTERM.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kMaxNodes = 255, kMaxFileBytes = 65536, kHandshakeFields = 4, kHandshakeMax = 256 };

static const char kBusy[] = "All nodes are busy; please call again later.\r\n";

struct Template {
    const char* Stem; /* the file's name without the node digit, or the whole name */
    int PerNode;
    char* Bytes;
    size_t Size;
};

static struct Template templates[] = {
    {"PCEDOOR.DA", 1, NULL, 0},
    {"EXPRESS.CF", 1, NULL, 0},
    {"CONFER.CFG", 0, NULL, 0},
};
enum { kTemplates = sizeof templates / sizeof templates[0] };

struct Call {
    pid_t Pid;
    char Dir[512];
};

static struct Call calls[kMaxNodes];
static volatile sig_atomic_t stopping;

static void OnTerm(int sig) {
    (void)sig;
    stopping = 1;
}

/* A door's end only breaks the wait; each turn reaps. */
static void OnChild(int sig) {
    (void)sig;
}

static void Die(const char* what) {
    perror(what);
    exit(2);
}

static void LoadTemplate(const char* dir, struct Template* t) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s%s", dir, t->Stem, t->PerNode ? "1" : "");
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die(path);
    t->Bytes = malloc(kMaxFileBytes);
    const ssize_t n = read(fd, t->Bytes, kMaxFileBytes);
    if (n <= 0) Die(path);
    t->Size = (size_t)n;
    close(fd);
}

/* The door's board files are named for one digit; a node above 9 writes those of node 0. */
static int NodeDigit(int node) {
    return node <= 9 ? node : 0;
}

static int WriteBoardFiles(const char* dir, int node) {
    if (mkdir(dir, 0700) != 0) return -1;
    for (int i = 0; i < kTemplates; ++i) {
        char path[512];
        if (templates[i].PerNode) {
            snprintf(path, sizeof path, "%s/%s%d", dir, templates[i].Stem, NodeDigit(node));
        } else {
            snprintf(path, sizeof path, "%s/%s", dir, templates[i].Stem);
        }
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        const ssize_t n = write(fd, templates[i].Bytes, templates[i].Size);
        close(fd);
        if (n != (ssize_t)templates[i].Size) return -1;
    }
    return 0;
}

/* Reads the handshake's four zero-terminated fields (the first one empty). */
static int TakeHandshake(int fd) {
    char bytes[kHandshakeMax];
    size_t have = 0;
    int zeros = 0;
    while (zeros < kHandshakeFields) {
        if (have == sizeof bytes) return -1;
        const ssize_t n = read(fd, bytes + have, 1);
        if (n <= 0) return -1;
        if (bytes[have++] == '\0') ++zeros;
    }
    return send(fd, "", 1, MSG_NOSIGNAL) == 1 ? 0 : -1;
}

static void RemoveDir(const char* path) {
    DIR* d = opendir(path);
    if (d != NULL) {
        const struct dirent* e;
        while ((e = readdir(d)) != NULL) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlinkat(dirfd(d), e->d_name, 0);
        }
        closedir(d);
    }
    rmdir(path);
}

static void Reap(void) {
    pid_t pid;
    while ((pid = waitpid(-1, NULL, WNOHANG)) > 0) {
        for (int i = 0; i < kMaxNodes; ++i) {
            if (calls[i].Pid == pid) {
                RemoveDir(calls[i].Dir);
                calls[i].Pid = 0;
                break;
            }
        }
    }
}

static sigset_t startMask;

static void ServeInChild(int sock, int node, const char* dir, const char* door) {
    sigprocmask(SIG_SETMASK, &startMask, NULL);
    setsid(); /* as the door server's doors: a session, and so a scheduling group, each */
    if (TakeHandshake(sock) != 0 || WriteBoardFiles(dir, node) != 0) _exit(1);
    if (dup2(sock, 3) != 3) _exit(1);
    char digit[8];
    snprintf(digit, sizeof digit, "-N%d", NodeDigit(node));
    setenv("PCEXPRESS", dir, 1);
    setenv("GANTRY_COM1", "fd:3", 1);
    setenv("GANTRY_SCREEN", "headless", 0);
    execl(door, door, digit, (char*)NULL);
    _exit(127);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s TEMPLATES NODES DOOR\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < kTemplates; ++i) LoadTemplate(argv[1], &templates[i]);
    const int nodes = atoi(argv[2]);
    if (nodes < 1 || nodes > kMaxNodes) Die("nodes");
    const char* door = argv[3];
    const char* tmp = getenv("TMPDIR");
    char base[384];
    snprintf(base, sizeof base, "%s/inetd-reference-%d", tmp != NULL && *tmp ? tmp : "/tmp",
             (int)getpid());
    if (mkdir(base, 0700) != 0) Die(base);

    /* The signals wait while blocked; the wait for a caller lets them in, so none is lost
     * between a check of the flags and the wait. */
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGCHLD);
    sigaddset(&taken, SIGTERM);
    sigprocmask(SIG_BLOCK, &taken, &startMask);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnChild;
    sigaction(SIGCHLD, &sa, NULL);
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, NULL);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, (struct sockaddr*)&a, &len) != 0)
        Die("listen");
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);

    unsigned long serial = 0;
    while (!stopping) {
        /* Every turn: a ready listener keeps ppoll from letting a pending signal in. */
        Reap();
        struct pollfd ready = {listener, POLLIN, 0};
        if (ppoll(&ready, 1, NULL, &startMask) != 1) continue;
        const int sock = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (sock < 0) continue;
        int node = -1;
        for (int i = 0; i < nodes && node < 0; ++i) {
            if (calls[i].Pid == 0) node = i;
        }
        if (node < 0) {
            ssize_t ignored = send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
            (void)ignored;
            close(sock);
            continue;
        }
        snprintf(calls[node].Dir, sizeof calls[node].Dir, "%s/node%d-%lu", base, node + 1,
                 ++serial);
        const pid_t pid = fork();
        if (pid == 0) {
            close(listener);
            ServeInChild(sock, node + 1, calls[node].Dir, door);
        }
        close(sock);
        if (pid > 0) calls[node].Pid = pid;
    }
    while (wait(NULL) > 0) {
    }
    Reap();
    for (int i = 0; i < kMaxNodes; ++i) {
        if (calls[i].Dir[0] != '\0') RemoveDir(calls[i].Dir);
    }
    rmdir(base);
    return 0;
}
