/*
 * Runs safe_request_path over a table of accepted and refused values. The accepted ones sit close
 * to refused ones, such as "a..b" beside "..", so that a stricter check would fail here as well as
 * a looser one.
 */
#include "fod/fp_request_path.h"

#include <gtest/gtest.h>

namespace lumvale::fod {
namespace {

TEST(SafeRequestPath, RefusesWhatWouldLeaveTheTree) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because the NUL case needs its explicit length of 3 to
        // keep the bytes after the NUL.
        std::string value;
        // An empty string means the top of the tree; nullopt means refused.
        std::optional<std::string> want;
    } cases[] = {
        {"empty is the top", "", ""},
        {"plain", "docs/a.txt", "docs/a.txt"},
        {"trailing slash", "docs/", "docs"},
        {"a percent sign in a name", "100% done.txt", "100% done.txt"},
        {"dots inside a name", "a..b/c...txt", "a..b/c...txt"},
        {"parent", "..", std::nullopt},
        {"parent inside", "docs/../../etc/passwd", std::nullopt},
        {"parent at the end", "docs/..", std::nullopt},
        {"current folder", "./a", std::nullopt},
        {"absolute", "/etc/passwd", std::nullopt},
        {"drive", "C:/Windows", std::nullopt},
        {"backslash", "..\\x", std::nullopt},
        {"double-encoded parent", "%2e%2e/x", std::nullopt},
        {"double-encoded upper case", "a/%2E%2E", std::nullopt},
        {"encoded slash", "a%2f..", std::nullopt},
        {"encoded percent", "%252e", std::nullopt},
        {"NUL", std::string("a\0b", 3), std::nullopt},
        {"control character", "a\nb", std::nullopt},
        {"empty component", "a//b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_request_path(c.value), c.want) << c.name;
}

}  // namespace
}  // namespace lumvale::fod
