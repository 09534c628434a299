// Widget tests of the setup wizard on Qt's offscreen platform: its texts,
// defaults and layout, the empty-field check, linking against a real
// reference server (refused and accepted), discovery racing the user, and
// the Choose… rule.
#include "app/gui/wizard.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "app/conf/app_conf.h"
#include "app/gui/gui_test_app.h"
#include "app/palette.h"
#include "base/json_file.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::process_until;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* DEFAULT = "https://sync.example.test";

// Finds the widget by object name at any depth, and gives null when none has that name. The layout
// test asserts on null first; the helpers below and most tests dereference at once, so renaming a
// widget in the wizard means renaming it here.
QLineEdit* entry(const Wizard& w, const char* name) { return w.findChild<QLineEdit*>(name); }
QLabel* label(const Wizard& w, const char* name) { return w.findChild<QLabel*>(name); }
QPushButton* button(const Wizard& w, const char* name) { return w.findChild<QPushButton*>(name); }
std::string text_of(QLineEdit* e) { return e->text().toStdString(); }
std::string status_text(const Wizard& w) { return label(w, "status_line")->text().toStdString(); }
// Judges the colour by the style sheet's text, not by pixels. The rule must read exactly "color:
// X;", with the space and the semicolon, or the check fails though the label may look the same.
bool status_in(const Wizard& w, const char* colour) {
    return label(w, "status_line")->styleSheet().contains(QString("color: %1;").arg(colour));
}

// Options that keep the test off the network and off the real home folder.
WizardOptions offline_options(const TestDir& home) {
    WizardOptions o;
    o.default_server = DEFAULT;
    o.home = home.path();
    o.machine_id = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    // A dotted name, to show the shortening: the layout test expects only the part before the
    // first dot, "zoe-laptop", in THIS COMPUTER.
    o.host_name = [] { return std::string("zoe-laptop.office.example.test"); };
    // An empty answer means nothing was found, so SERVER keeps its default while a test reads or
    // edits it.
    o.discover = [](const std::string&) { return std::string(); };
    o.choose_folder = [](QWidget*) { return QString(); };
    // A test that wants a link sets its own function, or an empty one for the real link. One that
    // forgets gets this failure in the status line.
    o.link = [](const LinkForm&, const LinkOptions&) -> json { throw LinkError("no link in this test"); };
    // Far shorter than the product's interval, so a finished link is noticed quickly while
    // process_until waits.
    o.poll_interval_ms = 10;
    return o;
}

// Sets the four required fields and leaves the 2FA code and computer name at their defaults. The
// email is the one DevServer knows, so with a real server only the password decides whether the
// link is accepted.
void fill(Wizard& w, const std::string& server, const std::string& password, const fs::path& root) {
    entry(w, "server_entry")->setText(QString::fromStdString(server));
    entry(w, "email_entry")->setText(DevServer::USER_EMAIL);
    entry(w, "password_entry")->setText(QString::fromStdString(password));
    entry(w, "location_entry")->setText(QString::fromStdString(root.string()));
}

// A link that waits until the test lets it finish, recording what it got.
struct HeldLink {
    // Guards the two vectors, which the linking thread fills. The test reads them without the
    // lock, but only after the wizard has reported that link's end and before it starts another.
    std::mutex mutex;
    std::vector<LinkForm> forms;
    std::vector<LinkOptions> options;
    std::promise<void> go;
    // Must be declared after `go`, which it is made from. Once `go` is set it stays ready, so
    // later calls pass the wait at once and a second click needs no new promise.
    std::shared_future<void> released = go.get_future().share();
    // Atomic because the test polls it on the UI thread while the linking thread counts.
    std::atomic<int> calls{0};
    std::string failure;  // "" links and answers {"username": "held"}

    // The returned function keeps a plain pointer to this object, so a HeldLink has to outlive any
    // link that may still be running it.
    std::function<json(const LinkForm&, const LinkOptions&)> fn() {
        return [this](const LinkForm& form, const LinkOptions& o) -> json {
            {
                std::lock_guard lock(mutex);
                forms.push_back(form);
                options.push_back(o);
            }
            // Counted after the form is stored, so a test that sees calls == 1 knows the record is
            // there. The lock is already released: holding it through the wait would stop a second
            // call before it could be counted.
            ++calls;
            released.wait();
            if (!failure.empty()) throw LinkError(failure);
            return {{"username", "held"}};
        };
    }
};

}  // namespace

TEST(Wizard, TextsDefaultsAndLayout) {
    gui_test::gui_test_app();
    TestDir home;
    Wizard w([](const json&) {}, nullptr, offline_options(home));
    w.resize(780, 900);
    // The sizes and positions checked below exist only once the layout has run, which showing the
    // widget brings about.
    w.show();

    struct LabelCase {
        const char* name;
        const char* text;
        int size;
        bool bold;
        const char* colour;
    } labels[] = {
        {"title_label", "Welcome to Lumenvale", 20, true, C_INK},
        {"subtitle_label", "Enter the details your administrator gave you.", 13, false, C_MUT},
        {"caption_server_entry", "SERVER", 11, true, C_MUT},
        {"caption_email_entry", "EMAIL", 11, true, C_MUT},
        {"caption_password_entry", "PASSWORD", 11, true, C_MUT},
        {"caption_otp_entry", "2FA CODE (only if enabled on your account)", 11, true, C_MUT},
        {"caption_computer_entry", "THIS COMPUTER", 11, true, C_MUT},
        {"caption_location_entry", "LOCATION", 11, true, C_MUT},
        {"hint_line", "A 'Lumenvale' folder is created here \u2014 all your synced folders live inside it.", 11, false,
         C_FAINT},
        {"status_line", "", 12, false, C_MUT},
    };
    for (const auto& c : labels) {
        QLabel* l = label(w, c.name);
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->text().toStdString(), c.text) << c.name;
        EXPECT_EQ(l->font().pointSize(), c.size) << c.name;
        EXPECT_EQ(l->font().bold(), c.bold) << c.name;
        EXPECT_TRUE(l->styleSheet().contains(c.colour)) << c.name << ": " << l->styleSheet().toStdString();
    }
    EXPECT_TRUE(label(w, "hint_line")->wordWrap());
    // The hint has the same fixed width as the full-width entries. The status line below has only
    // an upper limit, so its width may vary with its text.
    EXPECT_EQ(label(w, "hint_line")->width(), 340);
    EXPECT_TRUE(label(w, "status_line")->wordWrap());
    EXPECT_EQ(label(w, "status_line")->maximumWidth(), 360);

    struct EntryCase {
        const char* name;
        int width;
        std::string text;
    } entries[] = {
        {"server_entry", 340, DEFAULT},
        {"email_entry", 340, ""},
        {"password_entry", 340, ""},
        {"otp_entry", 150, ""},
        {"computer_entry", 340, "zoe-laptop"},
        {"location_entry", 260, (home.path() / "Lumenvale").string()},
    };
    for (const auto& c : entries) {
        QLineEdit* e = entry(w, c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->size(), QSize(c.width, 36)) << c.name;
        EXPECT_EQ(text_of(e), c.text) << c.name;
        EXPECT_TRUE(e->styleSheet().contains("border-radius: 9px")) << c.name;
        EXPECT_TRUE(e->styleSheet().contains(C_LINE)) << c.name;
        EXPECT_TRUE(e->isEnabled()) << c.name;
    }
    QLineEdit* password = entry(w, "password_entry");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Five characters, the space among them, so five bullets are expected.
    password->setText("pa ss");
    EXPECT_EQ(password->displayText(), QString::fromUtf8("\u2022\u2022\u2022\u2022\u2022"));

    QPushButton* choose = button(w, "choose_button");
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->text().toStdString(), "Choose\u2026");
    EXPECT_EQ(choose->size(), QSize(70, 36));
    EXPECT_TRUE(choose->styleSheet().contains(C_SOFT));
    const QRect location = entry(w, "location_entry")->geometry();
    EXPECT_EQ(choose->geometry().top(), location.top()) << "beside the LOCATION entry";
    // QRect::right() is the last pixel inside the rectangle, so right() + 1 is the first one after
    // the entry, and the 8 is the smallest gap allowed before the button.
    EXPECT_GE(choose->geometry().left(), location.right() + 1 + 8);

    QPushButton* link = button(w, "link_button");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text().toStdString(), "Link this computer");
    EXPECT_EQ(link->height(), 42);
    EXPECT_EQ(link->font().pointSize(), 14);
    EXPECT_TRUE(link->font().bold());
    EXPECT_TRUE(link->styleSheet().contains(C_INDIGO));
    EXPECT_TRUE(link->styleSheet().contains(C_INDIGO_D));
    EXPECT_TRUE(link->styleSheet().contains("border-radius: 11px"));
    EXPECT_TRUE(link->isEnabled());

    auto* card = w.findChild<QFrame*>("wizard_card");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->styleSheet().contains("border-radius: 16px"));
    EXPECT_TRUE(card->styleSheet().contains(QString("border: 1px solid %1").arg(C_LINE)));
    EXPECT_TRUE(card->styleSheet().contains(C_CARD));
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(34, 30, 34, 30));
    // contentsRect() already leaves out the card's border, so only the layout's left and right
    // margins of 34 remain to be taken off.
    EXPECT_EQ(link->width(), card->contentsRect().width() - 2 * 34) << "the link button is full width";
    // QRect::center() rounds to whole pixels, so a centred card may be off by one when one of the
    // two sizes is odd and the other even.
    EXPECT_LE(std::abs(card->geometry().center().x() - w.rect().center().x()), 1) << "centred";
    EXPECT_LE(std::abs(card->geometry().center().y() - w.rect().center().y()), 1) << "centred";
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(C_BG));
    EXPECT_TRUE(w.autoFillBackground());

    auto* poll = w.findChild<QTimer*>("queue_poll");
    ASSERT_NE(poll, nullptr);
    // The wizard above polls every 10 ms, so a second one is built with the option's own default
    // to check the product's interval. This temporary lives until the end of the full expression,
    // which is long enough to read its timer.
    EXPECT_EQ(Wizard([](const json&) {}, nullptr, [&] {
                  WizardOptions o = offline_options(home);
                  o.poll_interval_ms = WizardOptions{}.poll_interval_ms;
                  return o;
              }())
                  .findChild<QTimer*>("queue_poll")
                  ->interval(),
              150);
    EXPECT_FALSE(poll->isActive()) << "the queue is looked at only while a link runs";
}

// Each case starts from a fully filled form and blanks one field, so the message can come only
// from that field. The cases with spaces show that a blank server or folder counts as empty.
TEST(Wizard, EmptyRequiredFieldsAreSaidAndNothingIsSent) {
    gui_test::gui_test_app();
    TestDir home;
    struct Case {
        const char* name;
        const char* field;
        const char* value;
    } cases[] = {
        {"no server", "server_entry", "  "},
        {"no email", "email_entry", ""},
        {"no password", "password_entry", ""},
        {"no folder", "location_entry", " "},
    };
    for (const auto& c : cases) {
        // Atomic because a link, if one were wrongly started, would count on the linking thread.
        std::atomic<int> sent{0};
        WizardOptions o = offline_options(home);
        o.link = [&](const LinkForm&, const LinkOptions&) -> json {
            ++sent;
            return json::object();
        };
        Wizard w([](const json&) {}, nullptr, o);
        fill(w, DEFAULT, "secret", home.path() / "Lumenvale");
        entry(w, c.field)->setText(c.value);
        button(w, "link_button")->click();
        EXPECT_EQ(status_text(w), "Please fill in server, email, password and folder.") << c.name;
        EXPECT_TRUE(status_in(w, C_DANGER)) << c.name;
        EXPECT_TRUE(button(w, "link_button")->isEnabled()) << c.name;
        EXPECT_FALSE(w.linking()) << c.name;
        // The refusal has already been shown by the time click() returns. This pass handles
        // whatever the click may have queued before the count is read.
        QApplication::processEvents();
        EXPECT_EQ(sent.load(), 0) << c.name;
    }
}

TEST(Wizard, LinkingDisablesTheButtonUntilTheAnswerAndShowsAFailure) {
    gui_test::gui_test_app();
    TestDir home;
    HeldLink held;
    held.failure = "Wrong or already used two-factor code";
    WizardOptions o = offline_options(home);
    o.link = held.fn();
    int linked = 0;
    Wizard w([&](const json&) { ++linked; }, nullptr, o);
    // Each value carries something to normalise. The server loses its spaces and both slashes, "~"
    // becomes the test's home folder, and the password must arrive with its spaces, since they may
    // be part of it.
    fill(w, " https://files.example.test// ", " pass ", "~/Sync");
    entry(w, "otp_entry")->setText(" 111111 ");
    // An emptied name is not an error: the form falls back to "computer", as checked below.
    entry(w, "computer_entry")->setText("");

    button(w, "link_button")->click();
    EXPECT_TRUE(w.linking());
    EXPECT_FALSE(button(w, "link_button")->isEnabled());
    EXPECT_EQ(status_text(w), "Linking this computer\u2026");
    EXPECT_TRUE(status_in(w, C_MUT));
    // Waits until the link is held inside the function. From here it cannot end before `go` is
    // set, so the second attempt surely comes while the first is running.
    ASSERT_TRUE(process_until([&] { return held.calls.load() == 1; }));
    // Called directly, because click() on a disabled button does nothing and would not reach the
    // wizard's own guard.
    w.link();  // a second click while it runs does nothing
    held.go.set_value();
    ASSERT_TRUE(process_until([&] { return button(w, "link_button")->isEnabled(); }));

    EXPECT_EQ(status_text(w), "Could not connect: Wrong or already used two-factor code");
    EXPECT_TRUE(status_in(w, C_DANGER));
    EXPECT_FALSE(w.linking());
    EXPECT_EQ(linked, 0);
    EXPECT_EQ(held.calls.load(), 1);
    EXPECT_FALSE(w.findChild<QTimer*>("queue_poll")->isActive()) << "polling stops until the next click";

    // Asserted rather than expected, since the lines below index the first element.
    ASSERT_EQ(held.forms.size(), 1u);
    const LinkForm& form = held.forms[0];
    EXPECT_EQ(form.server, "https://files.example.test");
    EXPECT_EQ(form.password, " pass ");
    EXPECT_EQ(form.otp, "111111");
    EXPECT_EQ(form.machine_name, "computer");
    EXPECT_EQ(form.folder, (home.path() / "Sync").string());
    EXPECT_EQ(held.options[0].app_conf, home.path() / ".lumvale-app.json");
    EXPECT_EQ(held.options[0].machine_id, "0123456789abcdef0123456789abcdef");

    // The next click links again.
    button(w, "link_button")->click();
    // The click disables the button before it returns, so this wait cannot succeed on the old
    // state. `go` is still set, so the second link fails at once and only the count tells it from
    // the first.
    ASSERT_TRUE(process_until([&] { return button(w, "link_button")->isEnabled(); }));
    EXPECT_EQ(held.calls.load(), 2);
}

// The failure text has to come from the server's own answer, through the real link, to the status
// line. A refused link must also leave the disk untouched: neither the application configuration
// nor the sync folder may exist afterwards.
TEST(Wizard, AWrongPasswordAtARealServerShowsItsDetail) {
    gui_test::gui_test_app();
    DevServer server;
    TestDir home;
    WizardOptions o = offline_options(home);
    o.link = {};  // the real link
    int linked = 0;
    Wizard w([&](const json&) { ++linked; }, nullptr, o);
    fill(w, server.url(), "not-the-password", home.path() / "Lumenvale");
    button(w, "link_button")->click();
    EXPECT_FALSE(button(w, "link_button")->isEnabled());
    ASSERT_TRUE(process_until([&] { return button(w, "link_button")->isEnabled(); }, 60000));
    EXPECT_EQ(status_text(w), "Could not connect: Wrong email or password");
    EXPECT_TRUE(status_in(w, C_DANGER));
    EXPECT_EQ(linked, 0);
    EXPECT_FALSE(fs::exists(home.path() / ".lumvale-app.json"));
    EXPECT_FALSE(fs::exists(home.path() / "Lumenvale"));
}

TEST(Wizard, LinksAtARealServerAndCallsBackOnceWithThePingAnswer) {
    gui_test::gui_test_app();
    DevServer server;
    TestDir home;
    WizardOptions o = offline_options(home);
    o.link = {};  // the real link
    o.machine_id = {};  // the id file in the test's home folder
    std::vector<json> answers;
    // The window replaces the wizard from the callback; so does this test.
    QPointer<Wizard> w = new Wizard(
        [&](const json& info) {
            answers.push_back(info);
            // Deletes the wizard while its own code is still calling this function, so the wizard
            // must not touch its members after on_linked returns.
            delete w.data();
        },
        nullptr, o);
    // The added slash must not reach the disk: config.json is expected to hold the plain url().
    fill(*w, server.url() + "/", DevServer::USER_PASSWORD, home.path() / "Lumenvale");
    button(*w, "link_button")->click();
    ASSERT_TRUE(process_until([&] { return w.isNull(); }, 60000));
    // One more pass, so that a second callback still queued would show up in the count below.
    QApplication::processEvents();

    ASSERT_EQ(answers.size(), 1u);
    // Stops here if the name is absent; the next line would otherwise throw on a null value
    // instead of failing with a clear message.
    ASSERT_TRUE(answers[0].contains("username"));
    EXPECT_FALSE(answers[0]["username"].get<std::string>().empty());
    const json app = load_app_conf(home.path() / ".lumvale-app.json");
    EXPECT_EQ(app["root"], (home.path() / "Lumenvale").string());
    EXPECT_EQ(app["interval"], 300);
    const json conf = read_json_file(home.path() / "Lumenvale" / ".lumvale" / "config.json");
    EXPECT_EQ(conf["server"], server.url());
    EXPECT_TRUE(fs::exists(home.path() / ".lumvale-machine-id")) << "the stable id was used";
}

TEST(Wizard, DiscoveryReplacesTheServerOnlyWhileItHoldsTheDefault) {
    gui_test::gui_test_app();
    TestDir home;
    struct Case {
        const char* name;
        const char* typed;      // SERVER before the answer arrives; nullptr: untouched
        const char* canonical;  // what discovery answers; nullptr: it fails
        const char* expected;
    } cases[] = {
        {"untouched field", nullptr, "https://files.example.test/", "https://files.example.test"},
        {"default typed again with a slash", " https://sync.example.test/ ", "https://files.example.test",
         "https://files.example.test"},
        {"edited by the user", "https://mine.example.test", "https://files.example.test",
         "https://mine.example.test"},
        {"emptied by the user", "", "https://files.example.test", ""},
        {"canonical is the default", nullptr, "https://sync.example.test/", DEFAULT},
        {"nothing found", nullptr, "", DEFAULT},
        {"discovery fails", nullptr, nullptr, DEFAULT},
    };
    for (const auto& c : cases) {
        std::promise<void> answer;
        std::shared_future<void> released = answer.get_future().share();
        std::atomic<int> asked{0};
        // A plain string is enough: the discovery thread writes it before raising `asked`, and the
        // test reads it only after seeing that count.
        std::string asked_for;
        WizardOptions o = offline_options(home);
        // `released` and `canonical` are captured by value, and after the wait nothing else is
        // used, so the discovery thread touches no local of this loop once it is let go.
        o.discover = [&, released, canonical = c.canonical](const std::string& server) -> std::string {
            asked_for = server;
            ++asked;
            released.wait();
            // A null canonical stands for a failed lookup, which must still end discovery and
            // leave the field as it was.
            if (!canonical) throw RequestError("no answer");
            return canonical;
        };
        Wizard w([](const json&) {}, nullptr, o);
        // The wizard starts discovery by itself. Waiting here puts its thread inside the function,
        // so the edit below surely comes before the answer.
        ASSERT_TRUE(process_until([&] { return asked.load() == 1; })) << c.name;
        EXPECT_FALSE(w.discovery_done()) << c.name;
        if (c.typed) entry(w, "server_entry")->setText(c.typed);
        answer.set_value();
        // Becomes true after a failure or an empty answer as well, so the cases that expect no
        // change are checked after the answer was handled, not before it came.
        ASSERT_TRUE(process_until([&] { return w.discovery_done(); })) << c.name;
        EXPECT_EQ(asked_for, DEFAULT) << c.name;
        EXPECT_EQ(text_of(entry(w, "server_entry")), c.expected) << c.name;
    }
}

// "Lumenvale" is appended unless the picked folder already has exactly that name. A trailing slash
// does not hide the name, but case matters: "/data/lumenvale" gets a "Lumenvale" inside it. A
// cancelled chooser leaves LOCATION as it was.
TEST(Wizard, ChooseUsesALumenvaleFolderInsideThePickedOne) {
    gui_test::gui_test_app();
    TestDir home;
    struct Case {
        const char* picked;  // "" is a cancelled chooser
        std::string expected;
    } cases[] = {
        {"/data/Docs", "/data/Docs/Lumenvale"},
        {"/data/Lumenvale/", "/data/Lumenvale"},
        {"/data/lumenvale", "/data/lumenvale/Lumenvale"},
        {"", (home.path() / "Lumenvale").string()},
    };
    for (const auto& c : cases) {
        QWidget* asked_parent = nullptr;
        WizardOptions o = offline_options(home);
        o.choose_folder = [&, picked = c.picked](QWidget* parent) {
            asked_parent = parent;
            return QString::fromUtf8(picked);
        };
        Wizard w([](const json&) {}, nullptr, o);
        button(w, "choose_button")->click();
        // The chooser is given the wizard itself as parent, so that a real dialog belongs to its
        // window.
        EXPECT_EQ(asked_parent, &w) << c.picked;
        EXPECT_EQ(text_of(entry(w, "location_entry")), c.expected) << c.picked;
    }
}

TEST(Wizard, ALongErrorWrapsAtTheCardWidthAboveTheButton) {
    gui_test::gui_test_app();
    TestDir home;
    WizardOptions o = offline_options(home);
    std::string failure = "Can't reach https://files.example.test:";
    for (int i = 0; i < 30; ++i) failure += " word";
    o.link = [&](const LinkForm&, const LinkOptions&) -> json { throw LinkError(failure); };
    Wizard w([](const json&) {}, nullptr, o);
    w.resize(780, 640);  // the window's first size: the page scrolls rather than squeezing the form
    w.show();
    fill(w, DEFAULT, "secret", home.path() / "Lumenvale");
    w.link();
    ASSERT_TRUE(process_until([&] { return !w.linking(); }));
    QLabel* status = label(w, "status_line");
    // A wrapped label's height follows its width: the layout may take more
    // than one round of events to settle on a busy machine.
    process_until([&] { return status->height() >= 3 * status->fontMetrics().height(); }, 2000);
    EXPECT_EQ(status->text().toStdString().substr(0, 19), "Could not connect: ");
    EXPECT_LE(status->width(), 360);
    EXPECT_GE(status->width(), 340);
    EXPECT_GE(status->height(), 3 * status->fontMetrics().height()) << "wrapped, not cut";
    EXPECT_GE(button(w, "link_button")->geometry().top(), status->geometry().bottom());
    EXPECT_EQ(button(w, "link_button")->height(), 42);
}
