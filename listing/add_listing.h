// The add-listing dialogue: five questions, the confirmation, store or reject.
#pragma once

#include "door/door_state.h"

namespace kypran {

void enter_listing(Door& door);
void confirm_listing(Door& door);
void store_listing(Door& door);
void reject_listing(Door& door);

}  // namespace kypran
