/*
 * Checks both directions of the path conversion as tables of root, input and expected text, then
 * the round trip and the case folding beneath them. The paths are plain text, so no such folder or
 * drive has to exist. Many rows differ from a simple one in a single respect, such as separators,
 * letter case, a drive root or a share, so a failing row points at the rule that broke.
 */
#include "winfod/sync_root_paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumvale::winfod {
namespace {

// In the row with dots the root becomes "C:\Sync\Root" and the file "C:\Sync\Root\Docs\a.txt"
// before they are compared, which leaves "Docs/a.txt". In the rows with other letter case the
// match ignores case, yet the result keeps the spelling of the full path.
TEST(SyncRootPaths, RelFromFull) {
    struct Case {
        const char* name;
        const char* root;
        const char* full;
        const char* expected;
    } cases[] = {
        {"the root itself", "C:\\Users\\ann\\Lumenvale", "C:\\Users\\ann\\Lumenvale", ""},
        {"the root with a trailing separator", "C:\\Users\\ann\\Lumenvale\\", "C:\\Users\\ann\\Lumenvale", ""},
        {"a file", "C:\\Users\\ann\\Lumenvale", "C:\\Users\\ann\\Lumenvale\\Docs\\a.txt", "Docs/a.txt"},
        {"forward slashes", "C:/Users/ann/Lumenvale", "C:/Users/ann/Lumenvale/Docs/a.txt", "Docs/a.txt"},
        {"mixed separators", "C:\\Users\\ann\\Lumenvale", "C:/Users/ann\\Lumenvale/Docs\\a.txt", "Docs/a.txt"},
        {"other letter case keeps the full path's case", "C:\\Users\\Ann\\Lumenvale",
         "c:\\users\\ann\\LUMENVALE\\Docs\\Report.TXT", "Docs/Report.TXT"},
        {"non-ASCII letter case", "D:\\Ärzte", "d:\\äRZTE\\Übersicht.pdf", "Übersicht.pdf"},
        {"dot and dot-dot collapse", "C:\\Sync\\.\\Root", "C:\\Sync\\Root\\x\\..\\Docs\\.\\a.txt", "Docs/a.txt"},
        {"trailing separator on the file", "C:\\Sync", "C:\\Sync\\Docs\\", "Docs"},
        {"a drive root as sync root", "E:\\", "E:\\Docs\\a.txt", "Docs/a.txt"},
        {"UNC share", "\\\\server\\share\\Lumenvale", "\\\\SERVER\\Share\\Lumenvale\\Docs\\a.txt", "Docs/a.txt"},
        {"UNC share as sync root", "\\\\server\\share", "\\\\server\\share\\a.txt", "a.txt"},
        {"UNC with forward slashes", "//server/share/Root", "\\\\server\\share\\Root\\a\\b.txt", "a/b.txt"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(rel_from_full(c.root, c.full), c.expected) << c.name;
        } catch (const std::exception& e) {
            // Caught per row, so that a refused path is reported under its name and the remaining
            // rows still run.
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// "C:\Sync\..\Other\a.txt" does begin with the root as text. It is refused because ".." is
// collapsed first, which turns it into "C:\Other\a.txt".
TEST(SyncRootPaths, RelFromFullRefusesPathsElsewhere) {
    struct Case {
        const char* name;
        const char* root;
        const char* full;
    } cases[] = {
        {"a sibling whose name starts with the root's", "C:\\Sync\\Lumenvale", "C:\\Sync\\Lumenvale2\\a.txt"},
        {"the parent", "C:\\Sync\\Lumenvale", "C:\\Sync"},
        {"another drive", "C:\\Sync", "D:\\Sync\\a.txt"},
        {"another share", "\\\\server\\share\\Sync", "\\\\server\\other\\Sync\\a.txt"},
        {"dot-dot out of the root", "C:\\Sync", "C:\\Sync\\..\\Other\\a.txt"},
    };
    for (const auto& c : cases) EXPECT_THROW(rel_from_full(c.root, c.full), std::invalid_argument) << c.name;
    try {
        rel_from_full("C:\\Sync", "C:\\Sync2\\a.txt");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        // The message shows each backslash of the path doubled, hence four of them in this literal
        // for one in the path.
        EXPECT_STREQ(e.what(), "'C:\\\\Sync2\\\\a.txt' is not under sync root 'C:\\\\Sync'");
    }
}

// The rows with a trailing separator on the root and with a drive root check that exactly one
// separator joins the root and the first name.
TEST(SyncRootPaths, FullFromRel) {
    struct Case {
        const char* name;
        const char* root;
        const char* rel;
        const char* expected;
    } cases[] = {
        {"the top", "C:\\Users\\ann\\Lumenvale", "", "C:\\Users\\ann\\Lumenvale"},
        {"the top from a root with a separator", "C:\\Users\\ann\\Lumenvale\\", "", "C:\\Users\\ann\\Lumenvale"},
        {"a file", "C:\\Sync", "Docs/a.txt", "C:\\Sync\\Docs\\a.txt"},
        {"leading and trailing slashes ignored", "C:\\Sync", "/Docs/plans/", "C:\\Sync\\Docs\\plans"},
        {"forward-slash root", "C:/Sync/", "a.txt", "C:\\Sync\\a.txt"},
        {"drive root", "E:\\", "a.txt", "E:\\a.txt"},
        {"UNC root", "\\\\server\\share\\Sync", "Über/ä.txt", "\\\\server\\share\\Sync\\Über\\ä.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(full_from_rel(c.root, c.rel), c.expected) << c.name;
}

// Holds for provider paths without extra slashes; "/Docs/" would come back as "Docs". The empty
// path returns through the branch where both keys are equal, and the last two rows carry
// characters of three and four UTF-8 bytes.
TEST(SyncRootPaths, RoundTrip) {
    const char* rels[] = {"", "a.txt", "Docs/plans/notes.txt", "文档/报告.docx", "📁/📄.txt"};
    for (const char* rel : rels)
        EXPECT_EQ(rel_from_full("C:\\Users\\ann\\Lumenvale", full_from_rel("C:\\Users\\ann\\Lumenvale", rel)), rel)
            << rel;
}

// "×" lies in the middle of the Latin-1 capitals and must not change, and "Ё" takes the +80 branch
// rather than +32. The size check guards the cut in rel_from_full, which applies a folded length
// to unfolded text.
TEST(SyncRootPaths, FoldCaseKeepsByteLengths) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ABC xyz", "abc xyz"}, {"ÄÖÜ ß ×", "äöü ß ×"}, {"ΑΒΓ", "αβγ"}, {"ПРИВЕТ Ёж", "привет ёж"}, {"文档📄", "文档📄"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_case(c.in), c.out) << c.in;
        EXPECT_EQ(fold_case(c.in).size(), std::string(c.in).size()) << c.in;
    }
}

}  // namespace
}  // namespace lumvale::winfod
