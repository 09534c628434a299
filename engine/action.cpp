#include "engine/action.h"

namespace lumvale {

std::string_view action_kind_name(ActionKind kind) {
    switch (kind) {
        case ActionKind::upload: return "upload";
        case ActionKind::download: return "download";
        case ActionKind::delete_local: return "delete_local";
        case ActionKind::delete_remote: return "delete_remote";
        case ActionKind::conflict: return "conflict";
        case ActionKind::ro_localchange: return "ro_localchange";
    }
    return "other";
}

std::string_view display_kind(ActionKind kind) {
    switch (kind) {
        case ActionKind::upload: return "up";
        case ActionKind::download: return "down";
        case ActionKind::delete_local:
        case ActionKind::delete_remote: return "del";
        case ActionKind::conflict:
        case ActionKind::ro_localchange: return "conflict";
    }
    return "other";
}

void to_json(nlohmann::json& j, const Action& a) {
    nlohmann::json detail = nullptr;
    if (const auto* e = a.entry()) {
        detail = e->with_path(a.path);
    } else if (const auto* m = std::get_if<MovedDetail>(&a.detail)) {
        detail = nlohmann::json{{"moved", m->moved}};
    }
    j = nlohmann::json::array({std::string(action_kind_name(a.kind)), a.path, detail});
}

}  // namespace lumvale
