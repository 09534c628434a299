/*
 * Checks the verdict for a catalogue by starting from one good Linux entry and spoiling a single
 * field at a time, so a wrong verdict points at that field. The platform asked for is "linux" and
 * the running version 3.17.0 throughout. A second test covers which download paths count as
 * server-relative.
 */
#include "update/release_entry.h"

#include <gtest/gtest.h>

namespace lumvale {
namespace {

using nlohmann::json;

TEST(ReleaseEntry, Verdicts) {
    const json good = {{"version", "3.18.0"},
                       {"signed", true},
                       {"signature", "c2ln"},
                       {"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                       {"path", "/api/v1/releases/linux/3.18.0/lv.tar.gz"}};
    // Gives a catalogue whose Linux entry is `good` with one field replaced, or removed when the
    // value is the discarded one. `good` is copied first, so the rows do not affect each other.
    auto with = [&](const char* key, json value) {
        json e = good;
        if (value.is_discarded()) {
            e.erase(key);
        } else {
            e[key] = std::move(value);
        }
        return json{{"linux", e}};
    };
    // A discarded value is no JSON content, so it can mean "remove the key" without clashing with
    // a value a row wants to set, null included.
    const json gone = json(json::value_t::discarded);
    struct Case {
        const char* name;
        json latest;
        ReleaseVerdict verdict;
    } cases[] = {
        {"newer and signed", json{{"linux", good}}, ReleaseVerdict::Offered},
        {"not an object", json::array({good}), ReleaseVerdict::None},
        {"other platform only", json{{"mac", good}}, ReleaseVerdict::None},
        {"entry not an object", json{{"linux", "3.18.0"}}, ReleaseVerdict::None},
        {"same version", with("version", "3.17.0"), ReleaseVerdict::NotNewer},
        {"shorter equal version", with("version", "3.17"), ReleaseVerdict::NotNewer},
        {"version not text", with("version", 318), ReleaseVerdict::NotNewer},
        {"signed false", with("signed", false), ReleaseVerdict::Unsigned},
        {"signed as text", with("signed", "true"), ReleaseVerdict::Unsigned},
        {"signed missing", with("signed", gone), ReleaseVerdict::Unsigned},
        {"signature empty", with("signature", ""), ReleaseVerdict::Unsigned},
        {"digest missing", with("sha256", gone), ReleaseVerdict::Unsigned},
        {"path missing still offered", with("path", gone), ReleaseVerdict::Offered},
    };
    for (const auto& c : cases) {
        const ReleaseLookup found = release_entry_for(c.latest, "linux", "3.17.0");
        // Compared as int so that a failure prints a number; the enum class has no text form of
        // its own.
        EXPECT_EQ(static_cast<int>(found.verdict), static_cast<int>(c.verdict)) << c.name;
        // The fields are compared for offers only, since the other verdicts may return before
        // reading them. The path is left out because one offered row has none.
        if (c.verdict == ReleaseVerdict::Offered) {
            EXPECT_EQ(found.entry.version, "3.18.0") << c.name;
            EXPECT_EQ(found.entry.signature, "c2ln") << c.name;
            EXPECT_EQ(found.entry.sha256, good["sha256"]) << c.name;
        }
    }
}

TEST(ReleaseEntry, ServerRelativePath) {
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
        {"/api/v1/releases/linux/3.18.0/lv.tar.gz", true},
        {"", false},
        {"https://evil.example/lv.tar.gz", false},
        {"api/v1/releases", false},
    };
    for (const auto& c : cases) EXPECT_EQ(server_relative_path(c.path), c.ok) << c.path;
}

}  // namespace
}  // namespace lumvale
