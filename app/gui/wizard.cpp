/*
 * Shows the setup form and links the computer without blocking the UI thread. The constructor
 * fills in missing options, builds the form and starts a background lookup that may replace the
 * default server address. Pressing the link button checks the fields and runs the link on another
 * thread, which leaves its answer in a shared queue; a timer on the UI thread collects it. Success
 * is handed on through a posted call, because the receiver replaces this widget, while a failure
 * enables the button again for another try.
 */
#include "app/gui/wizard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <fmt/printf.h>

#include <string_view>

#include "app/gui/app_label.h"
#include "app/conf/home_paths.h"
#include "app/conf/machine_id.h"
#include "app/gui/app_font.h"
#include "app/gui/ui_post.h"
#include "app/palette.h"
#include "app/work_queue.h"
#include "diag/log.h"
#include "platform/detached_thread.h"

namespace lumvale {

namespace {

constexpr int CARD_MARGIN_X = 34;
constexpr int CARD_MARGIN_Y = 30;
constexpr int ENTRY_HEIGHT = 36;
constexpr int CHOOSE_WIDTH = 70;
constexpr int CHOOSE_GAP = 8;
constexpr int HINT_WRAP = 340;
constexpr int STATUS_WRAP = 360;
constexpr int LINK_BUTTON_HEIGHT = 42;

QString qtext(const std::string& text) { return QString::fromStdString(text); }

QString colour_sheet(const char* colour) { return QString("color: %1;").arg(colour); }

// Builds one input from its row in the field table. The object name doubles as the key:
// "password_entry" alone gets hidden text, and the caption's name is derived from it in build().
QLineEdit* make_entry(const WizardField& field, QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(field.name);
    entry->setFixedSize(field.width, ENTRY_HEIGHT);
    entry->setFont(app_font(12));
    QString sheet = QString("QLineEdit { background-color: #ffffff; color: %1; border: 1px solid %2; "
                            "border-radius: 9px; padding: 0 8px; }"
                            "QLineEdit:focus { border: 1px solid %3; }")
                        .arg(C_INK, C_LINE, C_INDIGO);
    if (std::string_view(field.name) == "password_entry") {
        // Every typed character shows as "•" whatever the platform's habit.
        sheet += " QLineEdit { lineedit-password-character: 8226; }";
        entry->setEchoMode(QLineEdit::Password);
    }
    entry->setStyleSheet(sheet);
    // A line edit reads its password character only when its style changes,
    // and a sheet set before it is polished announces no change: say it.
    entry->ensurePolished();
    QEvent restyled(QEvent::StyleChange);
    QCoreApplication::sendEvent(entry, &restyled);
    return entry;
}

// Rows of the card's three-column grid with the gaps between them: a gap
// is an empty fixed row, so the space below one row and above the next add
// up as they were meant to.
class CardRows {
public:
    explicit CardRows(QGridLayout* grid) : grid_(grid) {}

    // The row for a widget `above` pixels below the previous one.
    int next(int above) {
        // The space left below the last row and the space wanted above this one are added. The
        // subtitle leaves 16 and the first caption asks for 8, so one 24-pixel spacer row goes
        // between them.
        const int gap = pending_ + above;
        // Space asked for above the very first row is dropped; the card's margin does that job.
        if (gap > 0 && row_ > 0) {
            grid_->addItem(new QSpacerItem(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed), row_++, 0);
        }
        // Used up by this row, so the same space is not added a second time further down.
        pending_ = 0;
        return row_++;
    }
    // Replaces the pending space instead of adding to it. It takes effect at the next call of
    // next(), so space below the last row never shows.
    void below(int gap) { pending_ = gap; }

    void add(QWidget* w, int above = 0, int below = 0) {
        // Spans all three columns and keeps the widget's own width at the left edge. Widgets that
        // should fill the card call next() and are placed without an alignment.
        grid_->addWidget(w, next(above), 0, 1, 3, Qt::AlignLeft);
        this->below(below);
    }

private:
    QGridLayout* grid_;
    int row_ = 0;
    int pending_ = 0;
};

}  // namespace

Wizard::Wizard(std::function<void(const nlohmann::json& info)> on_linked, QWidget* parent, WizardOptions options)
    : QWidget(parent), on_linked_(std::move(on_linked)), options_(std::move(options)),
      queue_(std::make_shared<WorkQueue>()) {
    // The home folder is settled first, because the default configuration path and machine id file
    // are both derived from it. All defaults must be in place before build(), which already calls
    // host_name and reads the home folder and default server.
    if (options_.home.empty()) options_.home = home_paths().home;
    const HomePaths paths = home_paths_in(options_.home);
    if (options_.app_conf.empty()) options_.app_conf = paths.app_conf;
    if (!options_.machine_id) {
        // The path is copied into the function, since it runs later on the link's thread, when the
        // local paths object is gone.
        options_.machine_id = [file = paths.machine_id_path] { return stable_machine_id(file); };
    }
    if (!options_.host_name) options_.host_name = [] { return QSysInfo::machineHostName().toStdString(); };
    if (!options_.choose_folder) {
        options_.choose_folder = [](QWidget* parent) {
            return QFileDialog::getExistingDirectory(parent, WIZARD_CHOOSER_TITLE);
        };
    }
    if (!options_.link) options_.link = link_computer;
    if (!options_.discover) options_.discover = [](const std::string& server) { return discover_canonical(server); };

    setObjectName("wizard");
    build();

    poll_ = new QTimer(this);
    poll_->setObjectName("queue_poll");
    // Only prepared here; link() starts the timer, so nothing is polled while the user is typing.
    poll_->setInterval(options_.poll_interval_ms);
    connect(poll_, &QTimer::timeout, this, [this] { poll_queue(); });

    start_discovery();
}

Wizard::~Wizard() = default;

// Asks for the size of the form itself. A scroll area limits its own hint, so the default answer
// could be too small for show_wizard to grow the window to the whole card.
QSize Wizard::sizeHint() const {
    if (const QWidget* page = findChild<QWidget*>("wizard_page")) return page->sizeHint();
    return QWidget::sizeHint();
}

void Wizard::build() {
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(C_BG));
    setPalette(p);
    setAutoFillBackground(true);

    // A window smaller than the card scrolls instead of squeezing the form.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("wizard_scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page grow with the viewport; without it the page would keep its own size and the
    // stretching rows and columns could not centre the card.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setPalette(p);
    scroll->viewport()->setAutoFillBackground(true);
    frame->addWidget(scroll);
    auto* page = new QWidget(scroll);
    page->setObjectName("wizard_page");
    page->setPalette(p);
    page->setAutoFillBackground(true);
    scroll->setWidget(page);

    // The card sits centred: stretching rows and columns around it.
    auto* outer = new QGridLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 1);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(2, 1);

    auto* card = new QFrame(page);
    card->setObjectName("wizard_card");
    card->setStyleSheet(
        QString("QFrame#wizard_card { background-color: %1; border: 1px solid %2; border-radius: 16px; }")
            .arg(C_CARD, C_LINE));
    outer->addWidget(card, 1, 1);

    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(CARD_MARGIN_X, CARD_MARGIN_Y, CARD_MARGIN_X, CARD_MARGIN_Y);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    CardRows rows(grid);

    rows.add(sheet_label(WIZARD_TITLE, 20, "bold", C_INK, card, "title_label"));
    rows.add(sheet_label(WIZARD_SUBTITLE, 13, "normal", C_MUT, card, "subtitle_label"), 2, 16);

    // The table's rows are matched to these pointers by position, so WIZARD_FIELDS must keep this
    // order and hold no more than these six fields. A row added or moved there needs the same
    // change here.
    QLineEdit** entries[] = {&server_, &email_, &password_, &otp_, &computer_, &location_};
    int i = 0;
    for (const WizardField& field : WIZARD_FIELDS) {
        const std::string caption_name = std::string("caption_") + field.name;
        rows.add(sheet_label(field.caption, 11, "bold", C_MUT, card, caption_name.c_str()), 8, 2);
        QLineEdit* entry = make_entry(field, card);
        *entries[i++] = entry;
        if (std::string_view(field.name) != "location_entry") {
            rows.add(entry);
            continue;
        }
        // LOCATION takes two columns and "Choose…" the third, 8 to its left.
        const int row = rows.next(0);
        grid->addWidget(entry, row, 0, 1, 2, Qt::AlignLeft);
        choose_ = new QPushButton(WIZARD_CHOOSE, card);
        choose_->setObjectName("choose_button");
        choose_->setFixedSize(CHOOSE_WIDTH, ENTRY_HEIGHT);
        choose_->setFont(app_font(11));
        choose_->setCursor(Qt::PointingHandCursor);
        choose_->setStyleSheet(
            QString("QPushButton { background-color: %1; color: %2; border: none; border-radius: 9px; padding: 0; }"
                    "QPushButton:hover { background-color: %3; }")
                .arg(C_SOFT, C_INK, C_LINE));
        grid->addItem(new QSpacerItem(CHOOSE_GAP, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), row, 1);
        grid->addWidget(choose_, row, 2, Qt::AlignRight);
        connect(choose_, &QPushButton::clicked, this, [this] { choose_location(); });
    }
    // Prefills what can be worked out; email, password and one-time code stay empty for the user.
    // The server text set here is also what on_discovered later compares with the default.
    server_->setText(qtext(options_.default_server));
    computer_->setText(qtext(default_machine_name(options_.host_name())));
    location_->setText(qtext(default_location(options_.home)));
    location_->setCursorPosition(0);  // a long path shows where it starts

    auto* hint = sheet_label(WIZARD_LOCATION_HINT, 11, "normal", C_FAINT, card, "hint_line");
    hint->setWordWrap(true);
    hint->setFixedWidth(HINT_WRAP);
    rows.add(hint, 4);

    status_ = sheet_label("", 12, "normal", C_MUT, card, "status_line");
    status_->setWordWrap(true);
    status_->setMaximumWidth(STATUS_WRAP);
    // The whole width of the card, so a long error wraps there and not at
    // whatever narrow width the text alone would suggest.
    status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Placed without an alignment so that it fills the three columns; add() would hold it to the
    // left at its own width. The row exists while the text is empty.
    grid->addWidget(status_, rows.next(10), 0, 1, 3);

    link_button_ = new QPushButton(WIZARD_LINK_BUTTON, card);
    link_button_->setObjectName("link_button");
    link_button_->setFixedHeight(LINK_BUTTON_HEIGHT);
    link_button_->setFont(app_font(14, "bold"));
    link_button_->setCursor(Qt::PointingHandCursor);
    link_button_->setStyleSheet(
        QString("QPushButton { background-color: %1; color: #ffffff; border: none; border-radius: 11px; }"
                "QPushButton:hover { background-color: %2; }"
                "QPushButton:disabled { background-color: %2; color: %3; }")
            .arg(C_INDIGO, C_INDIGO_D, C_LINE));
    grid->addWidget(link_button_, rows.next(16), 0, 1, 3);
    connect(link_button_, &QPushButton::clicked, this, [this] { link(); });
}

void Wizard::start_discovery() {
    // The thread only carries this guarded pointer along. It is tested in the posted call on the
    // UI thread, so an answer that arrives after the wizard was deleted is dropped.
    QPointer<Wizard> self(this);
    auto discover = options_.discover;
    const std::string default_server = options_.default_server;
    const bool started = platform::start_detached_thread([self, discover, default_server] {
        std::string canonical;
        try {
            canonical = discover(default_server);
        } catch (...) {
            canonical.clear();  // discovery is a courtesy; it never stands in the way
        }
        // Posted after a failure too, with an empty name, so that discovery_done_ is set however
        // the lookup ends.
        post_to_ui([self, canonical] {
            if (self) self->on_discovered(canonical);
        });
    });
    if (!started) {
        log.warning("wizard: no thread for server discovery; the default server stays");
        // No answer will be posted in this case, so the lookup is marked as finished here.
        discovery_done_ = true;
    }
}

void Wizard::on_discovered(const std::string& canonical) {
    discovery_done_ = true;
    if (!discovery_offers(canonical, options_.default_server)) return;
    // Reads the field as it is now, not as it was when the lookup began, so text typed in the
    // meantime is taken into account. If either check refuses, the field stays unchanged.
    if (!discovery_may_replace(server_->text().toStdString(), options_.default_server)) return;
    log.info("wizard: the default server names %s as its address", canonical);
    server_->setText(qtext(without_trailing_slashes(canonical)));
}

void Wizard::choose_location() {
    const QString picked = options_.choose_folder(this);
    const std::string location = chosen_location(picked.toStdString());
    // A cancelled dialog gives an empty path, and an empty location leaves the field as it was.
    if (location.empty()) return;
    location_->setText(qtext(location));
    location_->setCursorPosition(0);
}

void Wizard::link() {
    // linking_ blocks a second attempt while one is running; linked_ blocks it for good after a
    // success, while the wizard waits to be replaced.
    if (linking_ || linked_) return;
    // Widgets may be read only on the UI thread, so the texts are copied out here, before the
    // thread starts.
    const TypedFields typed{.server = server_->text().toStdString(),
                            .email = email_->text().toStdString(),
                            .password = password_->text().toStdString(),
                            .otp = otp_->text().toStdString(),
                            .computer = computer_->text().toStdString(),
                            .folder = location_->text().toStdString()};
    const LinkForm form = read_typed_fields(typed, options_.home);
    // Stops before any state has changed: the button stays enabled and no thread or timer has to
    // be undone.
    if (const std::string missing = missing_fields_message(form); !missing.empty()) {
        show_status(missing, C_DANGER);
        return;
    }
    linking_ = true;
    link_button_->setEnabled(false);
    show_status(WIZARD_LINKING, C_MUT);

    // The thread gets copies only: the wizard may be gone when it ends.
    auto queue = queue_;
    auto link = options_.link;
    auto machine_id = options_.machine_id;
    const std::filesystem::path app_conf = options_.app_conf;
    const bool started = platform::start_detached_thread([queue, link, machine_id, app_conf, form] {
        try {
            // The machine id is worked out inside the try block, on the thread: a slow lookup does
            // not hold up the window, and an exception from it is reported like a failed link.
            const LinkOptions link_options{.app_conf = app_conf, .machine_id = machine_id()};
            queue->post("ok", link(form, link_options));
        } catch (const std::exception& e) {
            queue->post("err", e.what());
        } catch (...) {
            queue->post("err", "an unexpected failure stopped the link");
        }
    });
    // Sent through the same queue as a failure of the link itself, so poll_queue resets the button
    // and shows the text in one place.
    if (!started) queue_->post("err", "no thread could be started for the link; close some programs and try again");
    // Starting only now loses nothing: an answer posted earlier waits in the queue until the first
    // tick takes it.
    poll_->start();
}

void Wizard::poll_queue() {
    // An empty queue leaves the timer running for the next tick. The first message ends the
    // attempt, and both branches return, so one answer is handled per link.
    for (WorkMessage& message : queue_->take_all()) {
        poll_->stop();
        linking_ = false;
        if (message.kind == "ok") {
            // The button is left disabled on this path, and link() refuses from now on, so the
            // computer can't be linked twice before the main view appears.
            linked_ = true;
            // Called from the application's own queue, not from this timer:
            // the callback replaces (deletes) the wizard.
            post_to_ui([self = QPointer<Wizard>(this), done = on_linked_, info = std::move(message.payload)] {
                if (self) done(info);
            });
            return;
        }
        // A plain string is shown without JSON quotes; any other payload is written out as JSON,
        // so there is still something to read.
        const std::string text =
            message.payload.is_string() ? message.payload.get<std::string>() : message.payload.dump();
        // The typed fields are untouched, so the user can correct one and press the button again.
        link_button_->setEnabled(true);
        show_status(fmt::sprintf(WIZARD_CONNECT_FAILED, text), C_DANGER);
        return;
    }
}

// Text and colour are set together, so a red error does not leave its colour on the progress line
// of the next attempt.
void Wizard::show_status(const std::string& text, const char* colour) {
    status_->setText(qtext(text));
    status_->setStyleSheet(colour_sheet(colour));
}

}  // namespace lumvale
