/*
 * Builds the door's fixed screens as arrays of pieces, draws them, and moves the caller from one
 * to the next. show_title calls show_credits, which calls main_menu, where the session stays: its
 * loop has no return, and Q leads through show_goodbye to exit_door. A screen starts with
 * begin_screen, is drawn by show_pieces, and in most cases then waits for a key or an answer. The
 * helpers for pieces and lines also serve the add-listing dialogue and the bulletins.
 */
#include "listing/screens.h"

#include <array>

#include "door/caller_time.h"
#include "door/exits.h"
#include "door/line_input.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/palette.h"
#include "listing/add_listing.h"
#include "listing/view.h"

namespace kypran {

namespace {

using C = TextColor;

// The screens below, each after its form feed and status bar.

constexpr Piece centred(std::string_view text, C color) {
    // The indent comes from the length in bytes, so the text has to take one column per byte, with
    // no colour sequences in it.
    return line(text, color, centring(text.size()));
}

constexpr auto title_screen(std::string_view version) {
    return std::to_array<Piece>({
        blank(6),
        line("WELCOME", C::LightGreen, 38),
        blank(1),
        line("TO!", C::LightMagenta, 40),
        blank(1),
        line("VANDREL", C::Yellow, 28),
        part("v ", C::LightRed, 35),
        line(version, C::LightBlue),
        blank(5),
    });
}

// Each at most 40 characters, centred.
constexpr auto credits_screen() {
    return std::to_array<Piece>({
        blank(4),
        centred("VANDREL BBS LISTINGS", C::LightBlue),
        centred("A KYPRAN DOOR FOR YOUR BOARD", C::LightMagenta),
        centred("KEEPS A LIST OF BOARDS TO CALL", C::BrightWhite),
        blank(1),
        centred("VIEW THE LIST OR ADD YOUR OWN", C::LightGreen),
        blank(1),
        centred("BULLETINS ARE MADE FOR YOU", C::LightMagenta),
        blank(1),
        centred("FREE FOR EVERY SYSOP", C::BrightWhite),
        centred("THANKS FOR CALLING", C::Yellow),
        centred("ENJOY THE DOOR!", C::LightRed),
        blank(2),
    });
}

// Down to the prompt, which the answer follows.
constexpr auto menu_screen(std::string_view version) {
    // The letters here are display text only; main_menu compares the answers itself, so a changed
    // command has to be changed in both places.
    return std::to_array<Piece>({
        blank(3),
        line("VANDREL ", C::Yellow, 30),
        part("v ", C::LightGreen, 37),
        line(version, C::LightRed),
        blank(2),
        line("View", C::LightRed, 41),
        line("Add", C::LightBlue, 41),
        line("Quit", C::LightGreen, 41),
        blank(3),
        part("COMMAND ", C::LightMagenta, 29),
        part(" = ", C::Yellow),
        part(" [ ", C::BrightWhite),
        part(" V,", C::LightRed),
        part(" A,", C::LightBlue),
        part(" Q ", C::LightGreen),
        part(" ]", C::BrightWhite),
        part("   ", C::LightMagenta),
    });
}

// Down to the prompt; the read adds two spaces in the last colour.
constexpr auto add_question_screen() {
    return std::to_array<Piece>({
        blank(5),
        part("DO YOU WANT TO ADD A BBS LISITNG ", C::Yellow, 25),
        line(" ? ", C::LightRed),
        blank(2),
        line("Yes", C::LightMagenta, 40),
        line("No ", C::LightRed, 40),
        blank(1),
        part("COMMAND  ", C::BrightWhite, 32),
        part(" = ", C::Yellow),
        part(" [ ", C::LightGreen),
        part("Y ", C::LightMagenta),
        part("/", C::Yellow),
        part(" N", C::LightRed),
        part(" ] ", C::LightGreen),
    });
}

// The trailing space separates the two halves and counts in the centring: 18 and 11 characters are
// centred as one text of 29. The second half takes no indent, since it continues the same line.
constexpr std::string_view kGoodbyeFirst = "COME BACK AND ADD ";
constexpr std::string_view kGoodbyeSecond = "YOUR BOARD!";

constexpr auto goodbye_screen(std::string_view version) {
    return std::to_array<Piece>({
        blank(3),
        line("THANKS FOR USING ", C::LightBlue, 34),
        blank(1),
        line("VANDREL", C::BrightWhite, 28),
        blank(1),
        part("v ", C::LightCyan, 35),
        line(version, C::LightRed),
        blank(2),
        centred("VANDREL IS A KYPRAN DOOR", C::LightMagenta),
        // One centred line in two colours.
        part(kGoodbyeFirst, C::Yellow, centring(kGoodbyeFirst.size() + kGoodbyeSecond.size())),
        line(kGoodbyeSecond, C::LightGreen),
        centred("SEE YOU ON THE NEXT CALL", C::BrightWhite),
        blank(2),
    });
}

}  // namespace

void show_pieces(Door& door, std::span<const Piece> pieces) {
    LocationScope scope(door, location::kScreens);
    for (const Piece& p : pieces) {
        // A piece with empty lines is nothing else: its text, colour and indent are not looked at.
        if (p.empty_lines > 0) {
            empty_lines(door, p.empty_lines);
            continue;
        }
        if (p.indent == 0) {
            show(door, p.text, p.color);
        } else {
            // The indent goes out in the same call as the text: 38 spaces and "WELCOME" make one
            // string of 45 characters.
            show(door, Bytes(p.indent, ' ') + Bytes(p.text), p.color);
        }
        // Without a line end the next piece continues on this line, which is how one line gets
        // several colours and how a prompt stays open for its answer.
        if (p.line_end) end_line(door);
    }
}

void begin_screen(Door& door) {
    LocationScope scope(door, location::kScreens);
    // The form feed goes before the status bar, so the bar belongs to the new screen. Loops that
    // ask again call this on each pass, which draws the bar afresh.
    print_line(door, door.state.form_feed);
    draw_status_bar(door);
}

void show_line(Door& door, std::string_view text, TextColor color) {
    show(door, text, color);
    end_line(door);
}

void empty_lines(Door& door, int n) {
    LocationScope scope(door, location::kScreens);
    // Zero or a negative count prints nothing.
    for (int i = 0; i < n; ++i) {
        end_line(door);
    }
}

void show_title(Door& door) {
    {
        // The inner block ends this scope before the credits are called. Without it the scope
        // would stay alive under the whole session, because the calls from here lead into the
        // menu's loop.
        LocationScope scope(door, location::kScreens);
        begin_screen(door);
        show_pieces(door, title_screen(door.state.door_version));
        wait_for_enter(door);
    }
    show_credits(door);
}

void show_credits(Door& door) {
    {
        LocationScope scope(door, location::kScreens);
        begin_screen(door);
        show_pieces(door, credits_screen());
        wait_for_enter(door);
    }
    main_menu(door);
}

void main_menu(Door& door) {
    LocationScope scope(door, location::kScreens);
    // An answer that matches no command just draws the menu again, as does coming back from
    // viewing or adding. There is no break after Q: leaving depends on exit_door not returning.
    for (;;) {
        begin_screen(door);
        show_pieces(door, menu_screen(door.state.door_version));
        const Bytes& answer = read_line(door);
        if (answer == "V" || answer == "v") {
            view_listings(door);
        } else if (answer == "A" || answer == "a") {
            ask_add_listing(door);
        } else if (answer == "Q" || answer == "q") {
            show_goodbye(door);
        }
    }
}

void ask_add_listing(Door& door) {
    LocationScope scope(door, location::kScreens);
    for (;;) {
        begin_screen(door);
        show_pieces(door, add_question_screen());
        // The two spaces are passed to the read instead of being a last piece of the screen.
        const Bytes& answer = read_line(door, "  ");
        // Back to the menu once the dialogue is over, whether the listing was stored or rejected;
        // adding another board starts from the menu again.
        if (answer == "Y" || answer == "y") {
            enter_listing(door);
            return;
        }
        if (answer == "N" || answer == "n") return;
    }
}

void show_goodbye(Door& door) {
    {
        LocationScope scope(door, location::kScreens);
        begin_screen(door);
        show_pieces(door, goodbye_screen(door.state.door_version));
    }
    // Called after the block has closed its scope, and without waiting for a key, so the goodbye
    // text is the last thing this function draws.
    exit_door(door);
}

}  // namespace kypran
