// Between absolute paths in the sync root and provider paths, the way the
// Windows file system sees them: "\" and "/" both separate, "." and ".."
// collapse, a drive ("C:") or a UNC share ("\\server\share") heads the path,
// and letter case does not matter when a path is matched against the root.
// Pure text functions, so they run and are tested on any system.
#pragma once

#include <string>
#include <string_view>

namespace lumvale::winfod {

// "\"-separated, "." and ".." collapsed, the drive or share kept as written.
std::string normalize_windows_path(std::string_view path);

// The provider path of `full_path` ("" for the root itself), its case as
// written in `full_path`. std::invalid_argument "'<full>' is not under sync
// root '<root>'" when it lies elsewhere.
std::string rel_from_full(std::string_view sync_root, std::string_view full_path);

// The absolute local path of a provider path (leading and trailing "/"
// ignored); "" gives the root.
std::string full_from_rel(std::string_view sync_root, std::string_view rel);

// Case folding for matching names the way the file system does: ASCII,
// Latin-1, Greek and Cyrillic capitals to small letters (each keeps its
// UTF-8 length, so positions found in the folded text hold in the original).
std::string fold_case(std::string_view text);

}  // namespace lumvale::winfod
