/* The floor for the bulletins: the same two files from the same BBS.DAT,
 * read and written with buffered stdio and nothing else.
 * Usage: bulletins BBS.DAT PLAIN ANSI VERSION */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bulletin_text.h"

static void line(FILE* f, const char* a, const char* b) {
    fputs(a, f);
    fputs(b, f);
    fputs("\r\n", f);
}

static void put(FILE* f, const char* text, size_t n) {
    fwrite(text, 1, n, f);
}

/* Both files come from the same calls. With ansi zero each colour string is empty, so the plain
   file differs only by lacking the escape sequences and the space that ends the last line. */
static void write_bulletin(const char* db_path, const char* path, int ansi, const char* version) {
    const char* blank = ansi ? "\x1b[37;40m" : "";
    const char* rule_color = ansi ? "\x1b[37;40m" : "";

    FILE* db = fopen(db_path, "rb");
    if (!db) fail(db_path);
    FILE* out = fopen(path, "wb");
    if (!out) fail(path);
    line(out, blank, "");
    line(out, blank, "");
    fputs(ansi ? "\x1b[2J\x1b[32;40m" : "", out);
    line(out, spaces30, "VANDREL LISITINGS");
    fputs(ansi ? "\x1b[37;33m" : "", out);
    fputs(spaces37, out);
    fputs("v ", out);
    line(out, ansi ? "\x1b[1;35;40m" : "", version);
    line(out, rule_color, rule);
    line(out, ansi ? "\x1b[33;41m" : "", heads);
    line(out, rule_color, rule);
    line(out, blank, "");

    if (fseek(db, 0, SEEK_END) != 0) fail("seek");
    /* The division drops an incomplete record at the end: 150 bytes / 59 gives 2 records, and the
       last 32 bytes are not read. */
    long count = ftell(db) / RECORD;
    rewind(db);
    unsigned char r[RECORD];
    for (long n = 0; n < count; ++n) {
        if (fread(r, 1, RECORD, db) != RECORD) fail("read");
        const char* c = (const char*)r;
        if (ansi) fputs("\x1b[32;40m", out);
        /* The fields lie end to end without terminators, so each goes out by offset and length: 25
           + 11 + 2 + 3 + 8 + 10 = 59. With the gaps between them a row is 79 columns, as wide as
           the heading. */
        put(out, c, 25);
        fputs("   ", out);
        if (ansi) fputs("\x1b[31;40m", out);
        put(out, c + 25, 11);
        fputs("    ", out);
        if (ansi) fputs("\x1b[34;40m", out);
        put(out, c + 36, 2);
        fputs("     ", out);
        if (ansi) fputs("\x1b[36;40m", out);
        put(out, c + 38, 3);
        fputs("   ", out);
        if (ansi) fputs("\x1b[35;40m", out);
        put(out, c + 41, 8);
        fputs("     ", out);
        if (ansi) fputs("\x1b[33;40m", out);
        put(out, c + 49, 10);
        fputs("\r\n", out);
    }
    line(out, blank, "");
    line(out, rule_color, rule);
    line(out, ansi ? "\x1b[37;44m" : "", credit);
    fputs(rule_color, out);
    line(out, rule, ansi ? " " : "");
    /* Buffered bytes may reach the file only at the close, so a full disk can show up here first.
       db is only read, so its close goes unchecked. */
    if (fclose(out) != 0) fail(path);
    fclose(db);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s BBS.DAT PLAIN ANSI VERSION\n", argv[0]);
        return 2;
    }
    write_bulletin(argv[1], argv[2], 0, argv[4]);
    write_bulletin(argv[1], argv[3], 1, argv[4]);
    return 0;
}
