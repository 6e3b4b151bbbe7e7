#include "posix/linux_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/keys.h"
#include "posix/linux_io.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace kypran {

namespace {

struct KeyCode {
    int curses;
    int scan;
};
// Special keys as the PC's scan codes.
constexpr KeyCode kScanCodes[] = {
    {KEY_F(1), scan::kF1},      {KEY_F(2), scan::kF2},        {KEY_F(3), scan::kF3},
    {KEY_F(4), scan::kF4},      {KEY_F(5), scan::kF5},        {KEY_F(6), scan::kF6},
    {KEY_F(7), scan::kF7},      {KEY_F(8), scan::kF8},        {KEY_F(9), scan::kF9},
    {KEY_F(10), scan::kF10},    {KEY_F(11), scan::kF11},      {KEY_F(12), scan::kF12},
    {KEY_UP, scan::kUp},        {KEY_DOWN, scan::kDown},      {KEY_LEFT, scan::kLeft},
    {KEY_RIGHT, scan::kRight},  {KEY_HOME, scan::kHome},      {KEY_END, scan::kEnd},
    {KEY_PPAGE, scan::kPageUp}, {KEY_NPAGE, scan::kPageDown}, {KEY_IC, scan::kInsert},
    {KEY_DC, scan::kDelete},    {KEY_A1, scan::kHome},        {KEY_A3, scan::kPageUp},
    {KEY_C1, scan::kEnd},       {KEY_C3, scan::kPageDown},    {KEY_FIND, scan::kHome},
    {KEY_SELECT, scan::kEnd},
};

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, white) as curses colours.
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

constexpr int kEscapeDelayMs = 25;

SCREEN* as_screen(void* p) {
    return static_cast<SCREEN*>(p);
}

// Glyphs drawn on a terminal without UTF-8: line drawing where curses has it.
chtype ascii_glyph(std::uint8_t b) {
    if (b >= 32 && b < 127) return b;
    switch (b) {
        case 0xB3:
        case 0xBA:
            return ACS_VLINE;
        case 0xC4:
        case 0xCD:
            return ACS_HLINE;
        case 0xDA:
        case 0xC9:
            return ACS_ULCORNER;
        case 0xBF:
        case 0xBB:
            return ACS_URCORNER;
        case 0xC0:
        case 0xC8:
            return ACS_LLCORNER;
        case 0xD9:
        case 0xBC:
            return ACS_LRCORNER;
        case 0xB0:
        case 0xB1:
        case 0xB2:
            return ACS_CKBOARD;
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF:
            return ACS_BLOCK;
        case 0x00:
        case 0xFF:
            return ' ';
        default:
            return '?';
    }
}

std::string capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

enum class TermFit { Unknown, Unusable, Usable };
TermFit terminal_fit(const char* name);
void stay_on_normal_screen();
std::string cursor_to(int row, int column);

void write_out(std::string_view bytes) {
    linux_io::write_all(STDOUT_FILENO, bytes);
}

// What a terminal smaller than the screen shows on its last line: the
// longest wording that fits, down to one for 40 columns.
std::string small_notice(int rows, int columns) {
    std::string size = std::to_string(columns) + "x" + std::to_string(rows);
    const std::string texts[] = {
        " This terminal is " + size +
            ", smaller than the door's 80x25: make it larger to see the whole screen and its "
            "status bar (F1, F2 and F10 still work) ",
        " This terminal is " + size + ", smaller than the door's 80x25 ",
        " " + size + " is under 80x25: make it larger ",
    };
    // The terminal's last column stays free: a glyph there may scroll it.
    for (const std::string& text : texts) {
        if (static_cast<int>(text.size()) < columns) return text;
    }
    return texts[2];
}

}  // namespace

bool locale_is_utf8() {
    const char* set = nl_langinfo(CODESET);
    return set != nullptr && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

std::string decode_key(bool function_key, unsigned value) {
    if (function_key) {
        if (value == static_cast<unsigned>(KEY_BACKSPACE)) return "\b";
        if (value == static_cast<unsigned>(KEY_ENTER)) return "\r";
        for (const auto& k : kScanCodes) {
            if (static_cast<unsigned>(k.curses) == value)
                return std::string{'\0', static_cast<char>(k.scan)};
        }
        return {};
    }
    // The terminal's Backspace sends DEL (127) or ^H; the PC's is 8.
    if (value == 127 || value == 8) return "\b";
    if (value < 128) return std::string(1, static_cast<char>(value));
    int b = cp437_byte_for(static_cast<char32_t>(value));
    if (b < 0) return {};
    return std::string(1, static_cast<char>(b));
}

bool TerminalConsole::start(bool alternate_screen) {
    if (active()) return true;
    if (!::isatty(STDOUT_FILENO)) return false;
    // Glyphs go out as UTF-8; a locale without it still gets C.UTF-8 when the
    // system has one (most terminals today take UTF-8 whatever LANG says).
    std::setlocale(LC_CTYPE, "");
    utf8_ = locale_is_utf8();
    if (!utf8_ && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) utf8_ = locale_is_utf8();

    // An unset or unknown TERM falls back to a common type; a known terminal
    // that cannot place the cursor ("dumb") leaves the screen in memory.
    const char* term = std::getenv("TERM");
    const char* name = nullptr;
    TermFit fit = term != nullptr && *term != '\0' ? terminal_fit(term) : TermFit::Unknown;
    if (fit == TermFit::Unusable) return false;
    if (fit == TermFit::Usable) name = term;
    for (const char* fallback : {"ansi", "vt100"}) {
        if (name == nullptr && terminal_fit(fallback) == TermFit::Usable) name = fallback;
    }
    if (name == nullptr) return false;
    // curses gets a descriptor of its own for the terminal, which a refresh
    // points at an in-memory file (refresh()); without one it writes to
    // standard output as it is.
    curses_fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    frame_fd_ = curses_fd_ >= 0 ? ::memfd_create("kypran-frame", MFD_CLOEXEC) : -1;
    FILE* out = frame_fd_ >= 0 ? ::fdopen(curses_fd_, "w") : nullptr;
    if (out == nullptr) close_frame_files();
    curses_out_ = out;
    SCREEN* s = newterm(name, out != nullptr ? out : stdout, stdin);
    if (s == nullptr) {
        close_frame_files();
        return false;
    }
    set_term(s);
    screen_ = s;
    alternate_screen_ = alternate_screen;
    if (!alternate_screen) stay_on_normal_screen();
    cbreak();  // keeps ^C as SIGINT: the SysOp can stop the door in order
    noecho();
    nonl();  // Enter reads as 13
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    typeahead(-1);  // a pipe on standard input must not hold up drawing
    set_escdelay(kEscapeDelayMs);
    if (has_colors() && start_color() == OK) {
        colors_ = true;
        sixteen_ = COLORS >= 16;
        // Every cell is drawn in a pair of its own colours; with the
        // terminal's own as pair 0, endwin does not clear the last line
        // (a status bar row on a terminal of 25 rows) to reset the colours.
        use_default_colors();
    }
    reset_ = capability("rmcup") + capability("sgr0") + capability("cnorm");
    if (reset_.empty()) reset_ = "\033[0m";
    pairs_ = {};
    next_pair_ = 1;
    full_redraw_ = true;
    cursor_shown_ = -1;
    return true;
}

TerminalConsole::Style TerminalConsole::style_for(std::uint8_t fg, std::uint8_t bg) {
    fg &= 15;
    bg &= 15;
    Style st;
    if (!colors_) {
        if (fg >= 8) st.attrs |= A_BOLD;
        if ((bg & 7) != 0) st.attrs |= A_REVERSE;
        return st;
    }
    short f = kCursesColor[fg & 7];
    short b = kCursesColor[bg & 7];
    if (sixteen_) {
        if (fg >= 8) f = static_cast<short>(f + 8);
        if (bg >= 8) b = static_cast<short>(b + 8);
    } else {
        if (fg >= 8) st.attrs |= A_BOLD;
        fg &= 7;
        bg &= 7;
    }
    short& pair = pairs_[fg][bg];
    if (pair == 0) {
        pair = -1;
        if (next_pair_ < COLOR_PAIRS && init_pair(static_cast<short>(next_pair_), f, b) == OK) {
            pair = static_cast<short>(next_pair_++);
        }
    }
    st.pair = pair > 0 ? pair : 0;
    return st;
}

void TerminalConsole::put_cell(int row, int column, const Cell& cell) {
    Style st = style_for(cell.fg, cell.bg);
    if (utf8_) {
        wchar_t text[2] = {static_cast<wchar_t>(cp437_glyph(cell.ch)), L'\0'};
        cchar_t cc;
        setcchar(&cc, text, static_cast<attr_t>(st.attrs), st.pair, nullptr);
        mvwadd_wch(stdscr, row, column, &cc);
    } else {
        mvwaddch(stdscr, row, column, ascii_glyph(cell.ch) | st.attrs | COLOR_PAIR(st.pair));
    }
}

void TerminalConsole::draw(const Screen& screen) {
    if (!active()) return;
    rows_ = LINES;
    columns_ = COLS;
    int height = std::min(LINES, Screen::kRows);
    int width = std::min(COLS, Screen::kColumns);
    if (height <= 0 || width <= 0) return;
    // The notice takes the terminal's last line; the cells under it are drawn again later.
    if (too_small()) --height;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const Cell& cell = screen.cell(r + 1, c + 1);
            if (full_redraw_ || !(cell == drawn_[r][c])) {
                put_cell(r, c, cell);
                drawn_[r][c] = cell;
            }
        }
    }
    full_redraw_ = false;
    if (too_small()) {
        std::string notice = small_notice(LINES, COLS);
        notice.resize(static_cast<std::size_t>(COLS), ' ');
        wattr_set(stdscr, A_REVERSE | A_BOLD, 0, nullptr);
        mvwaddnstr(stdscr, LINES - 1, 0, notice.c_str(), COLS - 1);
        wattr_set(stdscr, A_NORMAL, 0, nullptr);
        if (height < Screen::kRows) {
            for (Cell& cell : drawn_[static_cast<std::size_t>(height)])
                cell = Cell{0, 0xFF, 0xFF};
        }
        if (height <= 0) {
            refresh();
            return;
        }
    }
    int shown = screen.cursor_visible() ? 1 : 0;
    if (shown != cursor_shown_) {
        curs_set(shown);
        cursor_shown_ = shown;
    }
    int row = std::min(screen.cursor_row(), height) - 1;
    int column = std::min(std::min(screen.cursor_column(), Screen::kColumns), width) - 1;
    wmove(stdscr, row, column);
    refresh();
}

bool TerminalConsole::read_key(std::string& key) {
    key.clear();
    if (!active()) return false;
    wint_t value = 0;
    int r = wget_wch(stdscr, &value);
    if (r == ERR) return false;
    if (r == KEY_CODE_YES && value == static_cast<wint_t>(KEY_RESIZE)) {
        // curses has taken the new size; everything is drawn again.
        full_redraw_ = true;
        clearok(stdscr, TRUE);
        return true;
    }
    key = decode_key(r == KEY_CODE_YES, static_cast<unsigned>(value));
    return true;
}

// The number of rows from the top down to the last one drawn with anything
// on it (a glyph, or a colour behind a blank). The status bar's rows count
// only when it is there whole: the time-left field alone (drawn before a
// start-up failure ends the door) is passed over.
int TerminalConsole::rows_in_use() const {
    auto in_use = [this](int row) {
        for (const Cell& cell : drawn_[static_cast<std::size_t>(row - 1)]) {
            if ((cell.ch != ' ' && cell.ch != 0) || cell.bg != 0) return true;
        }
        return false;
    };
    int last = std::min(rows_, Screen::kRows);
    if (last == Screen::kRows && !in_use(last)) last -= 2;
    for (int r = last; r > 0; --r) {
        if (in_use(r)) return r;
    }
    return 0;
}

void TerminalConsole::stop() {
    if (!active()) return;
    // Without the alternate screen the prompt comes on the line below the
    // last screen. On a terminal of no more than 25 rows that line is the
    // one below the last row in use: a short screen (a start-up failure's
    // lines) scrolls nothing away; a full one scrolls by one line.
    std::string below;
    if (!alternate_screen_) {
        int used = rows_in_use();
        if (LINES > Screen::kRows) {
            below = cursor_to(Screen::kRows, 0);
        } else if (used < LINES) {
            below = cursor_to(used, 0);
        } else {
            below = cursor_to(LINES - 1, 0) + "\r\n";
        }
    }
    endwin();
    write_out(below);
    delscreen(as_screen(screen_));
    screen_ = nullptr;
    close_frame_files();
}

void TerminalConsole::refresh() {
    if (frame_fd_ < 0 || ::dup3(frame_fd_, curses_fd_, O_CLOEXEC) < 0) {
        wrefresh(stdscr);
        return;
    }
    wrefresh(stdscr);
    // Back to the terminal before anything else can write through it (a
    // resize's size query, endwin).
    ::dup3(STDOUT_FILENO, curses_fd_, O_CLOEXEC);
    off_t size = ::lseek(frame_fd_, 0, SEEK_CUR);
    if (size <= 0) return;
    frame_.resize(static_cast<std::size_t>(size));
    ssize_t got =
        linux_io::retry_eintr([&] { return ::pread(frame_fd_, frame_.data(), frame_.size(), 0); });
    ::lseek(frame_fd_, 0, SEEK_SET);
    if (got > 0) write_out(std::string_view(frame_).substr(0, static_cast<std::size_t>(got)));
}

void TerminalConsole::close_frame_files() {
    if (curses_out_ != nullptr) {
        std::fclose(static_cast<FILE*>(curses_out_));  // closes curses_fd_ too
        curses_out_ = nullptr;
        curses_fd_ = -1;
    }
    if (curses_fd_ >= 0) ::close(curses_fd_);
    if (frame_fd_ >= 0) ::close(frame_fd_);
    curses_fd_ = frame_fd_ = -1;
}

}  // namespace kypran

// term.h defines every capability's name as a macro (columns, cursor_visible,
// ...), so it comes after the code above.
#include <term.h>

namespace kypran {
namespace {

// Asked of terminfo before newterm, which keeps memory of a failed attempt.
TermFit terminal_fit(const char* name) {
    int status = 0;
    if (setupterm(name, STDOUT_FILENO, &status) != OK) return TermFit::Unknown;
    bool places_cursor = !capability("cup").empty();
    del_curterm(cur_term);
    return places_cursor ? TermFit::Usable : TermFit::Unusable;
}

std::string g_sequence;
int add_to_sequence(int c) {
    g_sequence.push_back(static_cast<char>(c));
    return c;
}

// newterm has queued the switch to the alternate screen: it goes out, the
// switch back follows at once, and both strings are blanked where curses
// keeps them, so that no refresh, resize or endwin switches again.
void stay_on_normal_screen() {
    char* enter = tigetstr("smcup");
    char* leave = tigetstr("rmcup");
    auto present = [](char* s) { return s != nullptr && s != reinterpret_cast<char*>(-1); };
    wrefresh(stdscr);
    if (present(leave)) {
        g_sequence.clear();
        tputs(leave, 1, add_to_sequence);
        write_out(g_sequence);
        leave[0] = '\0';
    }
    if (present(enter)) enter[0] = '\0';
    // curses takes the screen it starts on as blank with the cursor at the
    // top left; on the normal screen it is made so, as a form feed would.
    char* clear = tigetstr("clear");
    g_sequence.clear();
    if (present(clear)) {
        tputs(clear, 1, add_to_sequence);
    } else {
        g_sequence = "\033[H\033[2J";
    }
    write_out(g_sequence);
}

std::string cursor_to(int row, int column) {
    char* cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) return "\r\n";
    g_sequence.clear();
    tputs(tiparm(cup, row, column), 1, add_to_sequence);
    return g_sequence;
}

}  // namespace
}  // namespace kypran
