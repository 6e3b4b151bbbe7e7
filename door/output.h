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
// How many like pieces in a row (progress dots) may be shown as one:
// at most most, and one on modem lines, where each piece keeps its own books.
int pieces_together(const Door& door, int most);
void page_pause(Door& door);
void wait_for_enter(Door& door);
double page_length(const Door& door);

}  // namespace kypran
