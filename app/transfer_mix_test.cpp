#include "app/transfer_mix.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumvale;

namespace {

// Transfers of the given kinds, in the given order ("up,del,down").
std::vector<TransferItem> of_kinds(const std::string& kinds) {
    std::vector<TransferItem> out;
    std::size_t start = 0;
    while (start < kinds.size()) {
        auto end = kinds.find(',', start);
        if (end == std::string::npos) end = kinds.size();
        out.push_back({"f" + std::to_string(out.size()), kinds.substr(start, end - start), "done"});
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(XferSub, VerbFollowsTheMixOfKinds) {
    struct Case {
        const char* kinds;
        const char* line;  // with 2 of 5 done
    } cases[] = {
        {"", "Syncing 2 of 5"},
        {"conflict,other", "Syncing 2 of 5"},
        {"up", "Uploading 2 of 5"},
        {"down", "Downloading 2 of 5"},
        {"del", "Removing 2 of 5"},
        {"up,down", "Downloading 2 of 5"},           // a tie goes to downloads
        {"up,up,down", "Uploading 2 of 5"},
        {"up,del", "Removing 2 of 5"},               // a tie goes to deletions
        {"down,del", "Removing 2 of 5"},
        {"up,down,del", "Removing 2 of 5"},
        {"up,up,del", "Uploading 2 of 5"},
        {"down,down,del,up", "Downloading 2 of 5"},
        {"conflict,conflict,conflict,up", "Uploading 2 of 5"},  // other kinds do not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_xfer_sub(2, 5, of_kinds(c.kinds)), c.line) << c.kinds;
    }
}

TEST(XferSub, CountsWhenThereIsATotal) {
    struct Case {
        std::optional<std::int64_t> done;
        std::int64_t total;
        const char* line;  // for one upload
    } cases[] = {
        {std::nullopt, 5, "Uploading 0 of 5"},
        {0, 5, "Uploading 0 of 5"},
        {1234, 1234567, "Uploading 1,234 of 1,234,567"},
        {999, 1000, "Uploading 999 of 1,000"},
        {3, 0, "Uploading…"},
        {std::nullopt, 0, "Uploading…"},
        {3, -1, "Uploading…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_xfer_sub(c.done, c.total, of_kinds("up")), c.line) << c.line;
    }
}

TEST(XferSub, StatusDoesNotMatterForTheVerb) {
    const std::vector<TransferItem> transfers = {
        {"a", "up", "queued"}, {"b", "down", "active"}, {"c", "down", "done"}};
    EXPECT_EQ(_xfer_sub(1, 3, transfers), "Downloading 1 of 3");
}
