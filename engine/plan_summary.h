// How a plan reads in the journal: one summary line per pass and the
// per-file detail behind it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/action.h"

namespace lumvale {

// The detail label of a kind: "uploaded", "downloaded", "removed here",
// "removed on server", "conflict copy", "read-only kept".
std::string_view detail_label(ActionKind kind);

// One item {action, path, label} per action in plan order, at most the first 400.
nlohmann::json actions_detail(const Plan& actions);

// "Synced: 3 uploaded, 1 downloaded, 2 removed, 2 other change(s)", each part
// only when its count is non-zero; nothing for an empty plan.
std::optional<std::string> summarize_actions(const Plan& actions);

}  // namespace lumvale
