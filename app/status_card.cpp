#include "app/status_card.h"

#include <algorithm>
#include <cctype>

namespace lumvale {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// The list of problems of the engine's "not fully in sync: ..." wording.
std::string after_first_colon(std::string_view text) {
    const auto colon = text.find(':');
    return trimmed(colon == std::string_view::npos ? text : text.substr(colon + 1));
}

}  // namespace

StatusCard status_ready() { return {"idle", "Ready", "Waiting for first sync…"}; }

StatusCard status_checking() { return {"checking", "Checking…", "Looking for changes"}; }

StatusCard status_other_sync_finishing() {
    return {"syncing", "Syncing…", "Another sync is finishing up"};
}

StatusCard status_other_process_syncing(const std::optional<std::string>& transfer_line) {
    return {"syncing", "Syncing…", transfer_line.value_or("Another sync in progress")};
}

StatusCard status_up_to_date(TimeOfDay last_synced, std::optional<long long> file_count) {
    std::string sub = "Last synced " + hours_minutes(last_synced);
    if (file_count) sub += " · " + std::to_string(*file_count) + " files";
    return {"ok", "Up to date", sub};
}

StatusCard status_paused() { return {"paused", "Paused", "Syncing is paused"}; }

StatusCard status_resumed() { return {"idle", "Ready", "Resuming…"}; }

StatusCard _hero_for_failure(std::string_view last_err, TimeOfDay stamp) {
    const std::string err = lower_ascii(last_err);
    const auto has = [&err](std::string_view part) { return err.find(part) != std::string::npos; };
    if (has("ransomware protection")) {
        return {"blocked", "Paused — ransomware protection",
                "A large burst of file changes was detected. Your files are safe (every original "
                "is kept). An administrator must switch this computer back on in the web portal "
                "→ Team & access."};
    }
    if (has("sign-in has expired") || has("invalid token")) {
        return {"blocked", "Sign-in expired", "Sign out and back in to reconnect this computer."};
    }
    if (has("read-only")) {
        return {"error", "Some changes not uploaded",
                "A folder is read-only on this computer — your edits are kept here. An "
                "administrator sets this under Team & access."};
    }
    if (has("quota") || has("413")) {
        return {"error", "Storage full", "Free up space or upgrade the plan to resume uploads."};
    }
    if (has("not fully in sync")) {
        return {"error", "Not fully in sync", after_first_colon(last_err)};
    }
    return {"error", "Sync problem", "Will retry · " + hours_minutes(stamp)};
}

}  // namespace lumvale
