/* Runs a program and prints its wall time, peak memory and exit code:
 * "<nanoseconds> <peak RSS KiB> <exit code>". A small C parent, so that the
 * child's peak RSS is its own and not a copy of a large parent's.
 * Usage: measure KEYS_FILE|- PROGRAM ARG...
 * The keys file's bytes reach the program through a pipe on standard input
 * ("-": /dev/null); standard output and error go to /dev/null. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s KEYS|- PROGRAM ARG...\n", argv[0]);
        return 2;
    }
    static char keys[1 << 16];
    size_t n = 0;
    int have_keys = argv[1][0] != '-' || argv[1][1] != '\0';
    if (have_keys) {
        FILE* f = fopen(argv[1], "rb");
        if (!f) {
            perror(argv[1]);
            return 2;
        }
        n = fread(keys, 1, sizeof keys, f);
        fclose(f);
    }
    int pipe_fd[2] = {-1, -1};
    if (have_keys && pipe(pipe_fd) != 0) return 2;
    /* The keys are written ahead, so the program never waits for them. */
    if (have_keys && write(pipe_fd[1], keys, n) != (ssize_t)n) return 2;
    if (have_keys) close(pipe_fd[1]);
    int null_fd = open("/dev/null", O_RDWR);

    long long t0 = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(have_keys ? pipe_fd[0] : null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
    long long t1 = now_ns();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%lld %ld %d\n", t1 - t0, usage.ru_maxrss, code);
    return 0;
}
