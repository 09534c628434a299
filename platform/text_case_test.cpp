#include "platform/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace lumvale::platform {
namespace {

std::string hex_of(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
        out += ' ';
    }
    return out;
}

TEST(LowerCaseUtf8, SimpleMappingCodePointByCodePoint) {
    struct Case {
        const char* name;
        const char* text;
        const char* lower;
        // What the Windows build gives where it differs from the Unicode
        // tables; null when both agree. Seen under Wine 8.0 (Debian): its
        // tables, like Windows' own, lower only capitals whose lower case
        // maps back to them (the Kelvin sign's k goes back to K, İ's i to
        // I, and ß has no one-letter capital).
        const char* lower_windows;
    } cases[] = {
        {"ASCII", "Report 2024.PDF", "report 2024.pdf", nullptr},
        {"accents in NFC", "\u00c4RGER \u00c9t\u00e9", "\u00e4rger \u00e9t\u00e9", nullptr},
        {"accents in NFD keep their combining marks", "A\u0308RGER E\u0301te\u0301", "a\u0308rger e\u0301te\u0301",
         nullptr},
        {"sharp s stays one letter", "Stra\u00dfe STRASSE", "stra\u00dfe strasse", nullptr},
        {"capital sharp s", "\u1e9e", "\u00df", "\u1e9e"},
        {"Turkish dotted capital I", "\u0130stanbul", "istanbul", "\u0130stanbul"},
        {"Turkish dotless i stays, plain I has no locale rule", "\u0131I", "\u0131i", nullptr},
        {"Greek sigma has no final form", "\u03a3\u039f\u03a3", "\u03c3\u03bf\u03c3", nullptr},
        {"Cyrillic", "\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438\u0432\u0435\u0442", nullptr},
        {"Kelvin sign", "\u212a", "k", "\u212a"},
        {"beyond the BMP (Deseret)", "\U00010400", "\U00010428", nullptr},
        {"not UTF-8 is kept byte for byte", "A\xff\xc3Z\xed\xa0\x80", "a\xff\xc3z\xed\xa0\x80", nullptr},
        {"empty", "", "", nullptr},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        const std::string want = c.lower_windows ? c.lower_windows : c.lower;
#else
        const std::string want = c.lower;
#endif
        const std::string got = lower_case_utf8(c.text);
        EXPECT_EQ(got, want) << c.name << ": got " << hex_of(got) << "want " << hex_of(want);
    }
}

}  // namespace
}  // namespace lumvale::platform
