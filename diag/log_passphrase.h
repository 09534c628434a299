// The log passphrase this build was configured with (the CMake setting
// LUMVALE_LOG_PASSPHRASE): 36 printable ASCII characters shared with the
// operator's log reader. Never logged.
#pragma once

#include <string>

namespace lumvale {

inline constexpr std::size_t LOG_PASSPHRASE_LENGTH = 36;

const std::string& build_log_passphrase();

}  // namespace lumvale
