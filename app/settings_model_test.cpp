/*
 * Checks the settings functions with tables of named cases, without any widget. Rows hold an input
 * and the expected results, and a loop under each table runs them all, so a new case usually needs
 * just a new row. The expected labels and numbers are written out literally, which means that a
 * change to the choice tables has to be repeated here.
 */
#include "app/settings_model.h"

#include <gtest/gtest.h>

using namespace lumvale;
using nlohmann::json;

// The three lookups share one signature, so a row can carry the function to call as a pointer. The
// cap values are KiB/s derived from the label's megabits: 5 Mbps is 5,000,000 / 8 / 1024 = 610.35,
// stored as 610, and 100 Mbps gives 12207.
TEST(SettingsModel, ChosenLabelStoresItsTableValue) {
    struct Case {
        const char* name;
        int (*fn)(const std::string&);
        const char* label;
        int value;
    } cases[] = {
        {"interval manual", interval_value, "Manual", 0},
        {"interval 1 min", interval_value, "1 min", 60},
        {"interval 15 min", interval_value, "15 min", 900},
        {"interval unknown label", interval_value, "2 min", 300},
        {"bw unlimited", bw_limit_value, "Unlimited", 0},
        {"bw 5 Mbps", bw_limit_value, "5 Mbps", 610},
        {"bw 100 Mbps", bw_limit_value, "100 Mbps", 12207},
        {"bw computed label is not a choice", bw_limit_value, "0.8 Mbps", 0},
        {"workers auto", sync_workers_value, "Auto", 0},
        {"workers 24", sync_workers_value, "24", 24},
        {"workers unknown", sync_workers_value, "7", 0},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed name tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.label), c.value) << c.name;
}

TEST(SettingsModel, CurrentCapFallsBackToTheOlderKey) {
    struct Case {
        const char* name;
        json conf;
        long long up;
        long long down;
    } cases[] = {
        {"nothing stored", json::object(), 0, 0},
        {"older key only", {{"bw_limit_kbps", 610}}, 610, 610},
        {"per-direction 0 beats the older key", {{"bw_limit_kbps", 610}, {"bw_up_limit_kbps", 0}}, 0, 610},
        {"both directions", {{"bw_up_limit_kbps", 244}, {"bw_down_limit_kbps", 1221}}, 244, 1221},
        {"null counts as 0", {{"bw_up_limit_kbps", nullptr}, {"bw_limit_kbps", 610}}, 0, 610},
        {"not an object", json::array(), 0, 0},
    };
    // Both directions are read from the same configuration, which shows that a key for one leaves
    // the other on the older cap: an upload key of 0 beside an older 610 gives 0 up and 610 down.
    for (const auto& c : cases) {
        EXPECT_EQ(current_bw_cap(c.conf, BwDirection::up), c.up) << c.name;
        EXPECT_EQ(current_bw_cap(c.conf, BwDirection::down), c.down) << c.name;
    }
}

// Each row checks all five controls, so a setting that disturbs another control's label is noticed
// too. A cap off the table gets a computed label: 100 KiB/s is 100 * 1024 * 8 = 819,200 bits per
// second, shown as "0.8 Mbps", and 1000 gives 8.192, shown as "8.2 Mbps". An interval off the
// table is not computed: 120 seconds shows as "5 min".
TEST(SettingsModel, ControlsShowTheConfiguredValues) {
    struct Case {
        const char* name;
        json conf;
        const char* interval;
        const char* up;
        const char* down;
        const char* workers;
        bool auto_update;
    } cases[] = {
        {"empty file", json::object(), "5 min", "Unlimited", "Unlimited", "Auto", true},
        {"older cap shows on both menus", {{"bw_limit_kbps", 610}}, "5 min", "5 Mbps", "5 Mbps", "Auto", true},
        {"upload set to unlimited", {{"bw_limit_kbps", 610}, {"bw_up_limit_kbps", 0}}, "5 min", "Unlimited", "5 Mbps",
         "Auto", true},
        {"interval off the table", {{"interval", 120}}, "5 min", "Unlimited", "Unlimited", "Auto", true},
        {"manual interval", {{"interval", 0}}, "Manual", "Unlimited", "Unlimited", "Auto", true},
        {"cap off the table", {{"bw_down_limit_kbps", 100}}, "5 min", "Unlimited", "0.8 Mbps", "Auto", true},
        {"cap 1000", {{"bw_up_limit_kbps", 1000}}, "5 min", "8.2 Mbps", "Unlimited", "Auto", true},
        {"workers 16, updates off", {{"sync_workers", 16}, {"auto_update", false}}, "5 min", "Unlimited", "Unlimited",
         "16", false},
        {"auto_update null", {{"auto_update", nullptr}}, "5 min", "Unlimited", "Unlimited", "Auto", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interval_choice_label(c.conf), c.interval) << c.name;
        EXPECT_EQ(bw_choice_label(c.conf, BwDirection::up), c.up) << c.name;
        EXPECT_EQ(bw_choice_label(c.conf, BwDirection::down), c.down) << c.name;
        EXPECT_EQ(workers_choice_label(c.conf), c.workers) << c.name;
        EXPECT_EQ(auto_update_on(c.conf), c.auto_update) << c.name;
    }
}

// The texts are built while the table is initialised, so the loop merely compares them. The
// versions go in without a "v"; the functions add it.
TEST(SettingsModel, Texts) {
    struct Case {
        const char* name;
        std::string got;
        const char* want;
    } cases[] = {
        {"signed in", signed_in_line("ada"), "Signed in as ada"},
        {"no account name", signed_in_line(""), "Signed in as —"},
        {"folder found", backup_switch_label("Desktop", true), "Desktop"},
        {"folder missing", backup_switch_label("Documents", false), "Documents  (not found on this computer)"},
        {"update ready", update_ready_line("3.18.0"), "Update ready: v3.18.0."},
        {"install button", install_update_label("3.18.0"), "Install v3.18.0 and reload"},
        {"keys", std::string(bw_key(BwDirection::up)) + " " + bw_key(BwDirection::down),
         "bw_up_limit_kbps bw_down_limit_kbps"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Vector equality checks order as well as content. The first entry of each menu is the one that
// stores 0.
TEST(SettingsModel, MenusListTheTablesInOrder) {
    EXPECT_EQ(interval_labels(), (std::vector<std::string>{"Manual", "1 min", "5 min", "15 min"}));
    EXPECT_EQ(bw_limit_labels(), (std::vector<std::string>{"Unlimited", "2 Mbps", "5 Mbps", "10 Mbps", "20 Mbps",
                                                           "50 Mbps", "100 Mbps"}));
    EXPECT_EQ(sync_workers_labels(), (std::vector<std::string>{"Auto", "4", "8", "12", "16", "24", "32"}));
}
