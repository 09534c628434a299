/*
 * Translates between the stored configuration and the menus in both directions: functions ending
 * in _value turn a picked label into the number to store, those ending in _choice_label turn the
 * stored number into the label to show. No function keeps state or changes the configuration,
 * which comes in as a const reference. A missing or unusable entry ends in a default instead of an
 * error.
 */
#include "app/settings_model.h"

#include <fmt/printf.h>

#include "app/choices.h"
#include "app/format.h"
#include "app/main_view_texts.h"

namespace lumvale {

namespace {

// Scans the table from the top and returns the first match. The label must match exactly: "2 min"
// is not an interval choice, so interval_value gives its fallback of 300.
template <class Table>
int value_of(const Table& table, const std::string& label, int fallback) {
    for (const auto& c : table) {
        if (label == c.label) return c.value;
    }
    return fallback;
}

template <class Table>
std::vector<std::string> labels_of(const Table& table) {
    std::vector<std::string> out;
    for (const auto& c : table) out.emplace_back(c.label);
    return out;
}

// A number stored by hand may be a float or null; anything else counts as 0.
long long number_or_zero(const nlohmann::json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
    // The cast drops the fraction, so 610.9 counts as 610.
    if (v.is_number_float()) return static_cast<long long>(v.get<double>());
    return 0;
}

}  // namespace

const char* bw_key(BwDirection direction) {
    return direction == BwDirection::up ? "bw_up_limit_kbps" : "bw_down_limit_kbps";
}

int interval_value(const std::string& label) { return value_of(INTERVAL_CHOICES, label, DEFAULT_INTERVAL); }
int bw_limit_value(const std::string& label) { return value_of(BW_LIMIT_CHOICES, label, 0); }
int sync_workers_value(const std::string& label) { return value_of(SYNC_WORKER_CHOICES, label, 0); }

long long current_bw_cap(const nlohmann::json& conf, BwDirection direction) {
    if (!conf.is_object()) return 0;
    // A key that is present ends the search even when it holds null: with bw_up_limit_kbps null
    // and bw_limit_kbps 610, the upload cap is 0 while download, lacking its own key, gets 610.
    if (auto it = conf.find(bw_key(direction)); it != conf.end()) return number_or_zero(*it);
    if (auto it = conf.find("bw_limit_kbps"); it != conf.end()) return number_or_zero(*it);
    return 0;
}

std::string interval_choice_label(const nlohmann::json& conf) { return interval_label(configured_interval(conf)); }

std::string bw_choice_label(const nlohmann::json& conf, BwDirection direction) {
    return bw_limit_label(current_bw_cap(conf, direction));
}

std::string workers_choice_label(const nlohmann::json& conf) {
    if (!conf.is_object()) return sync_workers_label(0);
    auto it = conf.find("sync_workers");
    return sync_workers_label(it == conf.end() ? 0 : number_or_zero(*it));
}

bool auto_update_on(const nlohmann::json& conf) {
    if (!conf.is_object()) return true;
    auto it = conf.find("auto_update");
    if (it == conf.end() || it->is_null()) return true;
    // Only a stored false turns updates off; 0 or the text "false" is not a boolean and leaves
    // them on.
    return it->is_boolean() ? it->get<bool>() : true;
}

std::string signed_in_line(const std::string& account_name) {
    return fmt::sprintf("Signed in as %s", account_name.empty() ? std::string("—") : account_name);
}

std::string backup_switch_label(const std::string& label, bool exists) {
    return exists ? label : label + "  (not found on this computer)";
}

std::string update_ready_line(const std::string& version) { return fmt::sprintf("Update ready: v%s.", version); }
std::string install_update_label(const std::string& version) {
    return fmt::sprintf("Install v%s and reload", version);
}

std::vector<std::string> interval_labels() { return labels_of(INTERVAL_CHOICES); }
std::vector<std::string> bw_limit_labels() { return labels_of(BW_LIMIT_CHOICES); }
std::vector<std::string> sync_workers_labels() { return labels_of(SYNC_WORKER_CHOICES); }

}  // namespace lumvale
