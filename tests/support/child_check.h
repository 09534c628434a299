// Runs a check in a forked child, for checks that change what the process
// may do (its user, its limits) and must not leave the change behind.
#pragma once

#include <functional>

namespace lumvale {

// In a child: `prepare` first (false ends the child as failed), then
// `check`; an exception from either counts as failure. Returns whether the
// child ended with success; false as well when no child could be forked.
bool check_in_child(const std::function<bool()>& prepare, const std::function<bool()>& check);

}  // namespace lumvale
