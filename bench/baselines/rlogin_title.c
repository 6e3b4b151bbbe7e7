/* The floor for a door server's call: started per connection with the
 * connection on standard input and output, as the door is, it reads the
 * rlogin handshake (a zero byte and three zero-ended strings), answers with
 * a zero byte and the door's title, then holds the call until the caller
 * hangs up.
 * Usage: rlogin_title TITLE_FILE */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    static char title[1 << 16];
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    title[0] = '\0';
    size_t n = 1 + fread(title + 1, 1, sizeof title - 1, f);
    fclose(f);
    char b[512];
    int zeros = 0;
    while (zeros < 4) {
        ssize_t got = read(0, b, sizeof b);
        if (got <= 0) return 1;
        for (ssize_t i = 0; i < got; i++)
            zeros += b[i] == '\0';
    }
    if (write_all(title, n) != 0) return 1;
    while (read(0, b, sizeof b) > 0) {
    }
    return 0;
}
