// Which of the operator's requests the tray relays how.
#include <gtest/gtest.h>

#include "app/tray_requests.h"

using namespace lumvale;

TEST(TrayRequestRoute, Table) {
    const struct {
        const char* name;
        const char* request;
        RequestRoute want;
    } cases[] = {
        {"screen", "screen", {1, false, {}}},
        {"update", "update", {0, true, {}}},
        {"one check", "scan", {0, false, {"scan"}}},
        {"list with screen and an unknown name", "scan, screen ,bogus", {1, false, {"scan", "bogus"}}},
        {"empty pieces dropped", " ,net,, disk ,", {0, false, {"net", "disk"}}},
        {"update inside a list is a check name", "update,net", {0, false, {"update", "net"}}},
        {"screen twice", "screen,screen", {2, false, {}}},
        {"blank", "  ", {0, false, {}}},
        {"case matters", "Screen", {0, false, {"Screen"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(route_request(c.request), c.want) << c.name;
}

TEST(TrayRequestRoute, SlotKeepsAtMost200Characters) {
    EXPECT_EQ(slot_text(std::string(250, 'a')), std::string(200, 'a'));
    EXPECT_EQ(slot_text("screen"), "screen");
}
