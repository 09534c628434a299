// The identity stamped on every placeholder: the file's full provider path
// as UTF-8 bytes, nothing added. It is the only link from a placeholder back
// to its file on the server, and it comes back from the platform, so it is
// checked before anything is read with it.
#pragma once

#include <string>
#include <string_view>

namespace lumvale::winfod {

std::string encode_identity(std::string_view provider_path);

// The provider path of an identity blob; std::invalid_argument when it is
// not well-formed UTF-8.
std::string decode_identity(std::string_view data);

// Whether `path` names something inside the tree: not empty, "/"-separated
// components none of which is empty, "." or "..", and no backslash, colon
// (drive letters, alternate streams) or NUL anywhere.
bool is_tree_path(std::string_view path);

// decode_identity, then std::invalid_argument when the path is not a tree
// path, so a forged or damaged placeholder can never read outside the root.
std::string tree_path_from_identity(std::string_view data);

}  // namespace lumvale::winfod
