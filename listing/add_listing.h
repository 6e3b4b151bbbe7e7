// The add-listing dialogue: five questions, the confirmation, store or reject.
#pragma once

#include "door/door_state.h"

namespace kypran {

// The listing being added, as it will be stored, and the open BBS.DAT.
struct ListingWork {
    Bytes board_name, city, state, area_code, phone_number;
    int database = 0;
};

// Runs the whole dialogue; the pending listing lives for this one pass.
void enter_listing(Door& door);
void confirm_listing(Door& door, ListingWork& w);
void store_listing(Door& door, ListingWork& w);
void reject_listing(Door& door, ListingWork& w);

}  // namespace kypran
