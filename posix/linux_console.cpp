#include "posix/linux_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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
// How long a terminal is given to take its first bytes, and its last frame.
constexpr int kStartWaitMs = 1000;
constexpr int kFinishWaitMs = 300;
constexpr int kLastBytesWaitMs = 100;
// Unchanged cells drawn again rather than moved over (a move is about eight bytes).
constexpr int kCellsOverAMove = 8;

SCREEN* as_screen(void* p) {
    return static_cast<SCREEN*>(p);
}
WINDOW* as_window(void* p) {
    return static_cast<WINDOW*>(p);
}

// The line-drawing letter (as terminfo's acsc names them) a glyph is drawn
// with on a terminal without UTF-8, or 0.
char line_drawing_letter(std::uint8_t b) {
    switch (b) {
        case 0xB3:
        case 0xBA:
            return 'x';
        case 0xC4:
        case 0xCD:
            return 'q';
        case 0xDA:
        case 0xC9:
            return 'l';
        case 0xBF:
        case 0xBB:
            return 'k';
        case 0xC0:
        case 0xC8:
            return 'm';
        case 0xD9:
        case 0xBC:
            return 'j';
        case 0xB0:
        case 0xB1:
        case 0xB2:
            return 'a';
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF:
            return '0';
        default:
            return 0;
    }
}

// The same glyph in ASCII where the terminal has no line drawing.
char ascii_glyph(std::uint8_t b) {
    if (b >= 32 && b < 127) return static_cast<char>(b);
    switch (line_drawing_letter(b)) {
        case 'x':
            return '|';
        case 'q':
            return '-';
        case 'l':
        case 'k':
        case 'm':
        case 'j':
            return '+';
        case 'a':
        case '0':
            return '#';
        default:
            return b == 0x00 || b == 0xFF ? ' ' : '?';
    }
}

// Whether the terminal takes a byte now, or within ms.
bool takes_bytes(int fd, int ms) {
    pollfd p{fd, POLLOUT, 0};
    return linux_io::retry_eintr([&] { return ::poll(&p, 1, ms); }) == 1 &&
           (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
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
    // curses writes its own few bytes (the keypad's mode, the switch of
    // screens) now and at the end, and would wait for a terminal that takes
    // nothing; frames go through a file description of their own that never
    // waits. Opening the terminal again gives one, where a dup would share
    // its flags with the shell. A door run as another user (sudo -u) may not
    // open the SysOp's terminal by name: it then writes through a dup and
    // makes that description non-waiting only for each write.
    if (!takes_bytes(STDOUT_FILENO, kStartWaitMs)) return false;
    have_shell_modes_ = ::tcgetattr(STDOUT_FILENO, &shell_modes_) == 0;
    const char* path = ::ttyname(STDOUT_FILENO);
    out_fd_ = path != nullptr ? ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    shared_output_ = out_fd_ < 0;
    if (shared_output_) out_fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out_fd_ < 0) return false;
    SCREEN* s = newterm(name, stdout, stdin);
    if (s == nullptr) {
        close_output();
        return false;
    }
    set_term(s);
    screen_ = s;
    // Keys are read through a pad, which curses never refreshes: nothing of
    // curses's own drawing goes out.
    WINDOW* keys = newpad(1, 1);
    keys_ = keys;
    alternate_screen_ = alternate_screen;
    wrefresh(stdscr);  // the switch of screens newterm has queued
    if (!alternate_screen) stay_on_normal_screen();
    cbreak();  // keeps ^C as SIGINT: the SysOp can stop the door in order
    noecho();
    nonl();  // Enter reads as 13
    intrflush(stdscr, FALSE);
    if (keys != nullptr) {
        keypad(keys, TRUE);
        nodelay(keys, TRUE);
    }
    meta(stdscr, TRUE);
    set_escdelay(kEscapeDelayMs);
    // Ctrl-S is a key: with the terminal's flow control it would stop every
    // frame, and the call with them, until Ctrl-Q.
    termios modes{};
    if (::tcgetattr(STDOUT_FILENO, &modes) == 0 && (modes.c_iflag & IXON) != 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
        ::tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
        def_prog_mode();
    }
    cup_ = capability("cup");
    sgr0_ = capability("sgr0");
    bold_ = capability("bold");
    reverse_ = capability("rev");
    civis_ = capability("civis");
    cnorm_ = capability("cnorm");
    clear_ = capability("clear");
    setaf_ = capability("setaf");
    setab_ = capability("setab");
    const int colors = tigetnum("colors");
    colors_ = setaf_.empty() || setab_.empty() || colors < 8 ? 0 : colors >= 16 ? 16 : 8;
    // Without the wrap held back after the last column (xenl), a glyph in
    // the last cell scrolls a terminal that wraps at the margin.
    last_cell_scrolls_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    acs_ = {};
    smacs_ = capability("smacs");
    rmacs_ = capability("rmacs");
    const std::string pairs = smacs_.empty() ? std::string() : capability("acsc");
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const auto letter = static_cast<unsigned char>(pairs[i]);
        if (letter < acs_.size()) acs_[letter] = pairs[i + 1];
    }
    reset_ = capability("rmcup") + capability("sgr0") + capability("cnorm");
    if (reset_.empty()) reset_ = "\033[0m";
    output_.clear();
    output_at_ = 0;
    frame_owed_ = false;
    full_redraw_ = true;
    cursor_shown_ = -1;
    return true;
}

void TerminalConsole::move_to(int row, int column) {
    if (row == at_row_ && column == at_column_) return;
    output_ += tiparm(cup_.c_str(), row, column);
    at_row_ = row;
    at_column_ = column;
}

void TerminalConsole::set_pen(std::uint8_t fg, std::uint8_t bg) {
    fg &= 15;
    bg &= 15;
    const Pen want{fg, bg};
    if (want == pen_) return;
    pen_ = want;
    output_ += sgr0_;
    if (colors_ == 0) {
        if (fg >= 8) output_ += bold_;
        if ((bg & 7) != 0) output_ += reverse_;
        return;
    }
    int f = kCursesColor[fg & 7];
    int b = kCursesColor[bg & 7];
    if (colors_ >= 16) {
        if (fg >= 8) f += 8;
        if (bg >= 8) b += 8;
    } else if (fg >= 8) {
        output_ += bold_;
    }
    output_ += tiparm(setaf_.c_str(), f);
    output_ += tiparm(setab_.c_str(), b);
}

void TerminalConsole::put_glyph(std::uint8_t ch) {
    if (utf8_) {
        const char32_t glyph = ch == 0 ? U' ' : cp437_glyph(ch);
        append_utf8(output_, glyph);
        // A glyph the terminal draws wider or narrower than one cell moves
        // its cursor where this does not know.
        if (glyph >= 128 && ::wcwidth(static_cast<wchar_t>(glyph)) != 1) at_row_ = -1;
        return;
    }
    const char letter = line_drawing_letter(ch);
    const char drawn = letter != 0 ? acs_[static_cast<unsigned char>(letter)] : 0;
    if (drawn != 0) {
        output_ += smacs_;
        output_ += drawn;
        output_ += rmacs_;
    } else {
        output_ += ascii_glyph(ch);
    }
}

void TerminalConsole::put_cell(int row, int column, const Cell& cell) {
    if (last_cell_scrolls_ && row == LINES - 1 && column == COLS - 1) return;
    move_to(row, column);
    set_pen(cell.fg, cell.bg);
    put_glyph(cell.ch);
    // Past the last column the cursor is where the terminal's wrap leaves it.
    if (++at_column_ >= COLS) at_row_ = -1;
}

void TerminalConsole::draw(const Screen& screen) {
    if (!active()) return;
    // While the last frame is still going out, the changes wait for the next.
    if (!send_output()) {
        frame_owed_ = true;
        return;
    }
    frame_owed_ = false;
    rows_ = LINES;
    columns_ = COLS;
    int height = std::min(LINES, Screen::kRows);
    int width = std::min(COLS, Screen::kColumns);
    if (height <= 0 || width <= 0) return;
    if (full_redraw_) {
        output_ += sgr0_;
        output_ += clear_;
        pen_ = {};
        at_row_ = clear_.empty() ? -1 : 0;
        at_column_ = 0;
    }
    // The notice takes the terminal's last line; the cells under it are drawn again later.
    if (too_small()) --height;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const Cell& cell = screen.cell(r + 1, c + 1);
            if (full_redraw_ || !(cell == drawn_[r][c])) {
                // A few cells left as they were just before it (the blanks
                // between words) are drawn again: fewer bytes than a move,
                // and a text's glyphs go out together.
                if (at_row_ == r && at_column_ < c && c - at_column_ <= kCellsOverAMove) {
                    for (int g = at_column_; g < c; ++g)
                        put_cell(r, g, drawn_[r][g]);
                }
                put_cell(r, c, cell);
                drawn_[r][c] = cell;
            }
        }
    }
    full_redraw_ = false;
    if (too_small()) {
        std::string notice = small_notice(LINES, COLS);
        notice.resize(static_cast<std::size_t>(COLS - 1), ' ');
        move_to(LINES - 1, 0);
        output_ += sgr0_ + reverse_ + bold_ + notice + sgr0_;
        pen_ = {};
        at_row_ = -1;
        if (height < Screen::kRows) {
            for (Cell& cell : drawn_[static_cast<std::size_t>(height)])
                cell = Cell{0, 0xFF, 0xFF};
        }
    }
    if (height > 0) {
        int shown = screen.cursor_visible() ? 1 : 0;
        if (shown != cursor_shown_) {
            output_ += shown != 0 ? cnorm_ : civis_;
            cursor_shown_ = shown;
        }
        int row = std::min(screen.cursor_row(), height) - 1;
        int column = std::min(std::min(screen.cursor_column(), Screen::kColumns), width) - 1;
        move_to(row, column);
    }
    send_output();
}

bool TerminalConsole::read_key(std::string& key) {
    key.clear();
    if (!active()) return false;
    if (keys_ == nullptr) return false;
    wint_t value = 0;
    int r = wget_wch(as_window(keys_), &value);
    if (r == ERR) return false;
    if (r == KEY_CODE_YES && value == static_cast<wint_t>(KEY_RESIZE)) {
        // curses has taken the new size; everything is drawn again.
        full_redraw_ = true;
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

void TerminalConsole::finish(const Screen& screen) {
    if (!active()) return;
    int wait_ms = kFinishWaitMs;
    send_output_waiting(wait_ms);
    draw(screen);
    send_output_waiting(wait_ms);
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
    // curses's own last bytes wait for the terminal: with no room for them
    // the modes are put back as they were found, and the keypad's mode
    // goes with the last bytes below.
    const bool room = send_output() && takes_bytes(out_fd_, 0);
    if (room) {
        endwin();
    } else {
        if (have_shell_modes_) ::tcsetattr(STDOUT_FILENO, TCSANOW, &shell_modes_);
        output_ += capability("rmkx");
    }
    output_ += sgr0_;
    if (cursor_shown_ == 0) output_ += cnorm_;
    output_ += below;
    int wait_ms = kLastBytesWaitMs;
    send_output_waiting(wait_ms);
    if (keys_ != nullptr) delwin(as_window(keys_));
    keys_ = nullptr;
    // Freeing curses's screen writes what curses still holds: without room
    // it is left to the end of the program.
    if (room) delscreen(as_screen(screen_));
    screen_ = nullptr;
    close_output();
}

bool TerminalConsole::send_output() {
    while (output_at_ < output_.size()) {
        ssize_t n = write_without_waiting(output_.data() + output_at_, output_.size() - output_at_);
        if (n > 0) {
            output_at_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        } else {
            break;  // the terminal has gone: its keys' hang-up ends the door
        }
    }
    output_.clear();
    output_at_ = 0;
    return true;
}

ssize_t TerminalConsole::write_without_waiting(const char* data, std::size_t size) {
    if (!shared_output_) return ::write(out_fd_, data, size);
    const int flags = ::fcntl(out_fd_, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_NONBLOCK) == 0) ::fcntl(out_fd_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = ::write(out_fd_, data, size);
    const int saved = errno;
    if ((flags & O_NONBLOCK) == 0) ::fcntl(out_fd_, F_SETFL, flags);
    errno = saved;
    return n;
}

bool TerminalConsole::send_output_waiting(int& wait_ms) {
    while (!send_output()) {
        if (wait_ms <= 0) return false;
        const std::int64_t from = linux_io::monotonic_ms();
        pollfd p{out_fd_, POLLOUT, 0};
        int r = ::poll(&p, 1, wait_ms);
        wait_ms -= static_cast<int>(linux_io::monotonic_ms() - from);
        if (r == 0 || (r < 0 && errno != EINTR)) {
            wait_ms = 0;
            return false;
        }
    }
    return true;
}

void TerminalConsole::close_output() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    output_.clear();
    output_at_ = 0;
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

// newterm's switch to the alternate screen has gone out: the switch back
// follows at once, and both strings are blanked where curses
// keeps them, so that no refresh, resize or endwin switches again.
void stay_on_normal_screen() {
    char* enter = tigetstr("smcup");
    char* leave = tigetstr("rmcup");
    auto present = [](char* s) { return s != nullptr && s != reinterpret_cast<char*>(-1); };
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
