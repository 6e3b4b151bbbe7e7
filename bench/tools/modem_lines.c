/* Loaded into a program (LD_PRELOAD) to give a pseudo-terminal modem lines:
 * a modem-status read the device refuses is answered with carrier, DSR and
 * clear-to-send up and the DTR and RTS last set. Every request still goes to
 * the kernel first, so a status read costs a system call, as on a serial port.
 * Only the modem-line requests are answered; all others are left as they are. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static int control = TIOCM_DTR | TIOCM_RTS;

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    int saved = errno;
    long r = syscall(SYS_ioctl, fd, request, arg);
    if (r >= 0 || (errno != ENOTTY && errno != EINVAL)) return (int)r;
    switch (request) {
        case TIOCMGET:
            *(int*)arg = control | TIOCM_CAR | TIOCM_DSR | TIOCM_CTS;
            break;
        case TIOCMBIS:
            control |= *(const int*)arg & (TIOCM_DTR | TIOCM_RTS);
            break;
        case TIOCMBIC:
            control &= ~(*(const int*)arg & (TIOCM_DTR | TIOCM_RTS));
            break;
        case TIOCMSET:
            control = *(const int*)arg & (TIOCM_DTR | TIOCM_RTS);
            break;
        default:
            return (int)r;
    }
    errno = saved;
    return 0;
}
