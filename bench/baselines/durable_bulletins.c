/* The durable floor for adding a listing: the record appended to BBS.DAT and
 * flushed to the disk, then each bulletin streamed from BBS.DAT into a new
 * file in 64 KiB blocks, flushed to the disk and renamed over the old one
 * (and the folder flushed after the rename with --sync-folder): the door's
 * durable steps with nothing else.
 * Usage: durable_bulletins BBS.DAT RECORD PLAIN ANSI VERSION [--sync-folder]
 * (RECORD: a file holding the 59 bytes of the listing to append, or "-" for
 * the bulletins alone, as kypran --bulletins writes them) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bulletin_text.h"

/* A block holds 65536 / 59 = 1110 whole records, which makes READ_BLOCK 65490 bytes. */
#define BLOCK 65536
/* Whole records in a block of at most 64 KiB. */
#define READ_BLOCK (BLOCK / RECORD * RECORD)

/* The first n bytes of b are waiting to be written to fd; path serves only the error messages. */
typedef struct {
    int fd;
    size_t n;
    const char* path;
    char b[BLOCK];
} Out;

/* write may take fewer bytes than it was given, so the loop goes on from where it stopped. */
static void drain(Out* o) {
    size_t at = 0;
    while (at < o->n) {
        ssize_t w = write(o->fd, o->b + at, o->n - at);
        if (w < 0) fail(o->path);
        at += (size_t)w;
    }
    o->n = 0;
}

static void put(Out* o, const char* p, size_t n) {
    /* A piece is copied whole and not split, so n must not exceed BLOCK. */
    if (o->n + n > BLOCK) drain(o);
    memcpy(o->b + o->n, p, n);
    o->n += n;
}

static void puts0(Out* o, const char* text) {
    put(o, text, strlen(text));
}

static void line(Out* o, const char* a, const char* b) {
    puts0(o, a);
    puts0(o, b);
    put(o, "\r\n", 2);
}

/* The new name from a rename lives in the folder, so the folder needs its own flush. The slash is
   kept and a dot added: "/a/b.txt" gives "/a/." and "b.txt" gives ".". */
static void sync_folder_of(const char* path) {
    char folder[4096];
    const char* slash = strrchr(path, '/');
    size_t n = slash ? (size_t)(slash - path) + 1 : 0;
    if (n >= sizeof folder) fail(path);
    memcpy(folder, path, n);
    strcpy(folder + n, ".");
    int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0) fail(folder);
    close(fd);
}

static void record_lines(Out* o, int db, int ansi) {
    static unsigned char r[READ_BLOCK];
    for (;;) {
        size_t got = 0;
        /* A read may come back short. Filling r up to its end or the end of the file keeps records
           from being split between two blocks. */
        while (got < sizeof r) {
            ssize_t k = read(db, r + got, sizeof r - got);
            if (k < 0) fail("read");
            if (k == 0) break;
            got += (size_t)k;
        }
        for (size_t at = 0; at + RECORD <= got; at += RECORD) {
            const char* c = (const char*)r + at;
            /* An ANSI row takes 6 * 8 bytes of colour, 79 of text and 2 of line end, 129 in all.
               The 160 covers that, so COPY needs no check of its own; wider columns must stay
               under it. */
            if (o->n + 160 > BLOCK) drain(o);
            char* w = o->b + o->n;
#define COPY(text, len)       \
    do {                      \
        memcpy(w, text, len); \
        w += len;             \
    } while (0)
            if (ansi) COPY("\x1b[32;40m", 8);
            COPY(c, 25);
            COPY("   ", 3);
            if (ansi) COPY("\x1b[31;40m", 8);
            COPY(c + 25, 11);
            COPY("    ", 4);
            if (ansi) COPY("\x1b[34;40m", 8);
            COPY(c + 36, 2);
            COPY("     ", 5);
            if (ansi) COPY("\x1b[36;40m", 8);
            COPY(c + 38, 3);
            COPY("   ", 3);
            if (ansi) COPY("\x1b[35;40m", 8);
            COPY(c + 41, 8);
            COPY("     ", 5);
            if (ansi) COPY("\x1b[33;40m", 8);
            COPY(c + 49, 10);
            COPY("\r\n", 2);
#undef COPY
            /* COPY writes past put, so the count is brought up to date here, before the next
               drain. */
            o->n = (size_t)(w - o->b);
        }
        /* A block that is not full means the end of the file. When the file ends exactly on a
           block, the next pass reads nothing and returns here. */
        if (got < sizeof r) return;
    }
}

static void write_bulletin(const char* db_path, const char* path, int ansi, const char* version,
                           int sync_folder) {
    /* The buffer is shared by both calls, so fd, path and n are set afresh below. */
    static Out out;
    char temp[4096];
    const char* blank = ansi ? "\x1b[37;40m" : "";
    const char* rule_color = ansi ? "\x1b[37;40m" : "";
    /* snprintf returns the length it wanted, so a path too long for temp fails here and no
       shortened name is used. */
    if (snprintf(temp, sizeof temp, "%s.new", path) >= (int)sizeof temp) fail(path);

    int db = open(db_path, O_RDONLY);
    if (db < 0) fail(db_path);
    /* A temporary file left by an interrupted run would make O_EXCL fail, so it goes first. Having
       none to remove is no error. */
    unlink(temp);
    out.fd = open(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    out.path = temp;
    out.n = 0;
    if (out.fd < 0) fail(temp);
    line(&out, blank, "");
    line(&out, blank, "");
    puts0(&out, ansi ? "\x1b[2J\x1b[32;40m" : "");
    line(&out, spaces30, "VANDREL LISITINGS");
    puts0(&out, ansi ? "\x1b[37;33m" : "");
    puts0(&out, spaces37);
    puts0(&out, "v ");
    line(&out, ansi ? "\x1b[1;35;40m" : "", version);
    line(&out, rule_color, rule);
    line(&out, ansi ? "\x1b[33;41m" : "", heads);
    line(&out, rule_color, rule);
    line(&out, blank, "");
    record_lines(&out, db, ansi);
    line(&out, blank, "");
    line(&out, rule_color, rule);
    line(&out, ansi ? "\x1b[37;44m" : "", credit);
    puts0(&out, rule_color);
    line(&out, rule, ansi ? " " : "");
    drain(&out);
    /* The contents must be on the disk before the rename. Otherwise a crash could leave the final
       name on a file whose bytes never arrived. */
    if (fsync(out.fd) != 0 || close(out.fd) != 0) fail(temp);
    if (rename(temp, path) != 0) fail(path);
    if (sync_folder) sync_folder_of(path);
    close(db);
}

static void append_record(const char* db_path, const char* record_path) {
    char r[RECORD];
    int in = open(record_path, O_RDONLY);
    if (in < 0 || read(in, r, RECORD) != RECORD) fail(record_path);
    close(in);
    int db = open(db_path, O_RDWR);
    struct stat st;
    if (db < 0 || fstat(db, &st) != 0) fail(db_path);
    /* Rounds down to a whole record, so an incomplete one at the end is overwritten: with 150
       bytes the new record goes to 118 and the file ends at 177. */
    off_t end = st.st_size / RECORD * RECORD;
    if (pwrite(db, r, RECORD, end) != RECORD || fsync(db) != 0) fail(db_path);
    close(db);
}

int main(int argc, char** argv) {
    int sync_folder = argc == 7 && strcmp(argv[6], "--sync-folder") == 0;
    if (argc != 6 && !sync_folder) {
        fprintf(stderr, "usage: %s BBS.DAT RECORD PLAIN ANSI VERSION [--sync-folder]\n", argv[0]);
        return 2;
    }
    /* The append comes first so that both bulletins, read afresh from BBS.DAT, include the new
       record. */
    if (strcmp(argv[2], "-") != 0) append_record(argv[1], argv[2]);
    write_bulletin(argv[1], argv[3], 0, argv[5], sync_folder);
    write_bulletin(argv[1], argv[4], 1, argv[5], sync_folder);
    return 0;
}
