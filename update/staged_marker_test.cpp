/*
 * Exercises the staged-update marker against real files in a scratch home folder. One test feeds
 * hand-written marker texts to the reader and checks which are accepted, and that reading leaves
 * the file in place either way. The other takes a marker through its whole life: written, read
 * back, hidden from a running build of the same version, then cleared twice. The literal file
 * names given to TestDir must match the paths home_paths_in produces, or the reader looks
 * elsewhere.
 */
#include "update/staged_marker.h"

#include <gtest/gtest.h>

#include "tests/support/test_dir.h"

namespace lumvale {
namespace {

TEST(StagedMarker, Validity) {
    struct Case {
        const char* name;
        // A '@' in the text stands for the absolute payload path, which is known once the case has
        // its home folder.
        std::string marker;  // text of the file; "-" for no file
        bool payload_exists;
        bool valid;
    } cases[] = {
        {"newer, payload present", R"({"version":"3.18.0","payload":"@","staged_at":5})", true, true},
        {"no marker", "-", true, false},
        {"not JSON", "{version", true, false},
        {"JSON but not an object", R"(["3.18.0"])", true, false},
        {"same version as running", R"({"version":"3.17.0","payload":"@","staged_at":5})", true, false},
        {"older version", R"({"version":"3.16.2","payload":"@","staged_at":5})", true, false},
        {"shorter equal version", R"({"version":"3.17","payload":"@","staged_at":5})", true, false},
        {"payload deleted", R"({"version":"3.18.0","payload":"@","staged_at":5})", false, false},
        {"payload empty", R"({"version":"3.18.0","payload":"","staged_at":5})", true, false},
        {"payload missing", R"({"version":"3.18.0","staged_at":5})", true, false},
        {"version missing", R"({"payload":"@","staged_at":5})", true, false},
        {"staged_at missing still valid", R"({"version":"3.18.0","payload":"@"})", true, true},
        // Files that exist, but staging never put them there.
        {"payload outside the stage", R"({"version":"3.18.0","payload":"/","staged_at":5})", true, false},
        {"payload steps back to the stage", R"({"version":"3.18.0","payload":"@/../..","staged_at":5})", true, false},
        {"payload climbs out of the stage", R"({"version":"3.18.0","payload":"@/../../../..","staged_at":5})", true,
         false},
        {"payload relative", R"({"version":"3.18.0","payload":".","staged_at":5})", true, false},
    };
    // A fresh home for each case, so no marker or payload carries over to the next.
    for (const auto& c : cases) {
        TestDir home;
        const auto paths = home_paths_in(home.path());
        const auto payload = paths.update_stage / "app" / "Lumenvale";
        // The marker may name a payload that was not created; that is how the deleted-payload case
        // is built.
        if (c.payload_exists) home.write(".lumvale-update-stage/app/Lumenvale", "#!/bin/sh\n");
        if (std::string(c.marker) != "-") {
            std::string text = c.marker;
            // Replaces the first '@' only. The payload is app/Lumenvale in the stage, so by its
            // text "@/../.." names the stage directory itself and "@/../../../.." the parent of
            // the home folder.
            if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, payload.string());
            home.write(".lumvale-update-staged.json", text);
        }
        const auto staged = _read_staged_update(paths, "3.17.0");
        EXPECT_EQ(staged.has_value(), c.valid) << c.name;
        // Testing `staged` as well keeps a failed expectation above from dereferencing an empty
        // optional.
        if (c.valid && staged) {
            EXPECT_EQ(staged->version, "3.18.0") << c.name;
            EXPECT_EQ(staged->payload, payload.string()) << c.name;
        }
        // An invalid marker is left where it is.
        EXPECT_EQ(std::filesystem::exists(paths.update_staged), std::string(c.marker) != "-") << c.name;
    }
}

TEST(StagedMarker, WriteReadClear) {
    TestDir home;
    const auto paths = home_paths_in(home.path());
    const auto payload = home.write(".lumvale-update-stage/x/Lumenvale", "bin");
    _write_staged_marker(paths, "4.0.1", payload.string(), 1700000123);
    EXPECT_FALSE(std::filesystem::exists(paths.update_staged.string() + ".tmp"));
    const auto staged = _read_staged_update(paths, "3.17.0");
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->version, "4.0.1");
    EXPECT_EQ(staged->staged_at, 1700000123);
    // Compares the exact bytes, so the key order and the lack of spaces are checked too.
    EXPECT_EQ(home.read(".lumvale-update-staged.json"),
              R"({"version":"4.0.1","payload":")" + payload.string() + R"(","staged_at":1700000123})");
    // The running build reaching the staged version hides it.
    EXPECT_FALSE(_read_staged_update(paths, "4.0.1"));
    // The payload lies in the stage tree, so it goes together with the marker.
    _clear_staged_update(paths);
    EXPECT_FALSE(std::filesystem::exists(paths.update_staged));
    EXPECT_FALSE(std::filesystem::exists(paths.update_stage));
    _clear_staged_update(paths);  // nothing there: fine
}

}  // namespace
}  // namespace lumvale
