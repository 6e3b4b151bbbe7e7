/* The floor for the listing view: the door's byte stream written one write
 * per piece, each after a modem-status read, as soon as the caller's first
 * byte arrives.
 * Usage: pieces TTY PIECES  (PIECES: each piece as a 4-byte little-endian
 * length and its bytes; prints "ready" once loaded) */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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
    if (argc != 3) return 2;
    FILE* f = fopen(argv[2], "rb");
    if (!f) {
        perror(argv[2]);
        return 1;
    }
    struct stat st;
    fstat(fileno(f), &st);
    unsigned char* all = malloc((size_t)st.st_size);
    if (!all || fread(all, 1, (size_t)st.st_size, f) != (size_t)st.st_size) return 1;
    fclose(f);

    int fd = open_raw_line(argv[1]);
    if (fd < 0) return 1;
    char c;
    if (read(fd, &c, 1) != 1) return 1;
    for (size_t at = 0; at + 4 <= (size_t)st.st_size;) {
        uint32_t n = (uint32_t)all[at] | (uint32_t)all[at + 1] << 8 | (uint32_t)all[at + 2] << 16 |
                     (uint32_t)all[at + 3] << 24;
        at += 4;
        int bits;
        ioctl(fd, TIOCMGET, &bits);
        if (write_all(fd, all + at, n) != 0) return 1;
        at += n;
    }
    return 0;
}
