/*
 * Exercises the wizard's rules with literal inputs: reading the form, choosing a folder, building
 * the link request, wording a refusal, and deciding on discovered addresses. Most tests are tables
 * run through one loop, with the case name or the input printed on failure. Tests about the form
 * start from filled() and change what they need, then go through read_typed_fields, so later steps
 * are checked on a cleaned form. Paths are plain strings; no folder is created or looked up.
 */
#include "app/wizard_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumvale;
using nlohmann::json;

namespace {

// Passed in as the home folder, so "~" expands the same way whoever runs the tests.
const std::filesystem::path HOME = "/home/zoe";

// A form with nothing required left empty. Each call returns a fresh copy, so a test may change
// fields without affecting another row. The code is empty because it is optional.
TypedFields filled() {
    return TypedFields{.server = "https://files.example.test",
                       .email = "zoe@example.test",
                       .password = "secret",
                       .otp = "",
                       .computer = "zoe-laptop",
                       .folder = "/home/zoe/Lumenvale"};
}

}  // namespace

// The password is the one field that keeps its blanks. The row with slashes then blanks pins the
// order of the steps: trimming removes only the outer blanks, then one "/" goes, and the space
// that stood before it remains. Slash removal is not followed by a second trim.
TEST(WizardForm, FieldsAreReadTrimmedExceptThePassword) {
    struct Case {
        const char* name;
        TypedFields typed;
        LinkForm expected;
    } cases[] = {
        {"as typed",
         filled(),
         {"https://files.example.test", "zoe@example.test", "secret", "", "zoe-laptop", "/home/zoe/Lumenvale"}},
        {"blanks around everything",
         {" https://files.example.test\t", "  zoe@example.test ", "  pass word  ", " 123 456 ", "\tzoe-laptop\n",
          "  /srv/Lumenvale  "},
         {"https://files.example.test", "zoe@example.test", "  pass word  ", "123 456", "zoe-laptop",
          "/srv/Lumenvale"}},
        {"trailing slashes of the server",
         {"https://files.example.test///", "a@b", "p", "", "pc", "/x"},
         {"https://files.example.test", "a@b", "p", "", "pc", "/x"}},
        {"slashes then blanks",
         {" http://127.0.0.1:8765/ / ", "a@b", "p", "", "pc", "/x"},
         {"http://127.0.0.1:8765/ ", "a@b", "p", "", "pc", "/x"}},
        {"no-break spaces of a pasted address",
         {"\u00a0https://files.example.test/\u00a0", "a@b", "p", "", "pc", "/x"},
         {"https://files.example.test", "a@b", "p", "", "pc", "/x"}},
        {"empty computer name", {"s", "a@b", "p", "", "", "/x"}, {"s", "a@b", "p", "", "computer", "/x"}},
        {"blank computer name", {"s", "a@b", "p", "", "  \t ", "/x"}, {"s", "a@b", "p", "", "computer", "/x"}},
        {"home alone", {"s", "a@b", "p", "", "pc", "~"}, {"s", "a@b", "p", "", "pc", "/home/zoe"}},
        {"home folder", {"s", "a@b", "p", "", "pc", " ~/Sync/Lumenvale "},
         {"s", "a@b", "p", "", "pc", "/home/zoe/Sync/Lumenvale"}},
        {"another account's home stays as typed", {"s", "a@b", "p", "", "pc", "~bob/Lumenvale"},
         {"s", "a@b", "p", "", "pc", "~bob/Lumenvale"}},
        {"a tilde inside the path stays", {"s", "a@b", "p", "", "pc", "/data/~/Lumenvale"},
         {"s", "a@b", "p", "", "pc", "/data/~/Lumenvale"}},
        {"password of blanks only is kept", {"s", "a@b", "   ", "", "pc", "/x"}, {"s", "a@b", "   ", "", "pc", "/x"}},
    };
    // LinkForm has no comparison operator, so the fields are compared one by one; this also shows
    // which field of which row differs.
    for (const auto& c : cases) {
        const LinkForm got = read_typed_fields(c.typed, HOME);
        EXPECT_EQ(got.server, c.expected.server) << c.name;
        EXPECT_EQ(got.email, c.expected.email) << c.name;
        EXPECT_EQ(got.password, c.expected.password) << c.name;
        EXPECT_EQ(got.otp, c.expected.otp) << c.name;
        EXPECT_EQ(got.machine_name, c.expected.machine_name) << c.name;
        EXPECT_EQ(got.folder, c.expected.folder) << c.name;
    }
}

// Joining must not double or lose a separator. A home ending in "/" loses it before the rest is
// appended, and a root home is dropped when a path follows but kept for "~" alone, which expands
// to "/".
TEST(WizardForm, HomeWithATrailingSlashOrTheRootExpandsCleanly) {
    struct Case {
        const char* home;
        const char* folder;
        const char* expected;
    } cases[] = {
        {"/home/zoe/", "~/Lumenvale", "/home/zoe/Lumenvale"},
        {"/", "~/Lumenvale", "/Lumenvale"},
        {"/", "~", "/"},
    };
    // Everything but the folder stays as in filled(), so the home and folder pair is the only
    // thing that varies.
    for (const auto& c : cases) {
        TypedFields typed = filled();
        typed.folder = c.folder;
        EXPECT_EQ(read_typed_fields(typed, c.home).folder, c.expected) << c.home << " " << c.folder;
    }
}

// Each row spoils one field of a complete form, so a reported gap can come only from that field.
// The first row writes an empty code over an already empty one and so tests the untouched form. A
// server of slashes only is reported because it is empty after cleaning.
TEST(WizardForm, EveryRequiredFieldIsChecked) {
    struct Case {
        const char* name;
        // A pointer to member lets a row name the field it changes, so one loop serves all of
        // them.
        std::string TypedFields::*field;
        const char* value;
        const char* expected;
    } cases[] = {
        {"all filled", &TypedFields::otp, "", ""},
        {"no server", &TypedFields::server, "", WIZARD_FILL_IN},
        {"server of slashes only", &TypedFields::server, " // ", WIZARD_FILL_IN},
        {"no email", &TypedFields::email, "  ", WIZARD_FILL_IN},
        {"no password", &TypedFields::password, "", WIZARD_FILL_IN},
        {"password of one blank counts", &TypedFields::password, " ", ""},
        {"no folder", &TypedFields::folder, " \t", WIZARD_FILL_IN},
        {"no computer name is fine", &TypedFields::computer, "", ""},
        {"no code is fine", &TypedFields::otp, "   ", ""},
    };
    for (const auto& c : cases) {
        TypedFields typed = filled();
        typed.*c.field = c.value;
        // Goes through read_typed_fields first, because the check looks only for empty strings and
        // relies on blanks having been trimmed.
        EXPECT_EQ(missing_fields_message(read_typed_fields(typed, HOME)), c.expected) << c.name;
    }
    // The rows compare against the constant itself and would follow any change to it; this line
    // holds the actual wording.
    EXPECT_STREQ(WIZARD_FILL_IN, "Please fill in server, email, password and folder.");
}

// No fallback is applied at this stage: a host that starts with a dot gives an empty name.
// "computer" is filled in only later, when the form is read.
TEST(WizardForm, DefaultComputerNameIsTheHostNameUpToItsFirstDot) {
    struct Case {
        const char* host;
        const char* expected;
    } cases[] = {
        {"zoe-laptop", "zoe-laptop"},
        {"zoe-laptop.office.example.test", "zoe-laptop"},
        {"zoe-laptop.", "zoe-laptop"},
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(default_machine_name(c.host), c.expected) << c.host;
}

// Joining as a path, not as text, is what keeps a trailing "/" on the home folder from being
// doubled.
TEST(WizardForm, DefaultLocationIsLumenvaleInTheHomeFolder) {
    EXPECT_EQ(default_location("/home/zoe"), "/home/zoe/Lumenvale");
    EXPECT_EQ(default_location("/home/zoe/"), "/home/zoe/Lumenvale");
}

// The last name must match exactly, so a lower-case spelling, a longer name or a name that merely
// ends in the word gets a new folder inside it. Trailing separators of both kinds are removed
// before the comparison. The rows that append a folder expect "/", so they hold where that is the
// platform's preferred separator.
TEST(WizardForm, ChooseUsesALumenvaleFolderInsideAnyOtherFolder) {
    struct Case {
        const char* picked;
        const char* expected;
    } cases[] = {
        {"/home/zoe/Lumenvale", "/home/zoe/Lumenvale"},
        {"/home/zoe/Lumenvale/", "/home/zoe/Lumenvale"},
        {"/home/zoe/Lumenvale\\/", "/home/zoe/Lumenvale"},
        {"C:\\Users\\zoe\\Lumenvale\\", "C:\\Users\\zoe\\Lumenvale"},
        {"/home/zoe", "/home/zoe/Lumenvale"},
        {"/home/zoe/", "/home/zoe/Lumenvale"},
        {"/home/zoe/lumenvale", "/home/zoe/lumenvale/Lumenvale"},
        {"/home/zoe/Lumenvale2", "/home/zoe/Lumenvale2/Lumenvale"},
        {"/home/zoe/My Lumenvale", "/home/zoe/My Lumenvale/Lumenvale"},
        {"/", "/Lumenvale"},
        {"Lumenvale", "Lumenvale"},
        {"", ""},  // cancelled
    };
    for (const auto& c : cases) EXPECT_EQ(chosen_location(c.picked), c.expected) << c.picked;
}

// Slashes are removed before anything is compared, so an address is recognised as the primary or
// as a listed alternate even when the server wrote it with a "/". A canonical address that is
// already listed keeps its place and is not moved to the front. An alternate made only of slashes
// ends up empty and is skipped.
TEST(WizardForm, ServerListPutsTheCanonicalAddressFirstWhenItIsNew) {
    struct Case {
        const char* name;
        const char* typed;
        // May hold any JSON type, since the rows also cover null, a bare string and a list with
        // numbers in it.
        json server_urls;
        const char* primary;
        std::vector<std::string> alts;
    } cases[] = {
        {"no server_urls", "https://a.test/", nullptr, "https://a.test", {}},
        {"not an object", "https://a.test", "https://b.test", "https://a.test", {}},
        {"alts only", "https://a.test",
         {{"alts", {"https://b.test/", "", "https://c.test"}}}, "https://a.test", {"https://b.test", "https://c.test"}},
        {"new canonical goes first", "https://a.test",
         {{"canonical", "https://files.test//"}, {"alts", {"https://b.test"}}}, "https://a.test",
         {"https://files.test", "https://b.test"}},
        {"canonical is the typed address", "https://files.test///",
         {{"canonical", "https://files.test/"}, {"alts", {"https://b.test/", "https://c.test"}}}, "https://files.test",
         {"https://b.test", "https://c.test"}},
        {"canonical already among the alts", "https://a.test",
         {{"canonical", "https://c.test"}, {"alts", {"https://b.test", "https://c.test/"}}}, "https://a.test",
         {"https://b.test", "https://c.test"}},
        {"empty canonical", "https://a.test", {{"canonical", "/"}, {"alts", json::array()}}, "https://a.test", {}},
        {"entries of the wrong type", "https://a.test",
         {{"canonical", 5}, {"alts", {1, nullptr, "https://b.test", "///"}}}, "https://a.test", {"https://b.test"}},
        {"alts not a list", "https://a.test", {{"alts", "https://b.test"}}, "https://a.test", {}},
    };
    for (const auto& c : cases) {
        const ServerList got = server_list(c.typed, c.server_urls);
        EXPECT_EQ(got.primary, c.primary) << c.name;
        // Compares the order as well as the content, which is how the place of the canonical
        // address is checked.
        EXPECT_EQ(got.alts, c.alts) << c.name;
    }
}

// Shows the cleaning and the request together: the password keeps its spaces, the code loses them,
// and the empty computer name is sent as the fallback. The machine id goes through unchanged.
TEST(WizardForm, LinkRequestBodyCarriesTheFormAndTheMachineId) {
    TypedFields typed = filled();
    typed.password = " spaced ";
    typed.otp = " 424242 ";
    typed.computer = "";
    const json body = link_request_body(read_typed_fields(typed, HOME), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(body, json({{"email", "zoe@example.test"},
                          {"password", " spaced "},
                          {"otp", "424242"},
                          {"machine_name", "computer"},
                          {"machine_id", "0123456789abcdef0123456789abcdef"}}));
}

// A body without a usable detail is shown exactly as received, spacing included. A structured
// detail is written out again from the parsed JSON, so the space after its colon disappears. A
// body that is empty or blank falls back to the status, with the reason phrase only when one is
// known: 599 has none.
TEST(WizardForm, RefusedLinkShowsTheDetailOrTheBodyCut) {
    // Both long texts exceed the 300 character limit, one as a detail and one as a plain body, so
    // the cut is tested on both routes.
    const std::string long_detail(400, 'x');
    const std::string long_body(350, 'a');
    std::string accented;
    // Each of these characters takes two bytes in UTF-8. Of 310 characters the first 300 remain,
    // which is why the expected text is the first 600 bytes; a cut at 300 bytes would keep only
    // 150 of them.
    for (int i = 0; i < 310; ++i) accented += "\u00e9";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {"detail", 401, R"({"detail": "Wrong email or password"})", "Wrong email or password"},
        {"detail beside other fields", 403, R"({"error": "x", "detail": "Account not allowed"})",
         "Account not allowed"},
        {"no detail", 400, R"({"error": "bad"})", R"({"error": "bad"})"},
        {"empty detail", 400, R"({"detail": ""})", R"({"detail": ""})"},
        {"structured detail", 422, R"({"detail": [{"loc": "email"}]})", R"([{"loc":"email"}])"},
        {"null detail", 400, R"({"detail": null})", R"({"detail": null})"},
        {"not json", 502, "<html>Bad gateway</html>", "<html>Bad gateway</html>"},
        {"a list", 400, "[1,2]", "[1,2]"},
        {"long detail", 401, json({{"detail", long_detail}}).dump(), std::string(300, 'x')},
        {"long body", 500, long_body, std::string(300, 'a')},
        {"cut between characters, never inside one", 500, accented, accented.substr(0, 600)},
        {"empty body", 502, "", "the server answered 502 Bad Gateway"},
        {"blank body", 404, " \n", "the server answered 404 Not Found"},
        {"unknown status, empty body", 599, "", "the server answered 599"},
    };
    for (const auto& c : cases) EXPECT_EQ(link_failure_text(c.status, c.body), c.expected) << c.name;
}

// Runs the two discovery steps in sequence, so the second sees exactly what the first returns. The
// default is written with a trailing "/" and one answer with two, yet they count as the same
// address and nothing is offered. Every malformed answer gives an empty address, which is never
// offered.
TEST(WizardForm, DiscoveryAnswerAndWhenItIsOffered) {
    struct Case {
        const char* name;
        json answer;
        const char* canonical;
        bool offered;  // against the default "https://sync.example.test/"
    } cases[] = {
        {"a new address", {{"server_urls", {{"canonical", "https://files.example.test/"}}}},
         "https://files.example.test", true},
        {"the default itself", {{"server_urls", {{"canonical", "https://sync.example.test//"}}}},
         "https://sync.example.test", false},
        {"empty", {{"server_urls", {{"canonical", ""}, {"alts", {"https://b.test"}}}}}, "", false},
        {"no canonical", {{"server_urls", {{"alts", json::array()}}}}, "", false},
        {"no server_urls", {{"server", "x"}}, "", false},
        {"server_urls not an object", {{"server_urls", "https://x.test"}}, "", false},
        {"canonical not a text", {{"server_urls", {{"canonical", 1}}}}, "", false},
        {"not an object", json::array({1}), "", false},
    };
    for (const auto& c : cases) {
        const std::string got = discovered_canonical(c.answer);
        EXPECT_EQ(got, c.canonical) << c.name;
        EXPECT_EQ(discovery_offers(got, "https://sync.example.test/"), c.offered) << c.name;
    }
}

// The field still counts as untouched when only outer blanks or trailing slashes differ. One
// letter less, an added path or an emptied field all count as the user's own choice and must not
// be overwritten.
TEST(WizardForm, DiscoveryReplacesTheServerFieldOnlyWhileItHoldsTheDefault) {
    struct Case {
        const char* field;
        bool replaced;
    } cases[] = {
        {"https://sync.example.test", true},
        {"https://sync.example.test/", true},
        {"  https://sync.example.test//  ", true},
        {"https://sync.example.tes", false},
        {"https://sync.example.test/x", false},
        {"https://mine.example.test", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(discovery_may_replace(c.field, "https://sync.example.test"), c.replaced) << c.field;
}

// Joins caption and width into one string per field, so a single comparison covers the order, the
// number of fields, the captions and the widths. The entry names are not checked here.
TEST(WizardForm, FieldTableInOrder) {
    std::vector<std::string> got;
    for (const WizardField& f : WIZARD_FIELDS) got.push_back(std::string(f.caption) + "/" + std::to_string(f.width));
    EXPECT_EQ(got, (std::vector<std::string>{"SERVER/340", "EMAIL/340", "PASSWORD/340",
                                             "2FA CODE (only if enabled on your account)/150", "THIS COMPUTER/340",
                                             "LOCATION/260"}));
}

// The last two rows hold bytes that are not valid UTF-8: 0xff can never start a character, and
// 0xc3 starts one that the text ends without finishing. Both must survive while the ordinary space
// beside them goes. The wide spaces show that whole multi-byte blanks are removed.
TEST(WizardForm, TrimKeepsInnerBlanksAndStrayBytes) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"a b", "a b"},
        {"\u3000a b\u2003", "a b"},
        {"\xff ", "\xff"},
        {" \xc3", "\xc3"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_blank(c.text), c.expected) << c.text;
}
