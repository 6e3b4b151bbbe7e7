// The output engine: every line to the local screen and the caller, with
// the time-left refresh, paging and the time checks around it.
#pragma once

#include "door/door_state.h"
#include "door/palette.h"

namespace kypran {

// Writes out_text (without line end when no_newline is set); empties out_text
// and clears no_newline.
void print_line(Door& door);
// print_line of a text with its line end.
void print_line(Door& door, std::string_view text);
// Finishes the line being written: print_line with nothing left to write.
void end_line(Door& door);
// A print that only keeps the books: print_line without line end and
// nothing to write, which still refreshes the time left, makes the page test
// and checks the time.
void keep_books(Door& door);
// n times in a row: the text in the colour, then print_line without line
// end (a run of progress dots). Where show_run takes pieces together they
// go together here too, and the n print_lines, which end nothing and count
// nothing, keep their books as one; on modem lines each is its own.
void show_repeatedly(Door& door, std::string_view text, TextColor color, int n);
// A progress dot for each unit of work (a record written): where pieces may
// join, the dots due are shown kAtOnce at a time, so that a dot costs less
// than the work it stands for; on modem lines each is shown as it comes.
class ProgressDots {
  public:
    static constexpr int kAtOnce = 64;
    ProgressDots(Door& door, std::string_view dot, TextColor color);
    // One more dot is due.
    void add() {
        if (++due_ == at_once_) show_due();
    }
    // Shows the dots still due.
    void show_due();

  private:
    Door& door_;
    std::string_view dot_;
    TextColor color_;
    int at_once_;
    int due_ = 0;
};
void page_pause(Door& door);
void wait_for_enter(Door& door);
double page_length(const Door& door);

}  // namespace kypran
