/* The floor for the echo: a byte read from the line is written straight back.
 * Usage: echo TTY  (prints "ready" once the line is set up) */
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    puts("ready");
    fflush(stdout);
    char c;
    while (read(fd, &c, 1) == 1) {
        if (write(fd, &c, 1) != 1) return 1;
    }
    return 0;
}
