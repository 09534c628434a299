/*
 * Turns a plan into journal text at two levels of detail. actions_detail lists single actions up
 * to a cap, naming each by its kind and by detail_label, while summarize_actions counts the whole
 * plan. The counts can therefore exceed the listed items: 450 uploads read as "450 uploaded"
 * beside 400 items.
 */
#include "engine/plan_summary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "engine/journal.h"

namespace lumvale {

std::string_view detail_label(ActionKind kind) {
    // There is no default, so compilers that warn about unhandled enumerators can point here when
    // a kind is added; such a kind falls through to its plain name.
    switch (kind) {
        case ActionKind::upload: return "uploaded";
        case ActionKind::download: return "downloaded";
        case ActionKind::delete_local: return "removed here";
        case ActionKind::delete_remote: return "removed on server";
        case ActionKind::conflict: return "conflict copy";
        case ActionKind::ro_localchange: return "read-only kept";
    }
    return action_kind_name(kind);
}

nlohmann::json actions_detail(const Plan& actions) {
    // Starting from an explicit array makes an empty plan give [] and not null.
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < actions.size() && i < EVENT_FILES_MAX; ++i) {
        const Action& a = actions[i];
        items.push_back({{"action", std::string(action_kind_name(a.kind))},
                         {"path", a.path},
                         {"label", std::string(detail_label(a.kind))}});
    }
    return items;
}

std::optional<std::string> summarize_actions(const Plan& actions) {
    std::size_t uploaded = 0, downloaded = 0, removed = 0, other = 0;
    for (const Action& a : actions) {
        switch (a.kind) {
            case ActionKind::upload: ++uploaded; break;
            case ActionKind::download: ++downloaded; break;
            case ActionKind::delete_local:
            case ActionKind::delete_remote: ++removed; break;
            // Conflicts and read-only changes land here, as would a newly added kind, so each
            // action is counted exactly once.
            default: ++other; break;
        }
    }
    std::vector<std::string> parts;
    if (uploaded) parts.push_back(fmt::format("{} uploaded", uploaded));
    if (downloaded) parts.push_back(fmt::format("{} downloaded", downloaded));
    if (removed) parts.push_back(fmt::format("{} removed", removed));
    if (other) parts.push_back(fmt::format("{} other change(s)", other));
    if (parts.empty()) return std::nullopt;
    return "Synced: " + fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace lumvale
