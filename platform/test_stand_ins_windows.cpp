// Stand-ins the unit tests need in the Windows cross build, where the real
// ones cannot build: mkdtemp (POSIX, missing from MinGW) for the shared
// temporary folders, and the engine's sha256_hex, whose own file hashes
// through OpenSSL (no MinGW build in Debian). Both go through the same
// platform code as the product (random names, the platform's SHA-256), and
// are linked into test programs only.
#include "platform/test_stand_ins_windows.h"

#include <direct.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/atomic_write.h"
#include "engine/paths.h"
#include "platform/sha256.h"

extern "C" char* mkdtemp(char* name_template) {
    const std::size_t len = std::strlen(name_template);
    if (len < 6 || std::strcmp(name_template + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = lumvale::random_suffix(6);
        std::memcpy(name_template + len - 6, suffix.data(), 6);
        if (::_mkdir(name_template) == 0) return name_template;
        if (errno != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

namespace lumvale {

std::string sha256_hex(std::string_view data) {
    platform::Sha256 digest;
    digest.add(data);
    return digest.hex();
}

}  // namespace lumvale
