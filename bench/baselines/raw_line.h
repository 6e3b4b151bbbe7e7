/* Opens the line of a baseline as the door sets its own: raw bytes both ways.
 * Prints "ready" once it is set up; returns the descriptor, or -1. */
#ifndef RAW_LINE_H
#define RAW_LINE_H

#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

static int open_raw_line(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    puts("ready");
    fflush(stdout);
    return fd;
}

#endif
