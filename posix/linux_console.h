// The SysOp's terminal: the shared screen model drawn with ncursesw, and the
// terminal's keys decoded into the PC's key texts.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/cp437.h"
#include "core/screen.h"

namespace kypran {

// A key read from the terminal as the PC's key text: one byte for an ordinary
// key, byte 0 and a scan code for a special key, empty for a key the PC lacks.
// function_key: value is a curses KEY_* code; otherwise a character.
std::string decode_key(bool function_key, unsigned value);

// The character set of the locale's LC_CTYPE, as set now, is UTF-8.
bool locale_is_utf8();

class TerminalConsole {
  public:
    TerminalConsole() = default;
    ~TerminalConsole() { stop(); }
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Starts drawing on the terminal of standard output. An unset or unknown
    // TERM falls back to "ansi", then "vt100"; a terminal that cannot place the
    // cursor, or that takes no byte when asked, leaves the console off. False:
    // the screen stays in memory only. Without the alternate screen the
    // terminal is cleared first, and what was drawn stays after stop(), with
    // the cursor on the line below the last row in use. Ctrl-S and Ctrl-Q are
    // keys like any other: the terminal cannot be stopped by them.
    bool start(bool alternate_screen = true);
    bool active() const { return screen_ != nullptr; }
    // True while a draw is owed without a change to the screen: after a
    // resize (everything is drawn again), or while the terminal has not
    // taken the last frame (the changes since go in the next one).
    bool redraw_pending() const {
        return active() && (full_redraw_ || frame_owed_ || !output_.empty());
    }
    // Draws the cells, colours and cursor that differ from the last draw, as
    // one frame of bytes. Never waits for the terminal: what it does not take
    // now goes when it can (write_poll_fd), and while it takes nothing the
    // frames wait, merged into one. A terminal smaller than the screen shows
    // what fits above a notice on its last line that says so; the whole
    // screen comes back when it grows.
    void draw(const Screen& screen);
    // The descriptor to watch for room while a frame waits for the terminal, else -1.
    int write_poll_fd() const { return active() && !output_.empty() ? out_fd_ : -1; }
    // The terminal's size at the last draw, and whether it was too small.
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    bool too_small() const { return rows_ < Screen::kRows || columns_ < Screen::kColumns; }
    // The next key, if any, without waiting (but for the short escape delay).
    // Returns false when none waits; key is then empty. A key the PC lacks
    // gives true with an empty key.
    bool read_key(std::string& key);
    // The last screen drawn whole before the end: the terminal is given a
    // moment to take it, never more than a fraction of a second while it
    // takes nothing.
    void finish(const Screen& screen);
    // The terminal as it was: modes, cursor, colours. Safe to call again.
    void stop();
    // Bytes that put the terminal's display back (leave the alternate screen,
    // show the cursor, plain colours): what a crash can still write.
    const std::string& reset_sequence() const { return reset_; }

  private:
    // What the terminal is drawing with: a cell's colours (-1: not known).
    struct Pen {
        int fg = -1;
        int bg = -1;
        bool operator==(const Pen&) const = default;
    };
    int rows_in_use() const;
    void put_cell(int row, int column, const Cell& cell);
    void move_to(int row, int column);
    void set_pen(std::uint8_t fg, std::uint8_t bg);
    void put_glyph(std::uint8_t ch);
    // Writes what the terminal takes of output_ without waiting; true when
    // nothing is left.
    bool send_output();
    // One write of what the terminal takes now; a shared description is
    // non-waiting only for the write.
    ssize_t write_without_waiting(const char* data, std::size_t size);
    // send_output while the terminal takes bytes, for at most wait_ms at a
    // time without progress (wait_ms is what is left of it afterwards).
    bool send_output_waiting(int& wait_ms);
    void close_output();

    void* screen_ = nullptr;  // the curses SCREEN (its keys and terminal modes)
    void* keys_ = nullptr;    // the curses window keys are read through
    // A descriptor of the terminal of its own, which never waits.
    int out_fd_ = -1;
    bool shared_output_ = false;  // out_fd_ is a dup of the shell's standard output
    std::string output_;          // a frame's bytes the terminal has not taken yet
    std::size_t output_at_ = 0;
    bool frame_owed_ = false;
    termios shell_modes_{};  // the terminal's modes before curses
    bool have_shell_modes_ = false;
    bool utf8_ = false;
    int colors_ = 0;                  // 0: no colours; 8 or 16
    bool last_cell_scrolls_ = false;  // a glyph in the last cell scrolls the terminal
    // The terminal's strings, as terminfo gives them.
    std::string cup_, sgr0_, bold_, reverse_, setaf_, setab_, civis_, cnorm_, clear_;
    std::string smacs_, rmacs_;
    std::array<char, 128> acs_{};  // the terminal's byte for each line-drawing letter, or 0
    std::array<std::array<Cell, Screen::kColumns>, Screen::kRows> drawn_{};
    bool full_redraw_ = true;
    int cursor_shown_ = -1;
    int at_row_ = -1;  // where the terminal's cursor is (-1: not known)
    int at_column_ = -1;
    Pen pen_;
    bool alternate_screen_ = true;
    int rows_ = Screen::kRows;
    int columns_ = Screen::kColumns;
    std::string reset_;
};

}  // namespace kypran
