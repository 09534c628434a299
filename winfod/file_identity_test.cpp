/*
 * Pins the blob format byte for byte, then feeds in damaged blobs and escaping paths to see each
 * check refuse them.
 */
#include "winfod/file_identity.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumvale::winfod {
namespace {

TEST(FileIdentity, RoundTripsAsPlainUtf8Bytes) {
    struct Case {
        const char* name;
        std::string path;
        // Length in UTF-8 bytes, not characters: the two emoji take 4 each, so 4 + 1 + 4 + 4 = 13.
        std::size_t bytes;
    } cases[] = {
        {"ASCII", "Docs/plans/notes.txt", 20},
        {"accents", "Über/Résumé.pdf", 18},
        {"CJK", "文档/报告.docx", 18},
        {"emoji outside the BMP", "📁/📄.txt", 13},
        {"decomposed form kept as given", "Cafe\xCC\x81.txt", 10},
    };
    for (const auto& c : cases) {
        std::string blob = encode_identity(c.path);
        EXPECT_EQ(blob.size(), c.bytes) << c.name;
        EXPECT_EQ(blob, c.path) << c.name << ": no terminator, prefix or length";
        EXPECT_EQ(decode_identity(blob), c.path) << c.name;
        EXPECT_EQ(tree_path_from_identity(blob), c.path) << c.name;
    }
}

TEST(FileIdentity, RefusesBlobsThatAreNotUtf8) {
    // In order: a byte UTF-8 never uses, a lead byte without its continuation, an encoded
    // surrogate, and an overlong form of "/".
    const std::string cases[] = {"\xff", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"};
    for (const auto& blob : cases) EXPECT_THROW(decode_identity(blob), std::invalid_argument) << blob.size();
}

TEST(FileIdentity, RefusesPathsOutsideTheTree) {
    const char* cases[] = {
        "", "/etc/passwd", "../secret.txt", "Docs/../../secret.txt", "Docs/./a.txt", "Docs//a.txt", "Docs/",
        "C:/Windows/win.ini", "C:secret", "\\\\server\\share\\a", "Docs\\..\\..\\a", "a.txt:stream",
    };
    for (const char* path : cases) {
        EXPECT_FALSE(is_tree_path(path)) << "'" << path << "'";
        EXPECT_THROW(tree_path_from_identity(path), std::invalid_argument) << "'" << path << "'";
    }
    // The length is given because a plain literal would stop at the NUL and leave "a", a valid
    // path.
    EXPECT_FALSE(is_tree_path(std::string("a\0b", 3)));
    // Dots are refused only as whole components.
    EXPECT_TRUE(is_tree_path("a..b/.hidden/x..."));
}

}  // namespace
}  // namespace lumvale::winfod
