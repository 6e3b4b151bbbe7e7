// The listing view: every record of BBS.DAT as one 80-column coloured row.
#pragma once

#include "door/door_state.h"

namespace kypran {

void view_listings(Door& door);

}  // namespace kypran
