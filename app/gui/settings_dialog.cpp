/*
 * Shows the settings as a column of cards and saves each change as soon as the user makes it.
 * open_settings reuses a dialog the view already has or builds one; the constructor completes the
 * hooks, builds the cards from the view's conf and then adds what is known about a staged update.
 * A change goes to the conf file first and to the view's copy after that, so a failed write leaves
 * the copy as it was. The controls are connected to signals of user action, so values set from
 * code are not saved again.
 */
#include "app/gui/settings_dialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <system_error>

#include "app/conf/app_conf.h"
#include "app/conf/build_settings.h"
#include "app/conf/home_paths.h"
#include "app/gui/activity_side.h"
#include "app/gui/app_font.h"
#include "app/gui/login_env.h"
#include "app/gui/app_label.h"
#include "app/gui/main_view.h"
#include "app/palette.h"
#include "diag/log.h"

namespace lumvale {

namespace {

// Largest width of a wrapped text, in pixels. At the dialog's first width of 520, the outer
// margins (8), the space beside the cards (20) and the padding inside them (32) leave 460, so 430
// still fits beside a vertical scroll bar.
constexpr int WRAP = 430;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The result styles one button with its own text and hover colours; the card background and border
// colour are the same for all soft buttons.
QString soft_button_sheet(const char* hover, const char* text) {
    return QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 9px; "
                   "padding: 0 14px; } QPushButton:hover { background: %4; }")
        .arg(C_CARD, text, C_LINE, hover);
}

// The disabled indicator rule stands after the checked one. Both are equally specific, so the
// later one wins and a switch that is on but disabled is drawn in the disabled colour.
QString switch_sheet() {
    return QString("QCheckBox { color: %1; background: transparent; spacing: 10px; } "
                   "QCheckBox::indicator { width: 34px; height: 18px; border-radius: 9px; background: %2; } "
                   "QCheckBox::indicator:checked { background: %3; } "
                   "QCheckBox:disabled { color: %4; } QCheckBox::indicator:disabled { background: %5; }")
        .arg(C_INK, C_LINE, C_INDIGO, C_FAINT, C_SOFT);
}

// A style sheet that colours the menu's arrow button hides the style's own
// arrow, so the menus draw a white one from an image made once per process.
QString menu_arrow_path() {
    // Static, so the folder outlives this call and the image is still there when a menu is drawn
    // later. It has to be declared before path, whose initializer uses it.
    static QTemporaryDir dir;
    static const QString path = [] {
        if (!dir.isValid()) return QString();
        QImage image(20, 12, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The triangle fills the 20x12 image, twice the 10x6 at which the sheet draws it, which
        // leaves spare detail for dense screens.
        const QPointF points[] = {{0, 0}, {20, 0}, {10, 12}};
        p.drawPolygon(points, 3);
        // The painter has to be finished before the image it draws on is saved.
        p.end();
        const QString file = dir.filePath("menu-arrow.png");
        // The outcome is kept for the process: a failed save gives an empty path and is not tried
        // again.
        return image.save(file, "PNG") ? file : QString();
    }();
    return path;
}

// The placeholders are numbered by argument, not by place in the text, so %1 and %2 can occur
// several times and %6, the arrow image, comes before %5. All are replaced in one pass, so a
// percent sign in the path is not taken for a placeholder.
QString menu_sheet() {
    return QString("QComboBox { font-weight: bold; background: %1; color: %2; border: none; border-radius: 8px; "
                   "padding: 4px 10px; min-width: 110px; } "
                   "QComboBox::drop-down { background: %3; width: 24px; border-top-right-radius: 8px; "
                   "border-bottom-right-radius: 8px; } QComboBox::drop-down:hover { background: %4; } "
                   "QComboBox::down-arrow { image: url(%6); width: 10px; height: 6px; } "
                   "QComboBox QAbstractItemView { background: %5; color: %2; selection-background-color: %1; "
                   "selection-color: %2; }")
        .arg(C_SOFT, C_INK, C_INDIGO, C_INDIGO_D, C_CARD, menu_arrow_path());
}

// The caller sets the state and connects the signal. The name becomes the object name, by which
// the switch can be found.
QCheckBox* make_switch(const std::string& text, QWidget* parent, const char* name) {
    auto* s = new QCheckBox(q(text), parent);
    s->setObjectName(name);
    s->setFont(app_font(13));
    s->setStyleSheet(switch_sheet());
    s->setCursor(Qt::PointingHandCursor);
    return s;
}

// Builds the list from the labels and selects the current one. A current value of "7" with the
// labels "1", "2" and "4" gives four entries, with "7" selected at the end.
QComboBox* make_menu(const std::vector<std::string>& labels, const std::string& current, QWidget* parent,
                     const char* name) {
    auto* m = new QComboBox(parent);
    m->setObjectName(name);
    m->setFont(app_font(12, "bold"));
    m->setStyleSheet(menu_sheet());
    for (const auto& l : labels) m->addItem(q(l));
    // A value off the table shows its own label, kept at the end.
    if (m->findText(q(current)) < 0) m->addItem(q(current));
    // The entry exists by now in either case, so this selects it. A menu that is not editable
    // would ignore a text it does not hold.
    m->setCurrentText(q(current));
    return m;
}

// The hover argument is a background colour; the text keeps its colour under the pointer.
QPushButton* make_soft_button(const char* text, const char* text_colour, const char* hover, bool bold,
                              QWidget* parent, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    b->setFixedHeight(32);
    b->setFont(app_font(12, bold ? "bold" : "normal"));
    b->setStyleSheet(soft_button_sheet(hover, text_colour));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// An explanatory text of a card.
QLabel* card_text(const char* text, QWidget* parent) {
    auto* l = sheet_label(QString::fromUtf8(text), 12, "normal", C_MUT, parent);
    // Wrapping and the width limit belong together: without wrapping, a long sentence would be cut
    // off or widen the card.
    l->setWordWrap(true);
    l->setMaximumWidth(WRAP);
    return l;
}

// Fills in just the hooks that have a default and leaves those the caller gave. The ones not
// handled here, such as sign_out, notify or staged_update_version, may stay empty, so their users
// test them before the call.
void fill_defaults(SettingsHooks& h, const std::string& root) {
    if (h.conf_path.empty()) h.conf_path = home_paths().app_conf;
    if (!h.autostart_enabled) {
        // The root is captured by value because the hook is called long after this function has
        // returned.
        h.autostart_enabled = [root] { return login_item::autostart_enabled(desktop_login_env(root)); };
    }
    if (!h.toggle_autostart) {
        h.toggle_autostart = [root](bool on) { return login_item::toggle_autostart(desktop_login_env(root), on); };
    }
    if (!h.detect_folders) h.detect_folders = [] { return known_folders::detect(); };
    if (!h.open_help) h.open_help = [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(HELP_URL))); };
}

}  // namespace

SettingsDialog::SettingsDialog(Main& view, SettingsHooks hooks) : QDialog(&view), view_(view), hooks_(std::move(hooks)) {
    // Has to come before build_content, which calls autostart_enabled and detect_folders without
    // testing them.
    fill_defaults(hooks_, view_.root_path());
    // This name does two jobs: the style sheet below selects by it, and open_settings finds an
    // open dialog by it. Changing it means changing all three places.
    setObjectName("settings_dialog");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Lumenvale Settings");
    resize(520, 520);
    setAutoFillBackground(true);
    setStyleSheet(QString("QDialog#settings_dialog { background: %1; }").arg(C_BG));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("settings_scroll");
    // The content follows the width of the scroll area, so the cards stretch with the dialog and
    // no horizontal bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QString("QScrollArea { background: %1; border: none; }").arg(C_BG));
    // The content is created without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(build_content());
    outer->addWidget(scroll);
    // Needs the status label and the update button, which build_content creates.
    fill_update_card();
}

// Makes the frame, title and explanation shared by most cards. The returned widget has a
// QVBoxLayout, which callers rely on when they cast layout() to add their controls. The bottom
// margin is 0, so each caller ends with its own spacing.
QWidget* SettingsDialog::card(QWidget* parent, const char* title, const char* text, const char* name) {
    auto* c = new QFrame(parent);
    c->setObjectName(name);
    // The selector names this one frame. A rule for plain QFrame would also reach the labels
    // inside, since QLabel is a QFrame, and give each of them a border.
    c->setStyleSheet(QString("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                         .arg(name, C_CARD, C_LINE));
    auto* lay = new QVBoxLayout(c);
    lay->setContentsMargins(16, 12, 16, 0);
    lay->setSpacing(0);
    auto* t = sheet_label(QString::fromUtf8(title), 11, "bold", C_MUT, c);
    lay->addWidget(t);
    lay->addSpacing(6);
    lay->addWidget(card_text(text, c));
    return c;
}

// Creates the cards from top to bottom and stores the controls that other methods need in members.
// Each card starts from the conf read here; there is no later refresh from the conf while the
// dialog is open.
QWidget* SettingsDialog::build_content() {
    auto* content = new QWidget;
    content->setObjectName("settings_content");
    content->setStyleSheet(QString("QWidget#settings_content { background: %1; }").arg(C_BG));
    auto* lay = new QVBoxLayout(content);
    lay->setContentsMargins(0, 10, 0, 0);
    lay->setSpacing(0);

    // A layout has one spacing for all its items, so each widget gets its own row for the side
    // margins and an explicit gap below.
    auto add_padded = [&](QWidget* w, int left, int right, int below) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(left, 0, right, 0);
        row->addWidget(w);
        lay->addLayout(row);
        lay->addSpacing(below);
    };
    add_padded(sheet_label("Settings", 22, "bold", C_INK, content, "settings_title"), 14, 0, 2);
    add_padded(sheet_label(QString("Lumenvale v%1").arg(APP_VERSION), 12, "normal", C_FAINT, content,
                           "settings_version"),
               14, 0, 12);

    const nlohmann::json& conf = view_.conf();

    // AUTOMATIC SYNC: a segmented choice.
    {
        QWidget* c = card(content, "AUTOMATIC SYNC", "How often this computer checks for changes.", "sync_card");
        auto* cl = static_cast<QVBoxLayout*>(c->layout());
        cl->addSpacing(10);
        auto* seg = new QHBoxLayout;
        seg->setSpacing(2);
        intervals_ = new QButtonGroup(c);
        // Exclusive, so checking one button releases the others and the row acts as a single
        // choice.
        intervals_->setExclusive(true);
        const std::string current = interval_choice_label(conf);
        for (const auto& label : interval_labels()) {
            auto* b = new QPushButton(q(label), c);
            b->setObjectName(q("interval_" + label));
            b->setCheckable(true);
            // If the current label matches none of the buttons, the row starts with none checked.
            b->setChecked(label == current);
            b->setFixedHeight(30);
            b->setFont(app_font(12, "bold"));
            b->setCursor(Qt::PointingHandCursor);
            b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 9px; } "
                                     "QPushButton:hover { background: %3; } "
                                     "QPushButton:checked { background: %4; color: #ffffff; } "
                                     "QPushButton:checked:hover { background: %5; }")
                                 .arg(C_SOFT, C_INK, C_LINE, C_INDIGO, C_INDIGO_D));
            intervals_->addButton(b);
            seg->addWidget(b);
            // The label is captured by value, as the loop variable is gone by the time of a click.
            // Clicking the button that is already checked also arrives here, which saves the same
            // interval again and restarts the countdown.
            connect(b, &QPushButton::clicked, this, [this, label] { change_interval(label); });
        }
        cl->addLayout(seg);
        cl->addSpacing(16);
        add_padded(c, 10, 10, 12);
    }

    // BANDWIDTH LIMITS: one menu per direction.
    {
        QWidget* c = card(content, "BANDWIDTH LIMITS",
                          "Cap upload and download speed separately for this computer (leaves headroom for other "
                          "apps). Takes effect on the next sync.",
                          "bandwidth_card");
        auto* cl = static_cast<QVBoxLayout*>(c->layout());
        // One pass per direction, with the caption, the direction and the object name of its menu.
        // The direction decides which value is shown, which member keeps the menu and which key a
        // choice is saved under.
        for (auto [caption, dir, name] : {std::tuple{"Upload limit", BwDirection::up, "bw_up_menu"},
                                          std::tuple{"Download limit", BwDirection::down, "bw_down_menu"}}) {
            cl->addSpacing(10);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* cap = sheet_label(caption, 12, "normal", C_INK, c);
            cap->setFixedWidth(120);
            row->addWidget(cap);
            auto* menu = make_menu(bw_limit_labels(), bw_choice_label(conf, dir), c, name);
            row->addWidget(menu);
            row->addStretch(1);
            cl->addLayout(row);
            (dir == BwDirection::up ? bw_up_ : bw_down_) = menu;
            // textActivated is sent when the user picks an entry, not when code selects one.
            connect(menu, &QComboBox::textActivated, this,
                    [this, dir](const QString& label) { set_bw_limit(label.toStdString(), dir); });
        }
        cl->addSpacing(10);
        add_padded(c, 10, 10, 12);
    }

    // TRANSFER CONCURRENCY
    {
        QWidget* c = card(content, "TRANSFER CONCURRENCY",
                          "How many files to upload/download at once. Higher fills a fast connection better on big "
                          "syncs; lower is gentler. Takes effect on the next sync.",
                          "workers_card");
        auto* cl = static_cast<QVBoxLayout*>(c->layout());
        cl->addSpacing(10);
        // Like the bandwidth menus, a worker count that is not in the list still appears as an
        // entry of its own.
        workers_ = make_menu(sync_workers_labels(), workers_choice_label(conf), c, "workers_menu");
        auto* row = new QHBoxLayout;
        row->addWidget(workers_);
        row->addStretch(1);
        cl->addLayout(row);
        cl->addSpacing(16);
        connect(workers_, &QComboBox::textActivated, this,
                [this](const QString& label) { set_workers(label.toStdString()); });
        add_padded(c, 10, 10, 12);
    }

    // START AT LOGIN
    {
        QWidget* c = card(content, "START AT LOGIN",
                          "Keep Lumenvale syncing in the background and start it automatically when you log in.",
                          "login_card");
        auto* cl = static_cast<QVBoxLayout*>(c->layout());
        cl->addSpacing(12);
        autostart_ = make_switch("Start Lumenvale at login", c, "autostart_switch");
        // Stays off when the system cannot be asked, and the dialog still opens with its other
        // cards.
        bool on = false;
        try {
            on = hooks_.autostart_enabled();
        } catch (const std::exception& e) {
            log.warning("settings: could not tell whether start at login is on (%s)", e.what());
        }
        autostart_->setChecked(on);
        cl->addWidget(autostart_);
        cl->addSpacing(16);
        // clicked and not toggled: toggle_autostart sets the switch itself, and toggled would then
        // call it again.
        connect(autostart_, &QCheckBox::clicked, this, [this](bool checked) { toggle_autostart(checked); });
        add_padded(c, 10, 10, 12);
    }

    // AUTOMATIC UPDATES
    {
        QWidget* c = card(content, "AUTOMATIC UPDATES",
                          "Keep Lumenvale up to date automatically. When a newer version is published, this "
                          "computer downloads and installs it in the background — verified, and rolled back "
                          "automatically if the new version doesn't start.",
                          "updates_card");
        auto* cl = static_cast<QVBoxLayout*>(c->layout());
        cl->addSpacing(12);
        autoupdate_ = make_switch("Automatically install updates", c, "autoupdate_switch");
        // Reads the setting through auto_update_on, which gets the whole conf, instead of looking
        // up the key here.
        autoupdate_->setChecked(auto_update_on(conf));
        cl->addWidget(autoupdate_);
        cl->addSpacing(6);
        connect(autoupdate_, &QCheckBox::clicked, this, [this](bool checked) { toggle_autoupdate(checked); });
        check_updates_ = make_soft_button("Check for updates now", C_INDIGO, C_SOFT, true, c, "check_updates_button");
        auto* row = new QHBoxLayout;
        row->addWidget(check_updates_);
        row->addStretch(1);
        cl->addLayout(row);
        // One button with two roles, chosen at the click because staged_version_ is filled in
        // after this handler is connected. With a staged version it installs and never falls back
        // to checking, even when there is no install hook.
        connect(check_updates_, &QPushButton::clicked, this, [this] {
            if (staged_version_) {
                if (hooks_.install_update_now) hooks_.install_update_now(*staged_version_);
            } else if (hooks_.check_updates_now) {
                hooks_.check_updates_now();
            }
        });
        cl->addSpacing(4);
        // Empty until fill_update_card finds a staged update.
        update_status_ = sheet_label("", 11, "normal", C_MUT, c, "update_status");
        update_status_->setWordWrap(true);
        update_status_->setMaximumWidth(WRAP);
        cl->addWidget(update_status_);
        cl->addSpacing(16);
        add_padded(c, 10, 10, 12);
    }

    // BACK UP FOLDERS
    {
        QWidget* c = card(content, "BACK UP FOLDERS",
                          "Continuously back up your Desktop, Documents and more into Lumenvale, so they're safe "
                          "and available on every device. Copies land in a “Backups” folder in your workspace.",
                          "backup_card");
        auto* cl = static_cast<QVBoxLayout*>(c->layout());
        // Stays empty when detection throws, which leaves a card with its text but no switches.
        std::vector<known_folders::DetectedFolder> found;
        try {
            found = hooks_.detect_folders();
        } catch (const std::exception& e) {
            log.warning("settings: could not find the special folders (%s)", e.what());
        }
        const auto enabled = known_folders::enabled_keys(conf);
        for (const auto& f : found) {
            cl->addSpacing(10);
            // The temporary string behind c_str() lives until the end of this statement, long
            // enough for make_switch to turn it into an object name.
            auto* s = make_switch(backup_switch_label(f.label, f.exists), c, ("backup_switch_" + f.key).c_str());
            const bool on = std::find(enabled.begin(), enabled.end(), f.key) != enabled.end();
            // A folder that is enabled but does not exist now shows as on and greyed out. The
            // saved choice is kept, but it cannot be changed from here until the folder is back.
            s->setChecked(on);
            s->setEnabled(f.exists);
            cl->addWidget(s);
            backups_[f.key] = s;
            // Copied for the handler, because the list of found folders ends with this block.
            const std::string key = f.key;
            connect(s, &QCheckBox::clicked, this, [this, key](bool checked) { toggle_backup_folder(key, checked); });
        }
        cl->addSpacing(12);
        add_padded(c, 10, 10, 12);
    }

    // ACCOUNT
    {
        // Built by hand because card() requires an explanatory text and this card has none.
        // Margins and colours repeat those of card() and have to be kept in step with it.
        auto* c = new QFrame(content);
        c->setObjectName("account_card");
        c->setStyleSheet(QString("QFrame#account_card { background: %1; border: 1px solid %2; border-radius: 14px; }")
                             .arg(C_CARD, C_LINE));
        auto* cl = new QVBoxLayout(c);
        cl->setContentsMargins(16, 12, 16, 0);
        cl->setSpacing(0);
        cl->addWidget(sheet_label("ACCOUNT", 11, "bold", C_MUT, c));
        cl->addSpacing(6);
        std::string account;
        // The name is taken from the label the main view shows. Without such a label it stays
        // empty and signed_in_line gets an empty name.
        if (auto* a = view_.findChild<QLabel*>("account_name")) account = a->text().toStdString();
        cl->addWidget(sheet_label(q(signed_in_line(account)), 13, "normal", C_INK, c, "account_line"));
        cl->addSpacing(2);
        auto* root = sheet_label(q(view_.root_path()), 11, "normal", C_FAINT, c, "root_line");
        root->setWordWrap(true);
        root->setMaximumWidth(WRAP);
        cl->addWidget(root);
        cl->addSpacing(10);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        help_ = make_soft_button("Open Lumenvale Help", C_INDIGO, C_SOFT, false, c, "help_button");
        sign_out_ = make_soft_button("Sign out", C_DANGER, "#fdecec", true, c, "sign_out_button");
        row->addWidget(help_);
        row->addWidget(sign_out_);
        row->addStretch(1);
        cl->addLayout(row);
        cl->addSpacing(16);
        connect(help_, &QPushButton::clicked, this, [this] { hooks_.open_help(); });
        connect(sign_out_, &QPushButton::clicked, this, [this] {
            auto after = hooks_.sign_out;
            close();  // destroys the dialog later; `after` is a copy
            if (after) after();
        });
        add_padded(c, 10, 10, 12);
    }
    // Takes up the spare height, so the cards stay together at the top of a tall dialog.
    lay->addStretch(1);
    return content;
}

// Switches the update card from checking to installing when a version is staged. Without the hook,
// without a version or after a failure, the button keeps its first label and role.
void SettingsDialog::fill_update_card() {
    if (!hooks_.staged_update_version) return;
    try {
        staged_version_ = hooks_.staged_update_version();
    } catch (const std::exception& e) {
        log.warning("settings: could not read the staged update (%s)", e.what());
        // Makes sure the click handler sees no version after a failed read, in line with the
        // unchanged label.
        staged_version_.reset();
    }
    if (!staged_version_) return;
    update_status_->setText(q(update_ready_line(*staged_version_)));
    update_status_->setStyleSheet(QString("color: %1; background: transparent;").arg(C_OK));
    // The new label matches what the handler does once staged_version_ is set; the two have to
    // change together.
    check_updates_->setText(q(install_update_label(*staged_version_)));
}

// Saves one setting. The callback sets just this key in the conf it is handed, so the other
// settings there stay as they are. Exceptions go on to the caller, which logs them under the name
// of its setting.
void SettingsDialog::store(const char* key, const nlohmann::json& value) {
    const std::string k = key;
    update_app_conf(
        [&](nlohmann::json& conf) {
            conf[k] = value;
            return true;
        },
        hooks_.conf_path);
    // Reached only after the file was updated, so the running view does not use a value that
    // failed to save.
    view_.mutable_conf()[k] = value;
}

// Hands the message to the hook if there is one. The message boxes used otherwise block until the
// user dismisses them.
void SettingsDialog::notify(const std::string& text, bool error) {
    if (hooks_.notify) {
        hooks_.notify(text, error);
    } else if (error) {
        QMessageBox::critical(this, APP_NAME, q(text));
    } else {
        QMessageBox::information(this, APP_NAME, q(text));
    }
}

void SettingsDialog::change_interval(const std::string& label) {
    const int seconds = interval_value(label);
    try {
        store("interval", seconds);
    } catch (const std::exception& e) {
        log.error("settings: could not save interval (%s)", e.what());
        // Leaves the countdown and the line in the view alone, as the old interval still applies.
        return;
    }
    // Comes after store, so the view's conf already holds the new interval.
    view_.update_autosync_line();
    // Counted from now: a change from 15 min to 1 min syncs a minute later.
    view_.side().schedule_next(false);
}

void SettingsDialog::set_bw_limit(const std::string& label, BwDirection direction) {
    try {
        // The direction selects the key, so the upload and download limits are saved independently
        // of each other.
        store(bw_key(direction), bw_limit_value(label));
    } catch (const std::exception& e) {
        log.error("settings: could not save %s (%s)", bw_key(direction), e.what());
    }
}

void SettingsDialog::set_workers(const std::string& label) {
    try {
        // The label is turned back into its value before saving; the conf holds the value, not the
        // text of the menu.
        store("sync_workers", sync_workers_value(label));
    } catch (const std::exception& e) {
        log.error("settings: could not save sync_workers (%s)", e.what());
    }
}

void SettingsDialog::toggle_autoupdate(bool on) {
    try {
        store("auto_update", on);
    } catch (const std::exception& e) {
        log.error("settings: could not save auto_update (%s)", e.what());
    }
}

void SettingsDialog::toggle_autostart(bool on) {
    login_item::ToggleOutcome outcome;
    try {
        outcome = hooks_.toggle_autostart(on);
    } catch (const std::exception& e) {
        log.error("settings: start at login failed (%s)", e.what());
        // With no outcome to go by, the switch is shown as off.
        outcome.switch_on = false;
    }
    // The switch shows what the system now has, not what was asked for.
    autostart_->setChecked(outcome.switch_on);
    // Shown after the switch is set, because a message box blocks and the switch should already be
    // right behind it.
    for (const auto& n : outcome.notices) notify(n.text, n.error);
}

// Saves the choice and, when a folder is switched on, arranges a sync soon after. It does not use
// store, because the new value depends on the list already in the conf: set_enabled changes one
// key within it.
void SettingsDialog::toggle_backup_folder(const std::string& key, bool on) {
    nlohmann::json saved;
    try {
        saved = update_app_conf(
            [&](nlohmann::json& conf) {
                known_folders::set_enabled(conf, key, on);
                return true;
            },
            hooks_.conf_path);
    } catch (const std::exception& e) {
        log.error("settings: could not save backup_folders (%s)", e.what());
        return;
    }
    // The list comes from the conf that was just saved, not from the view's copy, so the view also
    // picks up entries it did not have yet.
    view_.mutable_conf()[std::string(known_folders::CONF_KEY)] = known_folders::enabled_keys(saved);
    if (!on) return;
    // The first copy is due at once, not at the end of the backup interval.
    std::error_code ec;
    // The error code form does not throw. A marker that is not there yet is the normal case for a
    // first backup, so the result is not looked at.
    std::filesystem::remove(known_folders::last_run_marker(view_.root_path()), ec);
    QPointer<Main> view(&view_);
    // The view is the timer's context and the lambda holds nothing of the dialog, so the sync
    // still happens if the dialog is gone by then. If the view is destroyed first, the call is
    // dropped.
    QTimer::singleShot(hooks_.backup_sync_delay_ms, &view_, [view] {
        if (view) view->sync_now();
    });
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
    // Forgotten at once: a request before the deferred delete gets a new one.
    setObjectName("settings_dialog_closed");
    QDialog::closeEvent(event);
}

void SettingsDialog::reject() { close(); }

// Finds the button by the text it shows, which is the label it was made from; null when there is
// none.
QAbstractButton* SettingsDialog::interval_button(const std::string& label) const {
    for (auto* b : intervals_->buttons()) {
        if (b->text().toStdString() == label) return b;
    }
    return nullptr;
}

// Null for a folder that was not detected when the dialog was built.
QCheckBox* SettingsDialog::backup_switch(const std::string& key) const {
    auto it = backups_.find(key);
    return it == backups_.end() ? nullptr : it->second;
}

SettingsDialog* open_settings(Main& view, SettingsHooks hooks) {
    // Searches the view's direct children by object name, so a dialog that closeEvent has renamed
    // no longer matches. When one is found, the hooks passed in are dropped and opened is not
    // called.
    if (auto* open = view.findChild<SettingsDialog*>("settings_dialog", Qt::FindDirectChildrenOnly)) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    // Copied before hooks is moved into the dialog, after which it must not be read here.
    auto opened = hooks.opened;
    auto* dialog = new SettingsDialog(view, std::move(hooks));
    // show() does not wait, so the caller gets the dialog while it is open. The view is its parent
    // and owns it.
    dialog->show();
    if (opened) opened(*dialog);
    return dialog;
}

}  // namespace lumvale
