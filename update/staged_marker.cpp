/*
 * Keeps the record of a staged update in a JSON file and decides whether a stored one may still be
 * used. Reading takes nothing in the file on faith: it checks the types, the version against the
 * running one and that the payload exists inside the stage, and gives nothing otherwise. Clearing
 * removes both the marker and the stage directory.
 */
#include "update/staged_marker.h"

#include <cmath>
#include <system_error>

#include "app/conf/build_settings.h"
#include "base/json_file.h"
#include "update/version_order.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// Applying hands the payload to an install script: a marker edited to name
// anything but what staging unpacked must not get that far.
bool inside_stage(const HomePaths& paths, const std::string& payload) {
    if (payload.empty()) return false;
    const fs::path p(payload);
    if (!p.is_absolute()) return false;
    // Checked before normalising, which would turn link/../x into x although on disk the .. starts
    // from the link's target.
    for (const auto& step : p) {
        if (step == "..") return false;
    }
    const fs::path rel = p.lexically_normal().lexically_relative(paths.update_stage.lexically_normal());
    // With stage /h/s, /h/s/a/b gives a/b and passes, /h/t gives ../t and fails, and the stage
    // itself gives "." and fails.
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

void _write_staged_marker(const HomePaths& paths, const std::string& version, const std::string& payload,
                          std::int64_t staged_at) {
    nlohmann::ordered_json mark = {{"version", version}, {"payload", payload}, {"staged_at", staged_at}};
    AtomicWriteOptions options;
    options.temp_name = paths.update_staged.filename().string() + ".tmp";
    write_json_file(paths.update_staged, mark, -1, options);
}

std::optional<StagedUpdate> _read_staged_update(const HomePaths& paths, std::string_view running_version) {
    try {
        const auto mark = read_json_file(paths.update_staged);
        if (!mark.is_object()) return std::nullopt;
        StagedUpdate staged;
        if (auto it = mark.find("version"); it != mark.end() && it->is_string()) staged.version = *it;
        if (auto it = mark.find("payload"); it != mark.end() && it->is_string()) staged.payload = *it;
        if (auto it = mark.find("staged_at"); it != mark.end() && it->is_number()) {
            const double t = it->get<double>();
            // Bounded first, as casting a double outside the int64 range is undefined.
            if (std::isfinite(t) && std::fabs(t) < 1e15) staged.staged_at = static_cast<std::int64_t>(t);
        }
        if (!version_newer(staged.version, running_version)) return std::nullopt;
        std::error_code ec;
        if (!inside_stage(paths, staged.payload) || !fs::exists(fs::path(staged.payload), ec)) return std::nullopt;
        return staged;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<StagedUpdate> _read_staged_update() { return _read_staged_update(home_paths(), APP_VERSION); }

void _clear_staged_update(const HomePaths& paths) {
    std::error_code ec;
    // Marker first, so an interruption leaves no marker naming a half-deleted stage.
    fs::remove(paths.update_staged, ec);
    fs::remove_all(paths.update_stage, ec);
}

}  // namespace lumvale
