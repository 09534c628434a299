#include "engine/download_failures.h"

#include <cmath>

#include "base/whole_number.h"

namespace lumvale {

namespace {

// A whole number from a stored value: numbers are truncated, numeric texts
// parsed, anything else (absent, empty, null) counts as 0.
std::int64_t whole_number(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2.9 becomes 2, while a value outside the 64-bit range, such as 1.5e300, becomes 0.
        return truncate_to_int64(d).value_or(0);
    }
    if (v.is_string()) {
        try {
            return std::stoll(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

double number(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        try {
            return std::stod(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

}  // namespace

DlFailure _dl_fail_entry(const nlohmann::json& v) {
    DlFailure f;
    if (v.is_object()) {
        if (auto it = v.find("n"); it != v.end()) f.n = whole_number(*it);
        if (auto it = v.find("sha"); it != v.end() && it->is_string()) f.sha = it->get<std::string>();
        if (auto it = v.find("ts"); it != v.end()) f.ts = number(*it);
    } else {
        f.n = whole_number(v);
    }
    return f;
}

bool download_is_stuck(const DlFailure& f, const RemoteEntry& entry, double now) {
    return f.n >= MAX_DL_FAILS && f.sha && *f.sha == entry.sha256.hex() && now - f.ts <= DL_RETRY_AFTER;
}

std::set<std::string> skip_stuck_downloads(Plan& plan, const nlohmann::json& dl_fails, double now) {
    std::set<std::string> stuck;
    if (!dl_fails.is_object() || dl_fails.empty()) return stuck;
    Plan kept;
    kept.reserve(plan.size());
    for (auto& a : plan) {
        const RemoteEntry* entry = a.entry();
        if (a.kind == ActionKind::download && entry) {
            auto it = dl_fails.find(a.path);
            if (it != dl_fails.end() && download_is_stuck(_dl_fail_entry(*it), *entry, now)) {
                stuck.insert(a.path);
                continue;
            }
        }
        kept.push_back(std::move(a));
    }
    plan.swap(kept);
    return stuck;
}

void update_download_failures(nlohmann::json& dl_fails, const Plan& plan, const std::set<std::string>& failed,
                              double now) {
    if (!dl_fails.is_object()) dl_fails = nlohmann::json::object();
    for (const auto& a : plan) {
        if (a.kind != ActionKind::download) continue;
        if (failed.count(a.path)) {
            DlFailure f = dl_fails.contains(a.path) ? _dl_fail_entry(dl_fails[a.path]) : DlFailure{};
            const RemoteEntry* entry = a.entry();
            dl_fails[a.path] = {{"n", f.n + 1},
                                {"sha", entry ? nlohmann::json(entry->sha256) : nlohmann::json(nullptr)},
                                {"ts", now}};
        } else {
            dl_fails.erase(a.path);
        }
    }
}

}  // namespace lumvale
