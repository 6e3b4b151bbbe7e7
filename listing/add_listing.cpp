/*
 * Asks the caller for a new listing one field at a time, shows the answers for confirmation, and
 * then stores or drops them. One ListingWork, holding the answers and the open database, is passed
 * by reference from the questions through the confirmation to the storing or rejecting step.
 * Whichever of those two runs closes the database, and only the storing one writes to it. Storing
 * also has the bulletins made again from the database.
 */
#include "listing/add_listing.h"

#include <array>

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
    // A pointer to member, so that one function can ask every question and put the answer in its
    // own place.
    Bytes ListingWork::*field;
};

// Asked in this order. The length of a guide is also the width its answer is stored in, so
// changing a guide's looks can change the record: "***-****" makes the phone number 8 wide.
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
    // " WHAT STATE?  " is 14 long, so 13 spaces and the bracket fill 14 columns, and both the
    // guide and the answer start in column 15. A question must not be empty, or size() - 1 would
    // wrap to a huge count.
    show_line(door, Bytes(q.text.size() - 1, ' ') + "[" + Bytes(q.inside) + "]", q.guide_color);
    show(door, q.text, q.color);
    const Bytes& answer = read_line(door);
    // Upper case comes first, then the fitting, so the width holds for the text as it is stored.
    w.*q.field = fit_to_width(q.upper ? upper_case(answer) : answer, q.inside.size());
}

constexpr auto info_screen() {
    return std::to_array<Piece>({
        blank(1),
        line(kDashes.substr(0, 79), C::LightBlue),
        line("VANDREL INFO", C::LightRed, 26),
        line(kDashes.substr(0, 79), C::LightBlue),
    });
}

// Down to the prompt, which the answer follows. Each value after its label.
auto confirm_screen(const ListingWork& w) {
    // Built from w on each call, so it cannot be constexpr like the fixed screens here.
    return std::to_array<Piece>({
        blank(2),
        line("CONFIRMING DATA! ", C::LightRed, 33),
        blank(2),
        line(" THIS IS WHAT YOU WILL HAVE AS THE LISTING :", C::Yellow),
        blank(1),
        part("   BBS NAME: ", C::LightGreen),
        line(w.board_name, C::BrightWhite),
        part("       CITY: ", C::LightGreen),
        line(w.city, C::BrightWhite),
        part("      STATE: ", C::LightGreen),
        line(w.state, C::BrightWhite),
        part("   AREACODE: ", C::LightGreen),
        line(w.area_code, C::BrightWhite),
        part("PHONENUMBER: ", C::LightGreen),
        line(w.phone_number, C::BrightWhite),
        blank(2),
        part(" IS THIS THE INFORMATION YOU WANT LISTED ? ", C::LightMagenta),
        part(" [", C::LightBlue),
        part(" Y ", C::LightGreen),
        part("/", C::Yellow),
        part(" N ", C::LightMagenta),
        part("] ", C::LightBlue),
        part("", C::LightRed),
    });
}

constexpr auto rejected_screen() {
    return std::to_array<Piece>({
        blank(2),
        part(" OK", C::LightGreen),
        part(",", C::Yellow),
        part(" IT WILL ", C::BrightWhite),
        part("NOT", C::LightRed),
        line(" BE PUT IN THE DATABASE! ", C::BrightWhite),
        blank(1),
    });
}

constexpr auto stored_screen() {
    return std::to_array<Piece>({
        blank(3),
        part("OK! ", C::LightMagenta),
        part(" THE ", C::Yellow),
        part("BBSLISTING", C::LightGreen),
        part(" WILL BE ", C::Yellow),
        part("ADDED", C::LightRed),
        part(" TO THE DATABASE ", C::Yellow),
        line("!", C::BrightWhite),
        blank(1),
        line("PLEASE STANDBY", C::LightRed),
        blank(1),
        // Left open: the bulletins' progress dots continue this line.
        part("WORKING !  ", C::LightMagenta),
    });
}

}  // namespace

void enter_listing(Door& door) {
    LocationScope scope(door, location::kScreens);
    ListingWork w;
    // Opened before the first question and held open while the caller types, until the listing is
    // stored or rejected.
    w.database = database::open(door);
    begin_screen(door);
    show_pieces(door, info_screen());
    for (const Question& q : kQuestions) {
        ask(door, w, q);
    }
    // w lives in this function, so the confirmation and what follows it must finish before this
    // returns.
    confirm_listing(door, w);
}

void confirm_listing(Door& door, ListingWork& w) {
    LocationScope scope(door, location::kScreens);
    // Only a single Y or N in either case leaves the loop. An empty line or "YES" shows the whole
    // screen again, and there is no way back to a single question.
    for (;;) {
        begin_screen(door);
        show_pieces(door, confirm_screen(w));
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
    show_pieces(door, rejected_screen());
    wait_for_enter(door);
    // Closed only after the caller has pressed Enter; the number left in w.database must not be
    // used after this.
    database::close(door, w.database);
}

void store_listing(Door& door, ListingWork& w) {
    LocationScope scope(door, location::kScreens);
    // The values go in by position, so their order must match the record's fields. The date is
    // that of the confirmation, not of the first question.
    ListingRecord r{w.board_name, w.city,         w.state,
                    w.area_code,  w.phone_number, door.platform.clock().today()};
    database::append_record(door, w.database, r);
    // Closed before the bulletins are made, because each of them opens the database for itself and
    // has to find the new record there.
    database::close(door, w.database);
    // Noted before anything more is shown: if the call ends during the output below, door.owed
    // still holds the work of making both bulletins without progress dots.
    owe_bulletins(door);
    show_pieces(door, stored_screen());
    // Clears door.owed once both bulletins are written, then tells the caller and waits for Enter.
    make_bulletins(door);
}

}  // namespace kypran
