#include "app/status_card.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lumvale {
// Readable failure messages.
void PrintTo(const StatusCard& card, std::ostream* os) {
    *os << "{" << card.state << " | " << card.headline << " | " << card.sub << "}";
}
}  // namespace lumvale

using namespace lumvale;

TEST(StatusCard, FixedSituations) {
    struct Case {
        const char* situation;
        StatusCard shown;
        StatusCard expected;
    } cases[] = {
        {"created", status_ready(), {"idle", "Ready", "Waiting for first sync…"}},
        {"sync starts", status_checking(), {"checking", "Checking…", "Looking for changes"}},
        {"folder held", status_other_sync_finishing(),
         {"syncing", "Syncing…", "Another sync is finishing up"}},
        {"paused", status_paused(), {"paused", "Paused", "Syncing is paused"}},
        {"resumed", status_resumed(), {"idle", "Ready", "Resuming…"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, c.expected) << c.situation;
    }
}

TEST(StatusCard, AnotherProcessSyncingShowsItsTransfersWhenKnown) {
    struct Case {
        std::optional<std::string> transfer_line;
        const char* sub;
    } cases[] = {
        {std::nullopt, "Another sync in progress"},
        {"Uploading 3 of 1,204", "Uploading 3 of 1,204"},
        {"Syncing…", "Syncing…"},
    };
    for (const auto& c : cases) {
        const StatusCard card = status_other_process_syncing(c.transfer_line);
        EXPECT_EQ(card, (StatusCard{"syncing", "Syncing…", c.sub})) << c.sub;
    }
}

TEST(StatusCard, UpToDateNamesTimeAndFileCountWhenKnown) {
    struct Case {
        TimeOfDay last;
        std::optional<long long> files;
        const char* sub;
    } cases[] = {
        {{9, 5}, std::nullopt, "Last synced 09:05"},
        {{9, 5}, 0, "Last synced 09:05 · 0 files"},
        {{23, 59}, 1, "Last synced 23:59 · 1 files"},
        {{0, 0}, 12345, "Last synced 00:00 · 12345 files"},
        {{14, 30}, 3000000000LL, "Last synced 14:30 · 3000000000 files"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_up_to_date(c.last, c.files), (StatusCard{"ok", "Up to date", c.sub}))
            << c.sub;
    }
}

TEST(StatusCard, FailureByLastErrorFirstMatchWins) {
    const char* ransomware_sub =
        "A large burst of file changes was detected. Your files are safe (every original is "
        "kept). An administrator must switch this computer back on in the web portal → Team & "
        "access.";
    const char* sign_in_sub = "Sign out and back in to reconnect this computer.";
    const char* read_only_sub =
        "A folder is read-only on this computer — your edits are kept here. An administrator "
        "sets this under Team & access.";
    const char* full_sub = "Free up space or upgrade the plan to resume uploads.";
    const TimeOfDay stamp{7, 40};
    struct Case {
        const char* last_err;
        StatusCard expected;
    } cases[] = {
        {"Sync paused by Ransomware Protection: 812 changes",
         {"blocked", "Paused — ransomware protection", ransomware_sub}},
        // ransomware comes before every later row
        {"ransomware protection; quota; read-only",
         {"blocked", "Paused — ransomware protection", ransomware_sub}},
        {"Your sign-in has expired", {"blocked", "Sign-in expired", sign_in_sub}},
        {"HTTP 401: Invalid Token", {"blocked", "Sign-in expired", sign_in_sub}},
        {"invalid token on a read-only folder", {"blocked", "Sign-in expired", sign_in_sub}},
        {"Folder Projects is READ-ONLY for you",
         {"error", "Some changes not uploaded", read_only_sub}},
        {"read-only folder over quota", {"error", "Some changes not uploaded", read_only_sub}},
        {"Quota exceeded", {"error", "Storage full", full_sub}},
        {"upload failed: HTTP 413", {"error", "Storage full", full_sub}},
        {"not fully in sync: quota", {"error", "Storage full", full_sub}},
        {"Not fully in sync: 2 conflicts (a.txt, b.txt)",
         {"error", "Not fully in sync", "2 conflicts (a.txt, b.txt)"}},
        {"not fully in sync:   3 locked: x: y  \n",
         {"error", "Not fully in sync", "3 locked: x: y"}},
        {"  the folder is not fully in sync  ",
         {"error", "Not fully in sync", "the folder is not fully in sync"}},
        {"not fully in sync:", {"error", "Not fully in sync", ""}},
        {"connection reset by peer", {"error", "Sync problem", "Will retry · 07:40"}},
        {"", {"error", "Sync problem", "Will retry · 07:40"}},
        {"sign-in expired", {"error", "Sync problem", "Will retry · 07:40"}},  // not the wording
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_hero_for_failure(c.last_err, stamp), c.expected) << c.last_err;
    }
}

TEST(StatusCard, FailureRetryNamesTheStamp) {
    EXPECT_EQ(_hero_for_failure("timeout", {0, 3}).sub, "Will retry · 00:03");
    EXPECT_EQ(_hero_for_failure("timeout", {18, 45}).sub, "Will retry · 18:45");
}
