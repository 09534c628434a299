// Checking the relative paths that arrive in requests and admin commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumvale::server {

// The canonical relative path ("/"-separated, NFC) of `raw`, or ApiError
// 400 naming `what` when it is empty, absolute, holds "..", ".", ":", a
// backslash, an empty segment, a control character or bytes that are not
// UTF-8: such a path could reach outside the tree on some client or mean two
// things.
std::string checked_relpath(std::string_view raw, std::string_view what = "path");

// "" for the root, else checked_relpath.
std::string checked_dir(std::string_view raw, std::string_view what = "dir");

// The folders above a path, shortest first: "a/b/c" -> "a", "a/b".
std::vector<std::string> parent_folders(std::string_view path);

}  // namespace lumvale::server
