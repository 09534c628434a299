#include "engine/sync_report.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <unordered_set>

#include "engine/map_walk.h"

namespace lumvale {

std::vector<std::pair<std::string, std::string>> stale_claims(const FileMap& state_files,
                                                              const RemoteMap& remote,
                                                              const std::vector<std::string_view>& confirmed,
                                                              const std::function<bool(const std::string&)>& skip) {
    // Claims are rare: each thread checks its share of the records where
    // they lie, and only the claims found are exempted, joined and sorted.
    using Claim = std::pair<std::string, std::string>;
    auto out = gather_in_parallel<Claim>(state_files, [&](const FileMap::value_type& kv, std::vector<Claim>& found) {
        const auto& [path, record] = kv;
        if (record.sha256.empty()) return;
        const char* reason = nullptr;
        auto it = remote.find(path);
        if (it == remote.end()) {
            reason = "not on the server";
        } else if (it->second.deleted) {
            reason = "deleted - bytes are only in the trash";
        } else if (it->second.sha256 != record.sha256) {
            reason = "the server has a different version";
        }
        if (reason == nullptr) return;
        if (std::binary_search(confirmed.begin(), confirmed.end(), std::string_view(path)) || skip(path)) return;
        found.emplace_back(path, reason);
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::string not_synced_message(const std::set<std::string>& failed, const std::set<std::string>& stuck,
                               const std::vector<std::pair<std::string, std::string>>& lying,
                               const std::vector<std::pair<std::string, std::string>>& unsynced,
                               std::size_t sample) {
    auto plural = [](std::size_t n) { return n == 1 ? "" : "s"; };
    std::vector<std::string> parts;
    if (!failed.empty()) parts.push_back(fmt::sprintf("%d file%s did not transfer", failed.size(), plural(failed.size())));
    if (!stuck.empty()) {
        parts.push_back(fmt::sprintf("%d file%s the server cannot provide (skipped after repeated failures)",
                                     stuck.size(), plural(stuck.size())));
    }
    if (!lying.empty()) {
        parts.push_back(fmt::sprintf("%d tracked file%s no longer on the server", lying.size(), plural(lying.size())));
    }
    if (!unsynced.empty()) {
        parts.push_back(fmt::sprintf("%d item%s cannot be synced", unsynced.size(), plural(unsynced.size())));
    }
    if (parts.empty()) return "";

    // std::set iterates sorted already.
    std::vector<std::string> examples;
    // Drops repeats but keeps the order of adding, so failed paths come first and unsynced ones
    // last. Whole texts are compared: x both failed and stuck shows once, while "x" and "x (not on
    // the server)" count as two.
    std::unordered_set<std::string> seen;
    auto add = [&](std::string ex) {
        if (seen.insert(ex).second) examples.push_back(std::move(ex));
    };
    for (const auto& p : failed) add(p);
    for (const auto& p : stuck) add(p);
    for (const auto& [path, reason] : lying) add(path + " (" + reason + ")");
    for (const auto& [path, reason] : unsynced) add(path + " (" + reason + ")");

    std::string line = "This folder is NOT fully in sync: " + fmt::format("{}", fmt::join(parts, ", ")) +
                       ". Nothing here was deleted; syncing keeps retrying.";
    if (!examples.empty()) {
        // Seven examples with a sample of 4 give four names and ", and 3 more"; two examples give
        // both and no tail.
        std::size_t shown = std::min(sample, examples.size());
        std::vector<std::string> head(examples.begin(), examples.begin() + static_cast<std::ptrdiff_t>(shown));
        line += " For example: " + fmt::format("{}", fmt::join(head, ", "));
        if (examples.size() > shown) line += fmt::sprintf(", and %d more", examples.size() - shown);
    }
    return line;
}

}  // namespace lumvale
