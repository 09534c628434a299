/*
 * Works out the level a path has under a user's grants and turns a missing one into a 403.
 * resolve_grant picks the deciding grant, the level methods apply the administrator and root file
 * rules before it, and the require methods call refuse when the level falls short. refuse resolves
 * the path again, because a level does not carry the key its message names.
 */
#include "server/access.h"

#include "server/api_error.h"

namespace lumvale::server {

namespace {

bool covers(std::string_view key, std::string_view path) {
    return path == key || (path.size() > key.size() && path.substr(0, key.size()) == key &&
                           path[key.size()] == '/');
}

std::string first_segment(std::string_view path) {
    std::size_t slash = path.find('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

}  // namespace

Decision resolve_grant(const Grants& grants, std::string_view path) {
    // Below the -1 given to "*", so that grant can still win when no prefix covers the path.
    long best = -2;
    const std::pair<std::string, std::string>* chosen = nullptr;
    for (const auto& grant : grants) {
        long specificity;
        if (grant.first == "*") specificity = -1;
        else if (covers(grant.first, path)) specificity = static_cast<long>(grant.first.size());
        else continue;
        if (specificity > best) {
            best = specificity;
            chosen = &grant;
        }
    }
    Decision d;
    if (!chosen) return d;
    d.key = chosen->first;
    // For "none" the key stays set without a level, which lets refuse name the closed folder.
    if (chosen->second != "none") d.level = chosen->second;
    return d;
}

std::optional<std::string> Access::file_level(std::string_view path) const {
    if (is_admin_) return std::string("rw");
    // Must come before the grants, since "*" would otherwise give a root file a level.
    if (path.find('/') == std::string_view::npos) return std::nullopt;
    return resolve_grant(grants_, path).level;
}

std::optional<std::string> Access::folder_level(std::string_view path) const {
    if (is_admin_) return std::string("rw");
    return resolve_grant(grants_, path).level;
}

bool Access::sees_into(std::string_view folder) const {
    if (is_admin_ || folder_level(folder)) return true;
    for (const auto& [key, level] : grants_) {
        if (level == "none" || key == "*") continue;
        // The arguments are swapped here: this asks whether the grant lies below the folder, as
        // "Archive/2024" does for "Archive".
        if (folder.empty() || (key.size() > folder.size() && covers(folder, key))) return true;
    }
    return false;
}

void Access::refuse(std::string_view path, bool folder, bool read_only) const {
    if (!folder && path.find('/') == std::string_view::npos) {
        throw ApiError(403, "Files outside a folder are not accessible on this computer");
    }
    Decision d = resolve_grant(grants_, path);
    // "*" names no folder, so "Misc/a.txt" is reported as "Misc".
    std::string name = d.key.empty() || d.key == "*" ? first_segment(path) : d.key;
    if (read_only) throw ApiError(403, "Folder " + name + " is read-only for this computer");
    throw ApiError(403, "Folder " + name + " is not accessible on this computer");
}

void Access::require_file_read(std::string_view path) const {
    if (!file_level(path)) refuse(path, false, false);
}

void Access::require_file_write(std::string_view path) const {
    auto level = file_level(path);
    // refuse does not return, so level holds a value from here on.
    if (!level) refuse(path, false, false);
    if (*level != "rw") refuse(path, false, true);
}

void Access::require_folder_write(std::string_view path) const {
    auto level = folder_level(path);
    if (!level) refuse(path, true, false);
    if (*level != "rw") refuse(path, true, true);
}

}  // namespace lumvale::server
