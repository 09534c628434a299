// The operator's side of the encrypted log: turns a log file (or a report's
// log tail) back into text, given the server's RSA private key and the log
// passphrase. Not used by the device, which never reads its logs in clear.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "diag/log_passphrase.h"

namespace lumvale {

// A log that cannot be opened with the keys given.
class LogDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LogDecodeKeys {
    std::string private_key_pem;  // the server's RSA private key; "" when not at hand
    std::string passphrase = build_log_passphrase();
};

// The entries' text, each followed by "\n" (an entry with a trace spans
// several lines). An envelope line "LVDIAGv2 ..." sets the content key of the
// lines after it; "$1$" lines open under the passphrase's key; a line that is
// no token was written in clear and is kept as it is. A trailing "\r" on a
// line is ignored. Throws LogDecodeError when an envelope cannot be opened
// (no private key, wrong key) or the private key cannot be read.
std::string decode_log_text(std::string_view file_text, const LogDecodeKeys& keys);

// The same for a file; LogDecodeError also when it cannot be read.
std::string decode_log_file(const std::filesystem::path& path, const LogDecodeKeys& keys);

}  // namespace lumvale
