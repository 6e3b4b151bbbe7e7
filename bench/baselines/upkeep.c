/* The floors of the SysOp's upkeep commands on a BBS.DAT, as a careful C
 * programmer would write them, with the door's output bytes and durability:
 *   upkeep list BBS.DAT      the rows of kypran --list on standard output, in
 *                            64 KiB writes (bytes that are not printable
 *                            ASCII escaped as the door escapes them)
 *   upkeep delete N BBS.DAT  record N removed under an exclusive record lock,
 *                            the later records moved down in 64 KiB blocks,
 *                            the file cut and flushed to the disk; the line
 *                            kypran --delete prints
 * (the --bulletins floor is durable_bulletins with RECORD "-"). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bulletin_text.h"

#define BLOCK 65536
#define READ_BLOCK (BLOCK / RECORD * RECORD)
#define MAX_ROW 512

/* Offsets and lengths of the six fields in a record. shown holds the column widths and differs
   only for the fourth field, whose 3 bytes get 4 columns to fit the heading AREA. */
static const size_t at[6] = {0, 25, 36, 38, 41, 49};
static const size_t width[6] = {25, 11, 2, 3, 8, 10};
static const size_t shown[6] = {25, 11, 2, 4, 8, 10};

/* list_records adds a row before it checks for a full block, so the buffer has room for one row
   beyond BLOCK. */
static char out[BLOCK + MAX_ROW];
static size_t out_n;

static void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) fail("write");
        p += w;
        n -= (size_t)w;
    }
}

/* The backslash counts as not plain because it starts an escape; a real one is shown as \x5C. */
static int plain(unsigned char b) {
    return b >= 32 && b < 127 && b != '\\';
}

/* One field in exactly its column's width, as the door shows it. Most
 * fields are printable ASCII: copied and checked in one pass, their trailing
 * spaces being the column's padding already. */
static char* field(char* w, const char* f, size_t len, size_t cols) {
    if (len <= cols) {
        unsigned bad = 0;
        for (size_t i = 0; i < len; i++) {
            unsigned char b = (unsigned char)f[i];
            w[i] = (char)b;
            bad |= (unsigned)(b < 32) | (unsigned)(b >= 127) | (unsigned)(b == '\\');
        }
        if (!bad) {
            memset(w + len, ' ', cols - len);
            return w + cols;
        }
    }
    while (len > 0 && f[len - 1] == ' ')
        len--;
    size_t wanted = 0;
    for (size_t i = 0; i < len; i++)
        wanted += plain((unsigned char)f[i]) ? 1 : 4;
    if (wanted == len && wanted <= cols) {
        memcpy(w, f, len);
        memset(w + len, ' ', cols - len);
        return w + cols;
    }
    size_t room = wanted <= cols ? cols : cols - 1, used = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char b = (unsigned char)f[i];
        size_t n = plain(b) ? 1 : 4;
        if (used + n > room) break;
        if (n == 1) {
            w[used] = (char)b;
        } else {
            sprintf(w + used, "\\x%02X", b);
        }
        used += n;
    }
    if (wanted > cols) w[used++] = '\\';
    memset(w + used, ' ', cols - used);
    return w + cols;
}

/* The number is set to the right in five columns; a longer one is not cut and pushes the rest
   along. */
static size_t row(char* start, const char* number, const char* const* fields, const size_t* lens) {
    char* w = start;
    size_t len = strlen(number);
    for (size_t i = len; i < 5; i++)
        *w++ = ' ';
    memcpy(w, number, len);
    w += len;
    for (int i = 0; i < 6; i++) {
        *w++ = ' ';
        *w++ = ' ';
        w = field(w, fields[i], lens[i], shown[i]);
    }
    /* The number is never blank, so this stops there at the latest. */
    while (w[-1] == ' ')
        w--;
    *w++ = '\n';
    return (size_t)(w - start);
}

/* Digits are made from the last to the first, filling number from its end, and d is left on the
   first one. */
static size_t record_row(char* start, unsigned long n, const char* r) {
    char number[24];
    char* d = number + sizeof number - 1;
    *d = '\0';
    do {
        *--d = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    const char* fields[6];
    for (int i = 0; i < 6; i++)
        fields[i] = r + at[i];
    return row(start, d, fields, width);
}

static int open_locked(const char* path, int flags, short type) {
    int fd = open(path, flags);
    /* A start and length of zero cover the whole file, however far it grows. The call waits until
       the lock is free. */
    struct flock l = {.l_type = type, .l_whence = SEEK_SET};
    if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &l) != 0) fail(path);
    return fd;
}

static off_t length_of(int fd, const char* path) {
    struct stat st;
    if (fstat(fd, &st) != 0) fail(path);
    return st.st_size;
}

static int list_records(const char* path) {
    int db = open_locked(path, O_RDONLY, F_RDLCK);
    unsigned long records = (unsigned long)(length_of(db, path) / RECORD);
    /* The lock covers only the measuring, so a long listing does not hold up a delete. Records
       added later are not listed, since the count is fixed. */
    struct flock l = {.l_type = F_UNLCK, .l_whence = SEEK_SET};
    fcntl(db, F_OFD_SETLK, &l);
    static const char* const heads[6] = {"BOARD NAME", "CITY", "ST", "AREA", "NUMBER", "POSTED"};
    static const size_t head_len[6] = {10, 4, 2, 4, 6, 6};
    out_n = row(out, "#", heads, head_len);
    static char r[READ_BLOCK];
    unsigned long n = 0;
    while (n < records) {
        ssize_t got = pread(db, r, sizeof r, (off_t)n * RECORD);
        if (got < RECORD) fail(path);
        for (ssize_t i = 0; i + RECORD <= got && n < records; i += RECORD) {
            out_n += record_row(out + out_n, ++n, r + i);
            /* Whole blocks are written, and what ran over moves to the front for the next one. */
            if (out_n >= BLOCK) {
                write_all(1, out, BLOCK);
                memmove(out, out + BLOCK, out_n - BLOCK);
                out_n -= BLOCK;
            }
        }
    }
    close(db);
    out_n += (size_t)sprintf(out + out_n, "%lu %s in %s\n", records,
                             records == 1 ? "record" : "records", path);
    write_all(1, out, out_n);
    return 0;
}

static int delete_record(unsigned long n, const char* path) {
    int db = open_locked(path, O_RDWR, F_WRLCK);
    off_t length = length_of(db, path);
    unsigned long records = (unsigned long)(length / RECORD);
    /* strtoul gives 0 for text that is no number, which is refused here, as is a file that does
       not end on a whole record. */
    if (n < 1 || n > records || length % RECORD != 0) fail("record number");
    char gone[RECORD];
    /* Read before the move overwrites it, for the line printed at the end. */
    if (pread(db, gone, RECORD, (off_t)(n - 1) * RECORD) != RECORD) fail(path);
    static char b[READ_BLOCK];
    /* Going forward is needed, as each block lands 59 bytes lower, on bytes already read. Deleting
       record 2 of 4 copies bytes 118 to 235 down to 59, and the file is cut to 177. */
    for (off_t from = (off_t)n * RECORD; from < length; from += READ_BLOCK) {
        ssize_t got = pread(db, b, READ_BLOCK, from);
        if (got <= 0 || pwrite(db, b, (size_t)got, from - RECORD) != got) fail(path);
    }
    if (ftruncate(db, length - RECORD) != 0 || fsync(db) != 0) fail(path);
    close(db);
    int len = sprintf(out, "deleted record %lu of %lu: ", n, records);
    len += (int)record_row(out + len, n, gone);
    write_all(1, out, (size_t)len);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "list") == 0) return list_records(argv[2]);
    if (argc == 4 && strcmp(argv[1], "delete") == 0)
        return delete_record(strtoul(argv[2], 0, 10), argv[3]);
    fprintf(stderr, "usage: %s list BBS.DAT | delete N BBS.DAT\n", argv[0]);
    return 2;
}
