// Unpacking a downloaded build into the stage directory, never writing
// outside it.
//
// Every entry is checked before anything of it is written: an absolute
// path, a ".." step, a link that leads outside the stage (a symbolic link
// whose target is absolute or climbs above the stage, or whose ".." steps
// follow a name, which may itself be a link; a hard link to a path that is
// not a plain relative one inside), an entry whose folders include a link
// unpacked before it, a device or other special file, or more bytes than
// the bound in total refuse the whole archive. The caller then
// discards the stage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace lumvale {

class UnpackError : public IoError {
public:
    using IoError::IoError;
};

struct UnpackLimits {
    // Bytes written in total; more is taken for a decompression bomb.
    std::uint64_t max_total_bytes = std::uint64_t{2} << 30;  // 2 GiB
    std::uint64_t max_entries = 200000;
};

enum class ArchiveFormats {
    TarOrZip,  // a tar archive of any compression, recognised by content, else a zip
    ZipOnly,
};

// Unpacks `archive` into the existing folder `dest`. UnpackError naming the
// refused entry or the archive's own error; what was written so far stays
// for the caller to remove.
void unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                    ArchiveFormats formats = ArchiveFormats::TarOrZip, const UnpackLimits& limits = {});

// The same rules without writing anything: for an archive another tool
// unpacks (ditto on macOS), read once to the end first.
void check_archive(const std::filesystem::path& archive, ArchiveFormats formats = ArchiveFormats::ZipOnly,
                   const UnpackLimits& limits = {});

// The entry-path rule alone: "/"-separated (a backslash counts as one),
// relative, without "..", not empty once "." steps are dropped. Gives the
// cleaned relative path or nothing.
std::optional<std::string> safe_entry_path(std::string_view name);

// The symbolic-link rule alone, for a link stored at `entry_path` (already
// cleaned) pointing at `target`.
bool safe_link_target(const std::string& entry_path, std::string_view target);

}  // namespace lumvale
