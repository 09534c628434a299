// Paths and identifiers that arrive in the host's requests. They name
// items of the server's tree and must never reach outside it: a ".."
// or "." component, an absolute or drive path, a backslash, a NUL or other
// control character, or a percent escape that survived decoding (a
// double-encoded "%2e%2e") is refused before anything is looked up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvale::fod {

// The provider path a request's value names (surrounding "/" of a relative
// path stripped), or nothing when the value is refused.
std::optional<std::string> safe_request_path(std::string_view value);

}  // namespace lumvale::fod
