#include "app/status_badge.h"

#include "app/palette.h"

namespace lumvale {

BadgeLook badge_look(std::string_view state) {
    if (state == "ok") return {"✓", C_INDIGO, C_MUT};
    if (state == "syncing") return {"⟳", C_WARN, C_MUT};
    if (state == "checking") return {"⟳", C_MUT, C_MUT};
    if (state == "error") return {"!", C_DANGER, C_MUT};
    if (state == "paused") return {"‖", C_MUT, C_MUT};
    if (state == "blocked") return {"⛔", C_DANGER, C_DANGER};
    return {"•", C_FAINT, C_MUT};
}

}  // namespace lumvale
