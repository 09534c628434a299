/*
 * Plays one continuous session of the real window against a running server and hands out a picture
 * at each stop. A second sync folder on the same account acts as the other computer, which gives
 * the window files to download and a change to conflict with. Steps click real buttons, then poll
 * widget texts while the event loop turns, so a state is pictured once the window itself shows it.
 * The order matters: linking needs the filled account, the conflict needs the synced folder, and
 * the server is stopped last because nothing after it could sync. A failure leaves with the texts
 * the window was showing.
 */
#include "app/screens/screen_states.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>

#include <QPainter>

#include "app/gui/folders_dialog.h"
#include "app/gui/root_window.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/sign_out_dialog.h"
#include "app/gui/window_views.h"
#include "app/screens/screen_files.h"
#include "app/screens/screen_wait.h"
#include "app/screens/widget_texts.h"
#include "base/clock.h"
#include "engine/store.h"
#include "engine/sync_pass.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace lumvale {

namespace {

namespace fs = std::filesystem;

// Searches the whole tree below `root` by object name and type. Null means no such widget, or one
// of another type.
template <class W>
W* find(const QWidget& root, const char* name) {
    return root.findChild<W*>(QString::fromUtf8(name));
}

// A missing label gives an empty string, so a polled condition stays false until the label appears
// instead of reading through null.
std::string text_of(const QWidget& root, const char* name) {
    if (auto* label = find<QLabel>(root, name)) return label->text().toStdString();
    return "";
}

// Another computer of the same account: puts files on the server.
class OtherComputer {
public:
    // Saves the server and token directly, so this folder is linked without going through a
    // wizard.
    explicit OtherComputer(const DevServer& server) : root_(dir_.path() / "Lumenvale") {
        fs::create_directories(root_);
        Store store(root_.string());
        store.ensure_dir();
        store.save_conf({{"server", server.url()}, {"token", server.user_token()}});
    }
    // Changes the local folder only; the server learns of it at the next sync().
    void write(const std::string& relpath, const std::string& content) const { write_file(root_ / relpath, content); }
    void sync() const {
        SyncOptions options;
        options.quiet = true;
        do_sync(Store(root_.string()), options);
    }

private:
    // Must stay declared before root_, whose initialiser reads dir_.path().
    TestDir dir_;
    fs::path root_;
};

// Holds what must outlast a failed step: run() still reads the window after steps() has thrown.
class Screens {
public:
    explicit Screens(const std::function<void(const ScreenShot&)>& shot) : shot_(shot) {}

    // Settles first so that pending layouts are in the picture, then reads image, texts and
    // clipped labels from the same window without turning the event loop in between.
    void take(const char* name, std::vector<std::string> required) {
        settle();
        ScreenShot s;
        s.name = name;
        s.image = window_->grab().toImage();
        s.texts = visible_texts(window_.get());
        s.clipped = clipped_buttons(window_.get());
        s.required = std::move(required);
        shot_(s);
    }

    // A dialog as it shows above the window: its own picture drawn over the
    // window's, centred; its texts are the dialog's.
    void take_dialog(const char* name, QWidget* dialog, std::vector<std::string> required) {
        settle();
        // A format without alpha gives the dimming and the dialog an opaque base to be painted on.
        QImage image = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage over = dialog->grab().toImage();
        {
            // The inner scope ends the painter before the image is copied into the ScreenShot.
            QPainter p(&image);
            p.fillRect(image.rect(), QColor(15, 23, 42, 60));  // the window behind, dimmed
            // A 560x700 dialog over a 780x640 window lands at x = (780 - 560) / 2 = 110. Its y
            // would be (640 - 700) / 2 = -30 and is raised to 0, so the title stays in the picture
            // and the lowest 60 pixels are cut.
            p.drawImage(QPoint((image.width() - over.width()) / 2, std::max(0, (image.height() - over.height()) / 2)),
                        over);
        }
        ScreenShot s;
        s.name = name;
        s.image = image;
        s.texts = visible_texts(dialog);
        s.clipped = clipped_buttons(dialog);
        s.required = std::move(required);
        shot_(s);
    }

    // Adds the window's visible texts to the error, since a bare timeout does not tell which
    // screen it was stuck on. Whatever std::exception came in leaves as a std::runtime_error.
    void run() {
        try {
            steps();
        } catch (const std::exception& e) {
            std::string shown;
            // Null when the failure came before the window was built, for example while starting
            // the server; the list then stays empty.
            if (window_) {
                for (const auto& t : visible_texts(window_.get())) shown += "\n  " + t;
            }
            throw std::runtime_error(std::string(e.what()) + "; the window showed:" + shown);
        }
    }

    void steps() {
        ::setenv("HOME", home_.path().c_str(), 1);
        DevServer server;
        server.admin({"set-quota", "--email", DevServer::USER_EMAIL, "--quota-gb", "5"});
        OtherComputer other(server);
        // The account holds files before the window links, so the first sync has something to
        // bring down. Fixed seeds keep the contents the same on every run.
        other.write("Team/Welcome to Lumenvale.txt", "Your files, on every computer.\n");
        other.write("Reports/Q3 summary.txt", random_bytes(4000, 1));
        other.write("Reports/Budget 2027.csv", random_bytes(12000, 2));
        other.write("Photos/harbour-01.jpg", random_bytes(90000, 3));
        other.write("Team/notes.txt", "first draft\n");
        other.sync();

        window_ = std::make_unique<RootWindow>();
        window_->resize(780, 640);

        bool linked = false;
        WizardViewSetup setup;
        setup.wizard.default_server = server.url();
        // The window reads the script's clock, which lets the offline step below age the last
        // answer without a real wait.
        setup.main.clock = &clock_;
        FoldersDialog* folders = nullptr;
        // The script gets the Folders window through this hook; `folders` stays null until it is
        // called.
        setup.main.folders_opened = [&](FoldersDialog* d) { folders = d; };
        setup.main.settings.open_help = [] {};
        // Two of the special folders exist on this computer.
        fs::create_directories(home_.path() / "Desktop");
        // Documents is left out on purpose: the settings picture must show it as not found.
        fs::create_directories(home_.path() / "Pictures");
        show_wizard(*window_, [&] { linked = true; }, setup);
        QWidget* wizard = window_->centralWidget();
        window_->show();
        take("wizard-empty", {"Welcome to Lumenvale", "Enter the details your administrator gave you.", "SERVER",
                              "EMAIL", "PASSWORD", "2FA CODE (only if enabled on your account)", "THIS COMPUTER",
                              "LOCATION", "Choose…", "Link this computer"});

        auto* email = find<QLineEdit>(*wizard, "email_entry");
        auto* password = find<QLineEdit>(*wizard, "password_entry");
        auto* link = find<QAbstractButton>(*wizard, "link_button");
        if (!email || !password || !link) throw std::runtime_error("screens: the wizard's fields are missing");
        email->setText(DevServer::USER_EMAIL);
        password->setText("not-the-password");
        link->click();
        // Matches only the start of the line, as the reason that follows it may vary.
        wait_for("the wrong-password error", [&] { return text_of(*wizard, "status_line").find("Could not connect") == 0; });
        take("wizard-wrong-password", {"Could not connect: "});

        // The email field still holds its text from the first attempt, so only the password is
        // replaced.
        password->setText(DevServer::USER_PASSWORD);
        link->click();
        // Waits on the callback's flag, not on the wizard's widgets: the main view takes the
        // wizard's place, and the central widget is fetched afresh below.
        wait_for("the link", [&] { return linked; });
        // The wizard's location was left as offered. The conflict step writes straight into this
        // path, so it must be the folder that was linked.
        const fs::path root = home_.path() / "Lumenvale";
        QWidget& view = *window_->centralWidget();
        wait_for("the first sync", [&] { return text_of(view, "status_headline") == "Up to date"; });
        // The headline and the meter are waited for separately, as one can be filled before the
        // other.
        wait_for("the storage meter", [&] { return text_of(view, "storage_percent").find("used") != std::string::npos; });
        take("main-up-to-date", {"Up to date", "Last synced", "STORAGE", "RECENT ACTIVITY", "Connected as",
                                 "Synced: ", "Internet", "Server"});

        // A slow download keeps the transfer card up long enough to see it.
        for (int i = 1; i <= 8; ++i) other.write(fmt::format("Photos/harbour-{:02d}.jpg", i + 1), random_bytes(96 * 1024, 10 + i));
        // Runs before the limit is set: the environment belongs to the whole process, and only the
        // window's own sync is meant to be slowed.
        other.sync();
        ::setenv("LUMVALE_BW_DOWN_LIMIT_KBPS", "96", 1);
        find<QAbstractButton>(view, "sync_now_button")->click();
        // A visible card is not enough, its count must be filled too: a text such as "3 of 8"
        // contains " of ".
        wait_for("the transfer card", [&] {
            auto* card = find<QWidget>(view, "transfer_card");
            return card && card->isVisible() && text_of(view, "transfer_count").find(" of ") != std::string::npos;
        });
        take("main-syncing", {"⟳  Syncing", "Checking…", " of "});
        // Twice the usual 30 seconds, because the download is throttled.
        wait_for("the end of the slow sync", [&] { return text_of(view, "status_headline") == "Up to date"; }, 60);
        ::unsetenv("LUMVALE_BW_DOWN_LIMIT_KBPS");

        // Only administrators add files at the top of the sync root: the
        // account's files live in folders.
        // Both computers change the same file: the other one syncs first,
        // this one keeps its version as a conflict copy.
        write_file(root / "Team/notes.txt", "second draft, written here\n");
        other.write("Team/notes.txt", "second draft, written on the other computer\n");
        other.sync();
        find<QAbstractButton>(view, "sync_now_button")->click();
        // The headline may still read "Up to date" from the previous sync just after the click, so
        // the history must mention the other change as well.
        wait_for("the conflict sync", [&] {
            return text_of(view, "status_headline") == "Up to date" && shows_text(visible_texts(&view), "other change");
        });
        // The button is found by the start of its label, and only the first visible match is
        // clicked. If there is none, the next wait times out and reports it.
        for (auto* button : view.findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->text().startsWith("See 1 file")) {
                button->click();
                break;
            }
        }
        wait_for("the conflict's files", [&] { return shows_text(visible_texts(&view), "conflict copy"); });
        take("main-conflict", {"conflict copy", "notes"});

        find<QAbstractButton>(view, "settings_button")->click();
        auto* settings = view.findChild<SettingsDialog*>("settings_dialog");
        if (!settings) throw std::runtime_error("screens: the settings window did not open");
        // The settings window is left open after its picture, because its Sign out button is
        // needed further down.
        take_dialog("settings", settings,
                    {"Settings", "AUTOMATIC SYNC", "BANDWIDTH LIMITS", "TRANSFER CONCURRENCY", "START AT LOGIN",
                     "AUTOMATIC UPDATES", "BACK UP FOLDERS", "ACCOUNT", "Signed in as", "Upload limit",
                     "Check for updates now", "Documents  (not found on this computer)", "Sign out"});

        find<QAbstractButton>(view, "folders_button")->click();
        // Unlike the settings window, which is looked up right after the click, this one is waited
        // for through the hook.
        wait_for("the folders window", [&] { return folders != nullptr; });
        folders->click("Photos");
        folders->row("Reports");
        if (auto* team = folders->row("Team")) team->setExpanded(true);
        take_dialog("folders", folders,
                    {"Choose which folders are stored on this PC", "Unticked folders become online-only", "Apply",
                     "Cancel"});
        // Cancel instead of Apply, so that unticking Photos remains a matter of the picture.
        folders->cancel_button()->click();

        settings->sign_out_button()->click();
        auto* sign_out = view.findChild<SignOutDialog*>("sign_out_dialog");
        if (!sign_out) throw std::runtime_error("screens: the sign-out window did not open");
        take_dialog("sign-out", sign_out,
                    {"Sign out of Lumenvale on this computer?", "Keep the Lumenvale files on this PC",
                     "Remove the Lumenvale files from this PC", "If in doubt, press Sync now first.", "Cancel"});
        // Cancelled to keep the account linked; the offline state below needs a window that still
        // expects its server.
        sign_out->cancel_button()->click();

        // The server goes away; once its last answer is older than the
        // lights believe, the server light turns red; the internet light
        // tells whether the internet still answers.
        server.kill();
        // Advanced after the kill: an answer arriving at the new time would count as fresh again.
        clock_.advance(120);
        wait_for("the offline lights", [&] { return text_of(view, "server_label") == "Server unreachable"; }, 40);
        // The internet light's text is not required, since it depends on the machine the script
        // runs on.
        take("main-offline", {"Server unreachable"});
        // Destroyed here, while the server and the locals captured by the setup callbacks still
        // exist.
        window_.reset();
    }

private:
    std::function<void(const ScreenShot&)> shot_;
    TestDir home_;
    FakeClock clock_{static_cast<double>(std::time(nullptr))};
    // Declared last so that it is destroyed first, before the clock it points to and the home
    // folder it uses.
    std::unique_ptr<RootWindow> window_;
};

}  // namespace

void run_screen_states(const std::function<void(const ScreenShot&)>& shot) {
    Screens(shot).run();
}

}  // namespace lumvale
