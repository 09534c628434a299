// Who may see and change which paths.
//
// A user's grants map "*" or a relative path prefix to "rw", "ro" or
// "none". The most specific grant covering a path decides (a prefix covers
// whole segments only: "Doc" does not cover "Docs/a.txt"); "none" or no
// covering grant hides the path. Administrators may do everything
// everywhere; for everyone else, files lying loose in the root are hidden.
// These are the same rules the client plans with, so the server never
// refuses what the client was allowed to plan, and enforces them itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumvale::server {

using Grants = std::vector<std::pair<std::string, std::string>>;  // key -> level

struct Decision {
    std::optional<std::string> level;  // "rw", "ro", nothing for hidden
    std::string key;                   // the grant that decided, "" when none
};

// The most specific grant covering `path`, "none" resolving to nothing.
Decision resolve_grant(const Grants& grants, std::string_view path);

class Access {
public:
    Access(bool is_admin, Grants grants) : is_admin_(is_admin), grants_(std::move(grants)) {}

    bool is_admin() const { return is_admin_; }
    const Grants& grants() const { return grants_; }

    // Level of a file path ("rw", "ro" or nothing).
    std::optional<std::string> file_level(std::string_view path) const;
    // Level of a folder path; a folder follows its own grant, also at the top.
    std::optional<std::string> folder_level(std::string_view path) const;
    // Whether anything at or below `folder` is visible ("" is the root).
    bool sees_into(std::string_view folder) const;

    // Throw ApiError 403 with the wording the client classifies:
    // "Folder X is read-only for this computer" and
    // "Folder X is not accessible on this computer".
    void require_file_read(std::string_view path) const;
    void require_file_write(std::string_view path) const;
    void require_folder_write(std::string_view path) const;

private:
    [[noreturn]] void refuse(std::string_view path, bool folder, bool read_only) const;

    bool is_admin_;
    Grants grants_;
};

}  // namespace lumvale::server
