// The SysOp's terminal: the shared screen model drawn with ncursesw, and the
// terminal's keys decoded into the PC's key texts.
#pragma once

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
    // cursor leaves the console off. False: the screen stays in memory only.
    // Without the alternate screen the terminal is cleared first, and what
    // was drawn stays after stop(), with the cursor on the line below the
    // last row in use.
    bool start(bool alternate_screen = true);
    bool active() const { return screen_ != nullptr; }
    // True after a resize until the next draw, which then redraws everything.
    bool redraw_pending() const { return active() && full_redraw_; }
    // Draws the cells, colours and cursor that differ from the last draw. A
    // terminal smaller than the screen shows what fits above a notice on its
    // last line that says so; the whole screen comes back when it grows.
    void draw(const Screen& screen);
    // The terminal's size at the last draw, and whether it was too small.
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    bool too_small() const { return rows_ < Screen::kRows || columns_ < Screen::kColumns; }
    // The next key, if any, without waiting (but for the short escape delay).
    // Returns false when none waits; key is then empty. A key the PC lacks
    // gives true with an empty key.
    bool read_key(std::string& key);
    // The terminal as it was: modes, cursor, colours. Safe to call again.
    void stop();
    // Bytes that put the terminal's display back (leave the alternate screen,
    // show the cursor, plain colours): what a crash can still write.
    const std::string& reset_sequence() const { return reset_; }

  private:
    struct Style {
        unsigned attrs = 0;
        short pair = 0;
    };
    Style style_for(std::uint8_t fg, std::uint8_t bg);
    int rows_in_use() const;
    void put_cell(int row, int column, const Cell& cell);
    // curses's refresh, its bytes gathered in memory and written to the
    // terminal in one write (curses itself writes at every cursor move).
    void refresh();
    void close_frame_files();

    void* screen_ = nullptr;  // the curses SCREEN
    // curses writes to its own descriptor of the terminal; during a refresh
    // that descriptor is the in-memory file frame_fd_ instead.
    void* curses_out_ = nullptr;  // the FILE of curses_fd_
    int curses_fd_ = -1;
    int frame_fd_ = -1;
    std::string frame_;
    bool utf8_ = false;
    bool colors_ = false;
    bool sixteen_ = false;
    int next_pair_ = 1;
    std::array<std::array<short, 16>, 16> pairs_{};  // 0: not yet made
    std::array<std::array<Cell, Screen::kColumns>, Screen::kRows> drawn_{};
    bool full_redraw_ = true;
    int cursor_shown_ = -1;
    bool alternate_screen_ = true;
    int rows_ = Screen::kRows;
    int columns_ = Screen::kColumns;
    std::string reset_;
};

}  // namespace kypran
