// The one way a file is rewritten: write a temporary file in the same folder,
// flush it to disk, then rename it over the target. Readers in other
// processes see either the previous content or the new one, never a mix, and
// a crash before the rename leaves the previous file untouched.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumvale {

struct AtomicWriteOptions {
    // Exact name of the temporary file (same folder as the target). When
    // empty, the name is temp_prefix followed by a random suffix.
    std::string temp_name;
    // Prefix of a random temporary name; empty means "." + target name + ".tmp-".
    std::string temp_prefix;
    // Create the file readable and writable by the owner only (secrets).
    bool owner_only = false;
    // fsync the file before the rename; files rewritten twice a second for
    // display only (transfer progress) skip it.
    bool durable = true;
};

// Writes `data` to `target` atomically. Creates the parent folder when
// missing. On failure the temporary file is removed, the target is left as it
// was, and an IoError propagates.
void atomic_write(const std::filesystem::path& target, std::string_view data,
                  const AtomicWriteOptions& options = {});

// Hands one piece of a file's content to the writer.
using PieceSink = std::function<void(std::string_view)>;

// As atomic_write, with the content given piece by piece: `produce` passes
// each piece, in order, to the sink it is called with. A file of hundreds of
// megabytes need not be held in memory whole first. When `produce` throws,
// the temporary file is removed, the target left as it was, and the
// exception propagates.
void atomic_write_pieces(const std::filesystem::path& target, const std::function<void(const PieceSink&)>& produce,
                         const AtomicWriteOptions& options = {});

// Removes the temporary files of atomic writes with this prefix that a
// killed writer left in `dir`; gives their names. Only for a caller that
// holds the lock every writer of that prefix takes, so no live write's
// temporary can be among them. Failures are ignored.
std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& dir, std::string_view prefix);

// Lowercase letters and digits from a per-thread generator; for temporary names.
std::string random_suffix(std::size_t length = 8);

// Called with the temporary file's path after it was written and flushed and
// before the rename. Only the crash-consistency tests set it (to kill the
// process at that exact point); empty otherwise.
void set_atomic_write_before_rename_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace lumvale
