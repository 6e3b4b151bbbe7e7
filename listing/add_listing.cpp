#include "listing/add_listing.h"

#include "core/text.h"
#include "door/line_input.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/palette.h"
#include "listing/bulletins.h"
#include "listing/listing_record.h"
#include "listing/screens.h"

namespace kypran {

namespace {

using C = TextColor;

struct Question {
    std::string_view inside;  // the guide between its brackets, as wide as the field
    C guide_color;
    std::string_view text;  // the question; its answer echoes in the same colour
    C color;
    bool upper;
    Bytes ListingWork::*field;
};

const Question kQuestions[] = {
    {"-------------------------", C::LightRed, " WHAT IS THE NAME OF THE BBS?  ", C::BrightWhite,
     true, &ListingWork::board_name},
    {"-----------", C::Yellow, " WHAT CITY IS THE BBS IN?  ", C::LightGreen, true,
     &ListingWork::city},
    {"--", C::BrightWhite, " WHAT STATE?  ", C::LightCyan, true, &ListingWork::state},
    {"***", C::LightBlue, " WHAT IS THE AREA CODE?  ", C::LightRed, false, &ListingWork::area_code},
    {"***-****", C::LightMagenta, " WHAT IS THE PHONE NUMBER?  ", C::Yellow, false,
     &ListingWork::phone_number},
};

// The guide has one space fewer before its bracket than the question is
// long, so the part between the brackets stands above the answer.
void ask(Door& door, ListingWork& w, const Question& q) {
    empty_lines(door, 1);
    show_line(door, Bytes(q.text.size() - 1, ' ') + "[" + Bytes(q.inside) + "]", q.guide_color);
    show(door, q.text, q.color);
    const Bytes& answer = read_line(door);
    w.*q.field = fit_to_width(q.upper ? upper_case(answer) : answer, q.inside.size());
}

void show_value(Door& door, std::string_view label, std::string_view value) {
    show(door, label, C::LightGreen);
    show_line(door, value, C::BrightWhite);
}

}  // namespace

void enter_listing(Door& door) {
    LocationScope scope(door, location::kScreens);
    ListingWork w;
    w.database = database::open(door);
    begin_screen(door);
    empty_lines(door, 1);
    show_line(door, Bytes(79, '-'), C::LightBlue);
    show_line(door, Bytes(26, ' ') + "VANDREL INFO", C::LightRed);
    show_line(door, Bytes(79, '-'), C::LightBlue);
    for (const Question& q : kQuestions) {
        ask(door, w, q);
    }
    confirm_listing(door, w);
}

void confirm_listing(Door& door, ListingWork& w) {
    LocationScope scope(door, location::kScreens);
    for (;;) {
        begin_screen(door);
        empty_lines(door, 2);
        show_line(door, Bytes(33, ' ') + "CONFIRMING DATA! ", C::LightRed);
        empty_lines(door, 2);
        show_line(door, " THIS IS WHAT YOU WILL HAVE AS THE LISTING :", C::Yellow);
        empty_lines(door, 1);
        show_value(door, "   BBS NAME: ", w.board_name);
        show_value(door, "       CITY: ", w.city);
        show_value(door, "      STATE: ", w.state);
        show_value(door, "   AREACODE: ", w.area_code);
        show_value(door, "PHONENUMBER: ", w.phone_number);
        empty_lines(door, 2);
        show(door, " IS THIS THE INFORMATION YOU WANT LISTED ? ", C::LightMagenta);
        show(door, " [", C::LightBlue);
        show(door, " Y ", C::LightGreen);
        show(door, "/", C::Yellow);
        show(door, " N ", C::LightMagenta);
        show(door, "] ", C::LightBlue);
        show(door, "", C::LightRed);
        const Bytes& answer = read_line(door);
        if (answer == "Y" || answer == "y") {
            store_listing(door, w);
            return;
        }
        if (answer == "N" || answer == "n") {
            reject_listing(door, w);
            return;
        }
    }
}

void reject_listing(Door& door, ListingWork& w) {
    LocationScope scope(door, location::kScreens);
    empty_lines(door, 2);
    show(door, " OK", C::LightGreen);
    show(door, ",", C::Yellow);
    show(door, " IT WILL ", C::BrightWhite);
    show(door, "NOT", C::LightRed);
    show_line(door, " BE PUT IN THE DATABASE! ", C::BrightWhite);
    empty_lines(door, 1);
    wait_for_enter(door);
    database::close(door, w.database);
}

void store_listing(Door& door, ListingWork& w) {
    LocationScope scope(door, location::kScreens);
    ListingRecord r{w.board_name, w.city,         w.state,
                    w.area_code,  w.phone_number, door.platform.clock().today()};
    database::append_record(door, w.database, r);
    database::close(door, w.database);
    empty_lines(door, 3);
    show(door, "OK! ", C::LightMagenta);
    show(door, " THE ", C::Yellow);
    show(door, "BBSLISTING", C::LightGreen);
    show(door, " WILL BE ", C::Yellow);
    show(door, "ADDED", C::LightRed);
    show(door, " TO THE DATABASE ", C::Yellow);
    show_line(door, "!", C::BrightWhite);
    empty_lines(door, 1);
    show_line(door, "PLEASE STANDBY", C::LightRed);
    empty_lines(door, 1);
    // Left open: the bulletins' progress dots continue this line.
    show(door, "WORKING !  ", C::LightMagenta);
    make_bulletins(door);
}

}  // namespace kypran
