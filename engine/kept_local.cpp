#include "engine/kept_local.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <set>

#include "engine/map_walk.h"

namespace lumvale {

namespace {

// Must equal the number of KeptLocalCause values, which serve as array indexes here; a new cause
// also needs a name in operator<< and a case in kept_local_lines.
constexpr std::size_t CAUSES = 4;

// The folder a user would ask about: the key of the grant that decided,
// unless that is the catch-all "*", then the file's top folder.
std::string deciding_folder(const Grants& perms, const std::string& path) {
    // No covering grant and the catch-all end the same way: "*" would tell the user nothing, so
    // the top folder is named.
    const auto* grant = covering_grant(perms, path);
    if (grant != nullptr && grant->first != "*") return grant->first;
    return top_folder(path);
}

// 'Docs'; 'Docs' and 'HR'; 'Docs', 'HR' and 3 other folders.
std::string places_text(const std::vector<std::string>& places, const char* other) {
    constexpr std::size_t NAMED = 2;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < places.size() && i < NAMED; ++i) named.push_back("'" + places[i] + "'");
    // Five places give the first two and "3 other folders", three give "1 other folder". The
    // places come sorted from a set, so the named ones are the first in that order.
    if (places.size() > NAMED) {
        std::size_t more = places.size() - NAMED;
        return fmt::format("{} and {} other {}{}", fmt::join(named, ", "), more, other, more == 1 ? "" : "s");
    }
    return fmt::format("{}", fmt::join(named, " and "));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const KeptLocal& kept) {
    // Indexed by the enum's value, so the order has to match KeptLocalCause.
    static constexpr const char* NAMES[CAUSES] = {"no_access", "read_only", "top_level", "unsyncable_name"};
    return out << NAMES[static_cast<std::size_t>(kept.cause)] << ' ' << kept.items << " ["
               << fmt::format("{}", fmt::join(kept.places, ", ")) << ']';
}

KeptLocalReport files_kept_local(const FileMap& base, const FileMap& local, const RemoteMap& remote,
                                 const Grants& perms, bool is_admin,
                                 const std::vector<std::pair<std::string, std::string>>& unsyncable,
                                 const PathSet& left_alone) {
    struct Counts {
        std::array<std::size_t, CAUSES> items{};
        std::array<std::set<std::string>, CAUSES> places;
        void count(KeptLocalCause cause, std::string place) {
            const auto at = static_cast<std::size_t>(cause);
            ++items[at];
            if (!place.empty()) places[at].insert(std::move(place));
        }
    };
    // Each thread counts its share of the local files; most are in sync, so
    // only a lookup or two is done for each.
    auto shares = slots_for<Counts>(local);
    // An administrator writes everywhere: only names can keep files here.
    if (!is_admin) {
        walk_in_parallel(local, [&](unsigned t, const FileMap::value_type& kv) {
            const auto& [path, record] = kv;
            auto r = remote.find(path);
            if (r != remote.end() && r->second.live() && r->second.sha256 == record.sha256) return;
            auto b = base.find(path);
            if (b != base.end() && b->second.sha256 == record.sha256) return;
            if (path_within_any(path, left_alone)) return;
            Counts& counts = shares[t].value;
            if (path.find('/') == std::string::npos) {
                counts.count(KeptLocalCause::top_level, "");
                return;
            }
            auto level = resolve_level(perms, path);
            if (!level) {
                counts.count(KeptLocalCause::no_access, deciding_folder(perms, path));
            } else if (*level != "rw") {
                counts.count(KeptLocalCause::read_only, deciding_folder(perms, path));
            }
        });
    }
    Counts& all = shares[0].value;
    for (std::size_t t = 1; t < shares.size(); ++t) {
        for (std::size_t at = 0; at < CAUSES; ++at) {
            all.items[at] += shares[t].value.items[at];
            all.places[at].merge(shares[t].value.places[at]);
        }
    }
    for (const auto& item : unsyncable) all.count(KeptLocalCause::unsyncable_name, item.first);

    KeptLocalReport report;
    for (std::size_t at = 0; at < CAUSES; ++at) {
        if (all.items[at] == 0) continue;
        report.push_back(KeptLocal{static_cast<KeptLocalCause>(at), all.items[at],
                                   std::vector<std::string>(all.places[at].begin(), all.places[at].end())});
    }
    return report;
}

std::vector<std::string> kept_local_lines(const KeptLocalReport& report) {
    std::vector<std::string> lines;
    for (const KeptLocal& kept : report) {
        // Noun, verb and pronoun all follow this: "1 file stays ... move it", "2 files stay ...
        // move them".
        const bool one = kept.items == 1;
        const char* noun = kept.cause == KeptLocalCause::unsyncable_name ? "item" : "file";
        std::string head = fmt::format("{} {}{} {} on this computer only: ", kept.items, noun, one ? "" : "s",
                                       one ? "stays" : "stay");
        switch (kept.cause) {
            case KeptLocalCause::no_access:
                lines.push_back(head + "no access to " + places_text(kept.places, "folder") +
                                " — ask your administrator.");
                break;
            case KeptLocalCause::read_only:
                lines.push_back(head + "no write access to " + places_text(kept.places, "folder") +
                                " — ask your administrator.");
                break;
            case KeptLocalCause::top_level:
                lines.push_back(head + "only administrators can add files at the top of the sync root — move " +
                                (one ? "it" : "them") + " into a folder.");
                break;
            case KeptLocalCause::unsyncable_name:
                lines.push_back(head + "a backslash in a name cannot sync (" + places_text(kept.places, "item") +
                                ") — rename " + (one ? "it." : "them."));
                break;
        }
    }
    return lines;
}

}  // namespace lumvale
