/* The floors for the listing view: the door's byte stream written as soon as
 * the caller's first byte arrives, in one of three ways:
 *   lines         one write per line (a line ends with its line feed)
 *   status-lines  a modem-status read before each piece, one write per line
 *   pieces        a modem-status read and a write for each piece (the door's
 *                 way on a line with modem lines, where each piece waits for
 *                 clear-to-send before it is sent)
 * Usage: view MODE TTY PIECES  (PIECES: each piece as a 4-byte little-endian
 * length and its bytes; prints "ready" once loaded) */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "raw_line.h"

static int write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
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
    if (argc != 4) return 2;
    int status_reads = strcmp(argv[1], "lines") != 0;
    int per_piece = strcmp(argv[1], "pieces") == 0;
    if (!per_piece && status_reads && strcmp(argv[1], "status-lines") != 0) return 2;
    FILE* f = fopen(argv[3], "rb");
    if (!f) {
        perror(argv[3]);
        return 1;
    }
    struct stat st;
    fstat(fileno(f), &st);
    size_t size = (size_t)st.st_size;
    unsigned char* all = malloc(size);
    /* A line is at most the whole stream. */
    unsigned char* line = malloc(size);
    if (!all || !line || fread(all, 1, size, f) != size) return 1;
    fclose(f);

    int fd = open_raw_line(argv[2]);
    if (fd < 0) return 1;
    char c;
    if (read(fd, &c, 1) != 1) return 1;
    size_t held = 0;
    for (size_t at = 0; at + 4 <= size;) {
        uint32_t n = (uint32_t)all[at] | (uint32_t)all[at + 1] << 8 | (uint32_t)all[at + 2] << 16 |
                     (uint32_t)all[at + 3] << 24;
        at += 4;
        if (status_reads) {
            int bits;
            ioctl(fd, TIOCMGET, &bits);
        }
        if (per_piece) {
            if (write_all(fd, all + at, n) != 0) return 1;
        } else {
            memcpy(line + held, all + at, n);
            held += n;
            if (n > 0 && all[at + n - 1] == '\n') {
                if (write_all(fd, line, held) != 0) return 1;
                held = 0;
            }
        }
        at += n;
    }
    if (held > 0 && write_all(fd, line, held) != 0) return 1;
    return 0;
}
