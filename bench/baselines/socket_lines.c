/* The floor of a caller's line on a TCP socket: a byte stream written one
 * write per line (a line ends with its line feed), as a careful C writer
 * would: TCP_NODELAY so that no last line waits for an acknowledgement, and
 * MSG_MORE on every line but the last so that the lines fill whole packets.
 *   socket_lines lines FD STREAM [wait]  the stream, after the caller's first
 *                                        byte when "wait" is given
 *   socket_lines plain FD STREAM [wait]  the same with plain write()s and the
 *                                        socket as it came (Nagle's algorithm on)
 *   socket_lines chunks FD STREAM [wait] the stream in 64 KiB writes with
 *                                        TCP_NODELAY, each pushed out
 *   socket_lines offer FD                the door's telnet offer and one byte
 * Prints "ready" once loaded. */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static int plain;
static int chunks;

static int write_all(int fd, const unsigned char* p, size_t n, int more) {
    while (n > 0) {
        ssize_t w = plain ? write(fd, p, n) : send(fd, p, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int fd = atoi(argv[2]);
    int on = 1;
    plain = strcmp(argv[1], "plain") == 0;
    chunks = strcmp(argv[1], "chunks") == 0;
    if (!plain) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (strcmp(argv[1], "offer") == 0) {
        static const unsigned char offer[] = {255, 251, 1,   255, 251, 3,   255, 251, 0, 255,
                                              253, 0,   255, 253, 24,  255, 253, 31,  12};
        puts("ready");
        fflush(stdout);
        return write_all(fd, offer, sizeof offer, 0) != 0;
    }
    if ((!plain && !chunks && strcmp(argv[1], "lines") != 0) || argc < 4) return 2;
    FILE* f = fopen(argv[3], "rb");
    if (!f) {
        perror(argv[3]);
        return 1;
    }
    struct stat st;
    fstat(fileno(f), &st);
    size_t size = (size_t)st.st_size;
    unsigned char* all = malloc(size + 1);
    if (!all || fread(all, 1, size, f) != size) return 1;
    fclose(f);
    puts("ready");
    fflush(stdout);
    if (argc > 4 && strcmp(argv[4], "wait") == 0) {
        char c;
        if (read(fd, &c, 1) != 1) return 1;
    }
    size_t at = 0;
    while (at < size) {
        const unsigned char* end = memchr(all + at, '\n', size - at);
        size_t n = end ? (size_t)(end - (all + at)) + 1 : size - at;
        if (chunks) n = size - at < 65536 ? size - at : 65536;
        if (write_all(fd, all + at, n, !chunks && at + n < size) != 0) return 1;
        at += n;
    }
    return 0;
}
