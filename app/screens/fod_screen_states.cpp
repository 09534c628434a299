/*
 * Brings up the two dialogs by running the real engine and interface against a development server.
 * One folder uploads sample files, a second one syncs them with one file left online-only, and a
 * main view on the second folder opens each dialog through a button click. Hooks put into the
 * view's options catch the dialog pointers, and over_window composes each picture for the
 * callback. The steps depend on their order: each relies on the files, settings or widgets made
 * before it.
 */
#include "app/screens/fod_screen_states.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>

#include "app/gui/fod_freeup_dialog.h"
#include "app/gui/fod_status_dialog.h"
#include "app/gui/fod_wiring.h"
#include "app/gui/main_view.h"
#include "app/gui/root_window.h"
#include "app/gui/sync_activity.h"
#include "app/screens/screen_files.h"
#include "app/screens/screen_wait.h"
#include "app/screens/widget_texts.h"
#include "engine/store.h"
#include "engine/sync_pass.h"
#include "fod/fod_local.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace lumvale {

namespace {

namespace fs = std::filesystem;

void sync(const fs::path& root) {
    SyncOptions options;
    options.quiet = true;
    do_sync(Store(root.string()), options);
}

// A dialog drawn over the dimmed window, centred; its texts are the dialog's.
ScreenShot over_window(const char* name, QWidget& window, QWidget* dialog, std::vector<std::string> required) {
    settle();
    // RGB32 has no transparency and can be painted on directly, so the dimming and the dialog go
    // straight onto the copy of the window.
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage over = dialog->grab().toImage();
    {
        // The inner block destroys the painter, which ends the painting before the image is copied
        // into the result.
        QPainter p(&image);
        // An alpha of 60 out of 255 leaves the window recognisable: a white pixel's blue value
        // falls from 255 to about 205.
        p.fillRect(image.rect(), QColor(15, 23, 42, 60));
        // With an image 780 wide and a dialog 500 wide, the left edge is at 140. For a dialog
        // larger than the window the offset would be negative; max keeps it at 0, so the top left
        // corner stays in view.
        p.drawImage(QPoint(std::max(0, (image.width() - over.width()) / 2),
                           std::max(0, (image.height() - over.height()) / 2)),
                    over);
    }
    ScreenShot s;
    s.name = name;
    s.image = image;
    // Only the dialog is read, so a word visible in the window behind it cannot satisfy a required
    // text.
    s.texts = visible_texts(dialog);
    s.required = std::move(required);
    return s;
}

}  // namespace

void run_fod_screen_states(const std::function<void(const ScreenShot&)>& shot) {
    // Declared first and therefore destroyed last, after the store and the window that work on the
    // folders inside it.
    TestDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    DevServer server;

    // Another computer puts the account's files on the server.
    const fs::path other = home.path() / "other" / "Lumenvale";
    fs::create_directories(other);
    Store(other.string()).ensure_dir();
    Store(other.string()).save_conf({{"server", server.url()}, {"token", server.user_token()}});
    write_file(other / "Photos/harbour-01.jpg", random_bytes(2'400'000, 1));
    write_file(other / "Photos/harbour-02.jpg", random_bytes(1'800'000, 2));
    write_file(other / "Reports/Budget 2027.csv", random_bytes(48'000, 3));
    write_file(other / "Reports/Q3 summary.pdf", random_bytes(620'000, 4));
    write_file(other / "Team/Welcome to Lumenvale.txt", "Your files, on every computer.\n");
    write_file(other / "Team/Archive/2025 plans.docx", random_bytes(3'300'000, 5));
    sync(other);

    // This computer: everything but the archive, which stays on the server.
    const fs::path root = home.path() / "Lumenvale";
    fs::create_directories(root);
    const Store store(root.string());
    store.ensure_dir();
    // online_only has to be saved before the sync below, so that this pass already leaves the
    // archive on the server. The inner braces make a JSON array with one path.
    store.save_conf({{"server", server.url()}, {"token", server.user_token()},
                     {"online_only", {"Team/Archive/2025 plans.docx"}}});
    sync(root);
    // Set after the last sync: this function starts no further pass, so "online" is shown as an
    // intent for a file still on this computer.
    auto pins = fod::_fod_pinstore(store);
    pins->set("Photos/harbour-01.jpg", "pin");
    pins->set("Reports/Q3 summary.pdf", "online");

    RootWindow window;
    window.resize(780, 640);
    MainOptions options;
    options.make_side = [](SyncActivityHost& host, const Store& s, QWidget* parent) {
        return make_sync_activity(host, s, parent);
    };
    options.conf = nlohmann::json{{"root", root.string()}};
    options.conf_path = home.path() / ".lumvale-app.json";
    options.start_timers = false;
    // Both stay null until the hooks below run; the waits further down test them to learn that a
    // dialog has opened.
    FreeupDialog* freeup = nullptr;
    FodStatusDialog* status = nullptr;
    FodHookOptions fod;
    fod.freeup_opened = [&](FreeupDialog* d) { freeup = d; };
    fod.status_opened = [&](FodStatusDialog* d) { status = d; };
    fod.inform_error = [](const std::string& text) { throw std::runtime_error("screens: " + text); };
    // Has to come before options is moved into Main, since the hooks travel inside it.
    add_fod_hooks(options, fod);
    auto* view = new Main(nullptr, nlohmann::json{{"username", "user"}}, std::move(options));
    window.show_view(view);
    window.show();
    settle();

    // findChild gives null when no child has both this object name and this type, hence the check
    // before the first click.
    auto* free_button = view->findChild<QAbstractButton*>("free_space_button");
    auto* fod_button = view->findChild<QAbstractButton*>("fod_button");
    if (!free_button || !fod_button) throw std::runtime_error("screens: the files-on-demand buttons are missing");

    free_button->click();
    wait_for("the Free up space window", [&] { return freeup != nullptr; });
    // Selects the first two rows, so the list must hold at least two files by now.
    freeup->files_list()->item(0)->setSelected(true);
    freeup->files_list()->item(1)->setSelected(true);
    shot(over_window("fod-free-up-space", window, freeup,
                     {"Make files online-only", "Selected files are removed from this PC",
                      "Make selected online-only", "Already online-only", "Bring selected back to this PC"}));
    freeup->close();

    fod_button->click();
    wait_for("the Files on demand window", [&] { return status != nullptr; });
    // The count of 6 is two files each in Photos, Reports and Team. It includes the archive,
    // although that file is only on the server.
    shot(over_window("fod-files-on-demand", window, status,
                     {"Files on demand", "6 files · ", "reclaimable online-only", "📌 On this PC (pinned)",
                      "● On this PC", "☁ Online-only", "Pin", "Online", "Auto", "Close",
                      "Pin = always keep on this PC."}));
    status->close();
}

}  // namespace lumvale
