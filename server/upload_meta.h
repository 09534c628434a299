// What an upload says about itself besides its bytes: the version it
// started from (If-Match and/or ?expected_sha) and its modification time
// (?mtime). Each reader gives the value or throws ApiError 400.
//
// Pure; safe on any thread.
#pragma once

#include <optional>
#include <string>

namespace lumvale::server {

// The base hash in lower case (a bare, quoted or weak "W/" tag, either
// source), nothing when neither is given. 400 when one is not 64
// hexadecimal digits or the two differ.
std::optional<std::string> upload_base_of(const std::optional<std::string>& if_match,
                                          const std::optional<std::string>& expected_sha);

// Epoch seconds from `text`, `now` when it is empty; 400 when it is not a
// finite number.
double upload_mtime_of(const std::string& text, double now);

}  // namespace lumvale::server
