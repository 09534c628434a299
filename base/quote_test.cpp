#include "base/quote.h"

#include <gtest/gtest.h>

using lumvale::quote_text;

TEST(QuoteText, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Docs/a.txt", "'Docs/a.txt'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"both ' and \"", "'both \\' and \"'"},
        {"tab\there\nline", "'tab\\there\\nline'"},
        {"back\\slash", "'back\\\\slash'"},
        {"Grüße", "'Grüße'"},
        {std::string("bad\xff" "byte"), "'bad\\xffbyte'"},
        {std::string("nul\x01"), "'nul\\x01'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.in), c.out) << "input: " << c.in;
}
