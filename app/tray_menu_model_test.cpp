// The tray menu's items as its state has them.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/tray_menu_model.h"

using namespace lumvale;

namespace {

std::vector<std::string> texts(const std::vector<TrayMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.separator() ? "---" : i.text);
    return out;
}

const TrayMenuItem& by_id(const std::vector<TrayMenuItem>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const TrayMenuItem& i) { return i.id == id; });
    if (it == items.end()) throw std::runtime_error("no item " + id);
    return *it;
}

}  // namespace

TEST(TrayMenu, ItemsTopToBottom) {
    TrayMenuState s;
    s.last_result = "Up to date \u00b7 09:05";
    s.bw_up = 610;
    const auto items = tray_menu_items(s);
    const std::vector<std::string> want = {
        "Up to date \u00b7 09:05", "---", "Sync now", "Open Lumenvale folder", "Open Lumenvale app", "Open web portal",
        "Limit upload  (5 Mbps)", "Limit download  (Unlimited)", "Send Diagnostics to Support", "---",
        "Pause syncing", "---", "Quit Lumenvale", "---", "\U0001F534 Internet unreachable",
        "\U0001F534 Server unreachable", texts(items).back()};
    EXPECT_EQ(texts(items), want);
    EXPECT_FALSE(by_id(items, MENU_STATUS).enabled);
    EXPECT_FALSE(by_id(items, MENU_INTERNET).enabled);
    EXPECT_FALSE(by_id(items, MENU_VERSION).enabled);
    EXPECT_TRUE(by_id(items, MENU_OPEN_FOLDER).is_default);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const TrayMenuItem& i) { return i.is_default; }), 1);
}

TEST(TrayMenu, StateDependentItems) {
    const struct {
        const char* name;
        TrayMenuState state;
        const char* id;
        const char* text;  // null: the item is absent
    } cases[] = {
        {"no update staged", {}, MENU_INSTALL, nullptr},
        {"update staged", {"", std::string("3.18.0")}, MENU_INSTALL, "Install update 3.18.0 and reload app"},
        {"paused", {"", std::nullopt, true}, MENU_PAUSE, "Resume syncing"},
        {"running", {"", std::nullopt, false}, MENU_PAUSE, "Pause syncing"},
        {"internet up", {"", std::nullopt, false, true}, MENU_INTERNET, "\U0001F7E2 Internet"},
        {"server up", {"", std::nullopt, false, false, true}, MENU_SERVER, "\U0001F7E2 Server"},
    };
    for (const auto& c : cases) {
        const auto items = tray_menu_items(c.state);
        auto it = std::find_if(items.begin(), items.end(), [&](const TrayMenuItem& i) { return i.id == c.id; });
        if (!c.text) {
            EXPECT_EQ(it, items.end()) << c.name;
        } else {
            ASSERT_NE(it, items.end()) << c.name;
            EXPECT_EQ(it->text, c.text) << c.name;
        }
    }
}

TEST(TrayMenu, BandwidthSubmenuChecksTheCurrentCap) {
    const struct {
        const char* name;
        long long current;
        const char* checked;  // null: none
    } cases[] = {
        {"unlimited", 0, "Unlimited"},
        {"5 Mbps", 610, "5 Mbps"},
        {"100 Mbps", 12207, "100 Mbps"},
        {"off the table", 100, nullptr},
    };
    for (const auto& c : cases) {
        const auto sub = _bw_menu("up", c.current);
        ASSERT_EQ(sub.size(), 7u) << c.name;
        std::vector<std::string> checked;
        for (const auto& i : sub) {
            EXPECT_TRUE(i.checkable) << c.name;
            EXPECT_EQ(i.id, "up:" + std::to_string(i.value)) << c.name;
            if (i.checked) checked.push_back(i.text);
        }
        EXPECT_EQ(checked, c.checked ? std::vector<std::string>{c.checked} : std::vector<std::string>{}) << c.name;
    }
    TrayMenuState s;
    s.bw_down = 2441;
    const auto items = tray_menu_items(s);
    const auto& down = by_id(items, MENU_BW_DOWN);
    EXPECT_EQ(down.text, "Limit download  (20 Mbps)");
    EXPECT_EQ(std::count_if(down.submenu.begin(), down.submenu.end(), [](auto& i) { return i.checked && i.text == std::string("20 Mbps"); }), 1);
}
