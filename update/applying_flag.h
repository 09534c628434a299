// `_UPDATING`: set while this process hands over to an update script. While
// it is set, checks do nothing and further applies give true at once.
#pragma once

namespace lumvale {

bool update_applying();
// Sets the flag; false when it was already set.
bool begin_applying();
void end_applying();

}  // namespace lumvale
