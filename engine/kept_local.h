// Files a pass leaves on this computer only, counted by cause, and the lines
// that say so. The planner's rules stand (such files are not uploaded); these
// lines keep "up to date" from hiding them. The console program and the
// window show the same lines.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_record.h"
#include "engine/manifest_entry.h"
#include "engine/paths.h"
#include "engine/planner.h"

namespace lumvale {

enum class KeptLocalCause {
    no_access,        // no grant covers the file
    read_only,        // the grant covering it does not allow writing
    top_level,        // loose in the sync root, where only administrators write
    unsyncable_name,  // a name the server cannot store
};

struct KeptLocal {
    KeptLocalCause cause;
    std::size_t items = 0;
    // Sorted, each once: the folders whose grant keeps the files here (the
    // grant's key, or the top folder where no grant names one); for names
    // that cannot sync, the paths themselves.
    std::vector<std::string> places;

    bool operator==(const KeptLocal&) const = default;
};

// "read_only 3 ['Docs']", for test failures and logs.
std::ostream& operator<<(std::ostream& out, const KeptLocal& kept);

// Non-empty causes only, in the order of KeptLocalCause.
using KeptLocalReport = std::vector<KeptLocal>;

// A local file counts when the server's live version differs from it and it
// differs from its base record too (an untouched synced file is on the
// server, or about to be replaced from it). `unsyncable` are the scan's
// (path, reason) pairs for names it left out; paths within `left_alone` are
// reported elsewhere and not counted.
KeptLocalReport files_kept_local(const FileMap& base, const FileMap& local, const RemoteMap& remote,
                                 const Grants& perms, bool is_admin,
                                 const std::vector<std::pair<std::string, std::string>>& unsyncable,
                                 const PathSet& left_alone);

// One line per cause:
//   "3 files stay on this computer only: no write access to 'Docs' — ask your administrator."
std::vector<std::string> kept_local_lines(const KeptLocalReport& report);

}  // namespace lumvale
