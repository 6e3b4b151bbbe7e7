/* The floor for the echo: a byte read from the line is written straight back.
 * Usage: echo TTY  (prints "ready" once the line is set up) */
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "raw_line.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = open_raw_line(argv[1]);
    if (fd < 0) return 1;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (write(fd, &c, 1) != 1) return 1;
    }
    return 0;
}
