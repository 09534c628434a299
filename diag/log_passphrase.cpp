/*
 * Decodes the build's hex setting into the log passphrase once, on first use, and hands out the
 * same string afterwards.
 */
#include "diag/log_passphrase.h"

#include <string_view>

#ifndef LUMVALE_LOG_PASSPHRASE_HEX
#error "LUMVALE_LOG_PASSPHRASE_HEX must come from the build (diag/CMakeLists.txt)"
#endif

namespace lumvale {

namespace {

constexpr std::string_view PASSPHRASE_HEX = LUMVALE_LOG_PASSPHRASE_HEX;
static_assert(PASSPHRASE_HEX.size() == 2 * LOG_PASSPHRASE_LENGTH,
              "the log passphrase must be 36 characters");

// Expects a hex digit and does not check: whatever is neither 0-9 nor a-f is computed as uppercase
// A-F.
constexpr int hex_digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
}

}  // namespace

const std::string& build_log_passphrase() {
    static const std::string passphrase = [] {
        std::string p;
        // Digits 4 and 1 give 4 * 16 + 1 = 65, the letter A.
        for (std::size_t i = 0; i < PASSPHRASE_HEX.size(); i += 2)
            p += static_cast<char>(hex_digit(PASSPHRASE_HEX[i]) * 16 + hex_digit(PASSPHRASE_HEX[i + 1]));
        return p;
    }();
    return passphrase;
}

}  // namespace lumvale
