// What the Settings dialog shows and stores, as plain functions: each
// control's label for the configuration at hand and the value a chosen
// label stores. The dialog only puts these on widgets.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumvale {

enum class BwDirection { up, down };

// The configuration key of a direction's cap: "bw_up_limit_kbps" or
// "bw_down_limit_kbps".
const char* bw_key(BwDirection direction);

// Label -> value through the choice tables. A label not in its table
// stores the table's fallback: 300 seconds, 0 KiB/s (unlimited), 0 workers.
int interval_value(const std::string& label);
int bw_limit_value(const std::string& label);
int sync_workers_value(const std::string& label);

// A direction's current cap: the direction's key when present (even 0),
// else the older `bw_limit_kbps`, else 0; null or not a number counts as 0.
// The engine applies the same fallback when it reads the file.
long long current_bw_cap(const nlohmann::json& conf, BwDirection direction);

// What each control shows when the dialog is built.
std::string interval_choice_label(const nlohmann::json& conf);  // "5 min" for a value off the table
std::string bw_choice_label(const nlohmann::json& conf, BwDirection direction);
std::string workers_choice_label(const nlohmann::json& conf);
bool auto_update_on(const nlohmann::json& conf);  // true when absent

// The account card's first line: "Signed in as <name>", "—" for no name.
std::string signed_in_line(const std::string& account_name);

// A backup switch's text: the folder's label, with a note when the folder
// does not exist on this computer (its switch is then disabled).
std::string backup_switch_label(const std::string& label, bool exists);

// The update card once a newer build is staged.
std::string update_ready_line(const std::string& version);
std::string install_update_label(const std::string& version);

// The labels of a choice table, in display order.
std::vector<std::string> interval_labels();
std::vector<std::string> bw_limit_labels();
std::vector<std::string> sync_workers_labels();

}  // namespace lumvale
