#include "engine/state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using lumvale::parse_state;

TEST(StateFile, LastOkReadsByItsTruth) {
    struct Case {
        std::string value;  // the JSON text stored under last_ok
        std::optional<bool> last_ok;
    } cases[] = {
        {"true", true}, {"false", false}, {"1", true},   {"0", false},   {"0.0", false},
        {"\"\"", false}, {"\"no\"", true}, {"[]", false}, {"[0]", true},  {"null", false},
    };
    for (const auto& c : cases) {
        auto state = parse_state("{\"files\":{},\"last_ok\":" + c.value + "}");
        EXPECT_EQ(state.last_ok, c.last_ok) << c.value;
    }
    EXPECT_EQ(parse_state("{\"files\":{}}").last_ok, std::nullopt);
}
