#include "listing/screens.h"

#include <iterator>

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

Bytes spaces(std::size_t n) {
    return Bytes(n, ' ');
}

// Leading spaces that put the middle of a text near column 42.
Bytes centred(std::string_view text) {
    return spaces(41 - text.size() / 2) + Bytes(text);
}

struct Credit {
    std::string_view text;
    C color;
};

// Each at most 40 characters.
constexpr Credit kCredits[] = {
    {"VANDREL BBS LISTINGS", C::LightBlue},
    {"A KYPRAN DOOR FOR YOUR BOARD", C::LightMagenta},
    {"KEEPS A LIST OF BOARDS TO CALL", C::BrightWhite},
    {"VIEW THE LIST OR ADD YOUR OWN", C::LightGreen},
    {"BULLETINS ARE MADE FOR YOU", C::LightMagenta},
    {"FREE FOR EVERY SYSOP", C::BrightWhite},
    {"THANKS FOR CALLING", C::Yellow},
    {"ENJOY THE DOOR!", C::LightRed},
};
// Rows of the credits screen after each credit line: 0 or 1 empty lines.
constexpr int kEmptyAfterCredit[] = {0, 0, 1, 1, 1, 0, 0, 0};

constexpr std::string_view kGoodbyeFirst = "COME BACK AND ADD ";
constexpr std::string_view kGoodbyeSecond = "YOUR BOARD!";

}  // namespace

void begin_screen(Door& door) {
    LocationScope scope(door, location::kScreens);
    print_line(door, door.state.form_feed);
    draw_status_bar(door);
}

void show_line(Door& door, std::string_view text, TextColor color) {
    show(door, text, color);
    end_line(door);
}

void empty_lines(Door& door, int n) {
    LocationScope scope(door, location::kScreens);
    for (int i = 0; i < n; ++i) {
        end_line(door);
    }
}

void show_title(Door& door) {
    {
        LocationScope scope(door, location::kScreens);
        const DoorState& s = door.state;
        begin_screen(door);
        empty_lines(door, 6);
        show_line(door, spaces(38) + "WELCOME", C::LightGreen);
        empty_lines(door, 1);
        show_line(door, spaces(40) + "TO!", C::LightMagenta);
        empty_lines(door, 1);
        show_line(door, spaces(28) + "VANDREL", C::Yellow);
        show(door, spaces(35) + "v ", C::LightRed);
        show_line(door, s.door_version, C::LightBlue);
        empty_lines(door, 5);
        wait_for_enter(door);
    }
    show_credits(door);
}

void show_credits(Door& door) {
    {
        LocationScope scope(door, location::kScreens);
        begin_screen(door);
        empty_lines(door, 4);
        for (std::size_t i = 0; i < std::size(kCredits); ++i) {
            show_line(door, centred(kCredits[i].text), kCredits[i].color);
            empty_lines(door, kEmptyAfterCredit[i]);
        }
        empty_lines(door, 2);
        wait_for_enter(door);
    }
    main_menu(door);
}

void main_menu(Door& door) {
    LocationScope scope(door, location::kScreens);
    const DoorState& s = door.state;
    for (;;) {
        begin_screen(door);
        empty_lines(door, 3);
        show_line(door, spaces(30) + "VANDREL ", C::Yellow);
        show(door, spaces(37) + "v ", C::LightGreen);
        show_line(door, s.door_version, C::LightRed);
        empty_lines(door, 2);
        show_line(door, spaces(41) + "View", C::LightRed);
        show_line(door, spaces(41) + "Add", C::LightBlue);
        show_line(door, spaces(41) + "Quit", C::LightGreen);
        empty_lines(door, 3);
        show(door, spaces(29) + "COMMAND ", C::LightMagenta);
        show(door, " = ", C::Yellow);
        show(door, " [ ", C::BrightWhite);
        show(door, " V,", C::LightRed);
        show(door, " A,", C::LightBlue);
        show(door, " Q ", C::LightGreen);
        show(door, " ]", C::BrightWhite);
        show(door, "   ", C::LightMagenta);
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
        empty_lines(door, 5);
        show(door, spaces(25) + "DO YOU WANT TO ADD A BBS LISITNG ", C::Yellow);
        show_line(door, " ? ", C::LightRed);
        empty_lines(door, 2);
        show_line(door, spaces(40) + "Yes", C::LightMagenta);
        show_line(door, spaces(40) + "No ", C::LightRed);
        empty_lines(door, 1);
        show(door, spaces(32) + "COMMAND  ", C::BrightWhite);
        show(door, " = ", C::Yellow);
        show(door, " [ ", C::LightGreen);
        show(door, "Y ", C::LightMagenta);
        show(door, "/", C::Yellow);
        show(door, " N", C::LightRed);
        show(door, " ] ", C::LightGreen);
        const Bytes& answer = read_line(door, "  ");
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
        empty_lines(door, 3);
        show_line(door, spaces(34) + "THANKS FOR USING ", C::LightBlue);
        empty_lines(door, 1);
        show_line(door, spaces(28) + "VANDREL", C::BrightWhite);
        empty_lines(door, 1);
        show(door, spaces(35) + "v ", C::LightCyan);
        show_line(door, door.state.door_version, C::LightRed);
        empty_lines(door, 2);
        show_line(door, centred("VANDREL IS A KYPRAN DOOR"), C::LightMagenta);
        Bytes second = centred(Bytes(kGoodbyeFirst) + Bytes(kGoodbyeSecond));
        show(door, second.substr(0, second.size() - kGoodbyeSecond.size()), C::Yellow);
        show_line(door, kGoodbyeSecond, C::LightGreen);
        show_line(door, centred("SEE YOU ON THE NEXT CALL"), C::BrightWhite);
        empty_lines(door, 2);
    }
    exit_door(door);
}

}  // namespace kypran
