/*
 * Lists the server's files with their local state and lets the user set or clear an intent for
 * each row. fod_status_dialog() fetches the manifest on a detached thread, then posts back to the
 * UI thread, where it reports an error or opens the dialog. The dialog keeps the items, the pin
 * store and an on-disk check, and refill() derives the rows and the summary from these three. A
 * click stores the intent and queues another refill(), so the widgets hold no state of their own.
 * Rows and buttons are found again by object name.
 */
#include "app/gui/fod_status_dialog.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <fmt/printf.h>

#include "app/conf/build_settings.h"
#include "app/gui/app_font.h"
#include "app/gui/app_label.h"
#include "app/gui/ui_post.h"
#include "app/palette.h"
#include "diag/log.h"
#include "engine/api.h"
#include "engine/store.h"
#include "fod/fod_local.h"
#include "platform/detached_thread.h"

namespace lumvale {

namespace {

// Rows past this number are not built, but the summary still counts their files.
constexpr int ROWS_SHOWN = 1000;
// Caps the summary and the note. The window starts 620 wide with 20 pixels of margin on either
// side, so 560 fits within the 580 left.
constexpr int WRAP = 560;

QString q(const std::string& s) { return QString::fromStdString(s); }

// A path that does not fit loses its middle, so the file's name stays in view.
class ElidedLabel : public QLabel {
public:
    // The full path is kept apart from the label's text, which may be shortened later; the tooltip
    // always has it whole.
    ElidedLabel(QString full, QWidget* parent) : QLabel(parent), full_(std::move(full)) {
        setToolTip(full_);
        setText(full_);
    }
    const QString& full_text() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Shortened from full_ and not from text(), so that widening the window brings the missing
        // middle back.
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, width());
        // Setting the text can trigger another layout pass, so it is skipped when nothing changed.
        if (shown != text()) setText(shown);
    }

private:
    QString full_;
};

// The state column: 170 pixels, or wider when a label would not fit in
// this font, the same for every row so the columns line up.
int state_column_width() {
    QLabel probe;
    // Must match the size and weight that refill() gives the state labels, or the measured width
    // will not fit them.
    probe.setFont(app_font(11, "bold"));
    int widest = 170;
    for (const char* state : {fod::ROW_PIN, fod::ROW_LOCAL, fod::ROW_ONLINE_STAR, fod::ROW_ONLINE}) {
        // A label 180 pixels wide makes the column 186, while one of 150 leaves it at 170.
        widest = std::max(widest, probe.fontMetrics().horizontalAdvance(QString::fromUtf8(fod_state_look(state).label)) + 6);
    }
    return widest;
}

// The border colour takes the third place, so hover is the fourth argument to arg() although it is
// the third parameter here.
QString small_button_sheet(const char* fill, const char* text, const char* hover) {
    return QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 0; } "
                   "QPushButton:hover { background: %4; }")
        .arg(fill, text, C_LINE, hover);
}

// An inactive button ignores active_fill and active_text and takes the card's colours; hover
// applies either way. The text also forms the object name, "fod_Pin" for example, by which
// button() finds it, so changing a caption changes that key.
QPushButton* small_button(const char* text, int width, bool active, const char* active_fill,
                          const char* active_text, const char* hover, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString("fod_") + text);
    b->setFixedSize(width, 24);
    b->setFont(app_font(11));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(active ? small_button_sheet(active_fill, active_text, hover)
                            : small_button_sheet(C_CARD, C_MUT, hover));
    return b;
}

}  // namespace

// Both online-only states read the same and are told apart by colour. An unknown state gets an
// empty label, so its row still appears.
FodStateLook fod_state_look(const std::string& state) {
    if (state == fod::ROW_PIN) return {"📌 On this PC (pinned)", C_INDIGO};
    if (state == fod::ROW_LOCAL) return {"● On this PC", C_OK};
    if (state == fod::ROW_ONLINE_STAR) return {"☁ Online-only", C_MUT};
    if (state == fod::ROW_ONLINE) return {"☁ Online-only", C_FAINT};
    return {"", C_MUT};
}

// For 3598 bytes in four files, of which 5 are on disk, the line begins "4 files · 5 B on this PC
// of 3.5 KB".
std::string fod_summary_line(const fod::SpaceSummary& s) {
    return fmt::sprintf("%d files · %s on this PC of %s · %s reclaimable online-only", s.files,
                        fod::human_bytes(static_cast<double>(s.disk_bytes)),
                        fod::human_bytes(static_cast<double>(s.total_bytes)),
                        fod::human_bytes(static_cast<double>(s.reclaimable_bytes)));
}

FodStatusDialog::FodStatusDialog(QWidget* parent, std::vector<fod::ProviderItem> items,
                                 std::unique_ptr<fod::PinStore> pins, fod::OnDiskFn on_disk)
    : QDialog(parent), items_(std::move(items)), pins_(std::move(pins)), on_disk_(std::move(on_disk)) {
    setObjectName("fod_status_dialog");
    setWindowTitle("Files on demand");
    setModal(false);
    resize(620, 620);
    setStyleSheet(QString("QDialog#fod_status_dialog { background: %1; }").arg(C_BG));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    layout->addWidget(sheet_label("Files on demand", 16, "bold", C_INK, this, "fod_heading"));
    summary_ = sheet_label("", 12, "normal", C_MUT, this, "fod_summary");
    summary_->setWordWrap(true);
    summary_->setMaximumWidth(WRAP);
    layout->addWidget(summary_);

    auto* card = new QFrame(this);
    card->setObjectName("fod_card");
    card->setStyleSheet(QString("QFrame#fod_card { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(C_CARD, C_LINE));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(card);
    // The row container follows the width of the view, which is what makes long paths shorten
    // instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"));
    rows_box_ = new QWidget(scroll);
    rows_box_->setObjectName("fod_rows");
    rows_box_->setStyleSheet(QString("QWidget#fod_rows { background: %1; }").arg(C_CARD));
    rows_layout_ = new QVBoxLayout(rows_box_);
    rows_layout_->setContentsMargins(10, 8, 10, 8);
    rows_layout_->setSpacing(4);
    // This stretch keeps a short list at the top. refill() counts on it being the last item and
    // inserts rows in front of it.
    rows_layout_->addStretch(1);
    scroll->setWidget(rows_box_);
    card_layout->addWidget(scroll);
    layout->addWidget(card, 1);

    auto* note = sheet_label(
        "Pin = always keep on this PC.  Online-only = safe on the server, freed from this PC.  Auto = follow the "
        "space-saving policy.",
        11, "normal", C_FAINT, this, "fod_note");
    note->setWordWrap(true);
    note->setMaximumWidth(WRAP);
    layout->addWidget(note);

    auto* close_button = new QPushButton("Close", this);
    close_button->setObjectName("fod_close");
    close_button->setFixedHeight(36);
    close_button->setFont(app_font(12));
    close_button->setCursor(Qt::PointingHandCursor);
    close_button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                        "border-radius: 10px; padding: 0 18px; } QPushButton:hover { background: %4; }")
                                    .arg(C_CARD, C_INK, C_LINE, C_SOFT));
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close_button, 0, Qt::AlignRight);

    // Comes last because it writes to summary_ and rows_layout_, which have to exist by then.
    refill();
}

void FodStatusDialog::refill() {
    // Every row goes; the stretch at the end stays.
    while (rows_layout_->count() > 1) {
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget, hence two deletes. The row widget takes its labels and buttons with it.
        QLayoutItem* item = rows_layout_->takeAt(0);
        if (item->widget()) delete item->widget();
        delete item;
    }
    shown_.clear();
    // The disk check and the pins are consulted anew on each refill, so a file that arrived since
    // the last one shows its current state.
    const auto rows = fod::build_rows(items_, on_disk_, pins_.get());
    const int state_width = state_column_width();
    summary_->setText(q(fod_summary_line(fod::space_summary(items_, on_disk_, pins_.get()))));
    int n = 0;
    for (const auto& row : rows) {
        // Rows 0 to 999 pass; the next one ends the loop.
        if (n++ >= ROWS_SHOWN) break;
        auto* line = new QWidget(rows_box_);
        // The path in the object name is the key that button() and state_label() search for.
        line->setObjectName(q("fod_row:" + row.path));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(5);
        const FodStateLook look = fod_state_look(row.state);
        auto* state = sheet_label(QString::fromUtf8(look.label), 11, "bold", look.colour, line, "fod_state");
        state->setFixedWidth(state_width);
        h->addWidget(state);
        auto* path = new ElidedLabel(q(row.path), line);
        path->setObjectName("fod_path");
        path->setFont(app_font(12));
        path->setStyleSheet(QString("color: %1; background: transparent;").arg(C_INK));
        path->setMinimumWidth(40);
        // With the horizontal size hint ignored, a long path cannot widen the row; the label takes
        // the space the fixed columns leave, down to 40 pixels.
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(path, 1);
        auto* size = sheet_label(q(fod::human_bytes(static_cast<double>(row.size))), 11, "normal", C_FAINT, line,
                                 "fod_size");
        size->setFixedWidth(72);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(size);
        // An empty optional equals neither intent string, so a path without an entry fills the
        // Auto button, and no more than one of the three is filled.
        const auto intent = pins_->state(row.path);
        auto* pin = small_button("Pin", 44, intent == std::string(fod::PIN), C_INDIGO, "#ffffff", C_INDIGO_D, line);
        auto* online = small_button("Online", 58, intent == std::string(fod::ONLINE_INTENT), C_SOFT, C_INK, C_LINE, line);
        auto* autob = small_button("Auto", 48, !intent, C_SOFT, C_INK, C_LINE, line);
        // Copied for the lambdas, which live as long as the buttons, whereas rows ends with this
        // function.
        const std::string p = row.path;
        connect(pin, &QPushButton::clicked, this, [this, p] { set_intent(p, std::string(fod::PIN)); });
        connect(online, &QPushButton::clicked, this, [this, p] { set_intent(p, std::string(fod::ONLINE_INTENT)); });
        connect(autob, &QPushButton::clicked, this, [this, p] { set_intent(p, std::nullopt); });
        h->addWidget(pin);
        h->addWidget(online);
        h->addWidget(autob);
        // With the stretch alone in the layout the index is 0, with two rows already there it is
        // 2, so rows keep their order.
        rows_layout_->insertWidget(rows_layout_->count() - 1, line);
        shown_.push_back(row.path);
    }
}

// An empty state clears the intent. The whole list is rebuilt because the summary can change along
// with the row. Since this object is the context of the queued call, Qt drops the call if the
// dialog is destroyed first.
void FodStatusDialog::set_intent(const std::string& path, std::optional<std::string> state) {
    pins_->set(path, state);
    // The clicked button is deleted by refill: let its signal finish first.
    QMetaObject::invokeMethod(this, [this] { refill(); }, Qt::QueuedConnection);
}

// which is the caption, such as "Pin". The result is null for a path without a row, for instance a
// folder or a file past the row limit, and a button found here lasts only until the next refill().
QPushButton* FodStatusDialog::button(const std::string& path, const std::string& which) const {
    auto* row = rows_box_->findChild<QWidget*>(q("fod_row:" + path));
    return row ? row->findChild<QPushButton*>(q("fod_" + which)) : nullptr;
}

QLabel* FodStatusDialog::state_label(const std::string& path) const {
    auto* row = rows_box_->findChild<QWidget*>(q("fod_row:" + path));
    return row ? row->findChild<QLabel*>("fod_state") : nullptr;
}

// Returns at once; the outcome arrives later through the event loop. Without a fetch_manifest of
// the caller's, the configuration is loaded on the worker thread as well, so a failure to read it
// is reported like a failed request.
void fod_status_dialog(QWidget* parent, const std::string& root, FodStatusOptions options) {
    if (!options.fetch_manifest) {
        options.fetch_manifest = [root] { return Api(Store(root).load_conf()).manifest(); };
    }
    // Tracks a parent that may be destroyed while the request is running; it is tested only back
    // on the UI thread.
    QPointer<QWidget> owner(parent);
    auto work = [owner, root, options = std::move(options)]() mutable {
        nlohmann::json manifest;
        std::string error;
        try {
            manifest = options.fetch_manifest();
        } catch (const std::exception& e) {
            // An empty error is the sign of success for the posted step below.
            error = e.what();
        }
        // Widgets may be created only on the UI thread, so the worker passes on the manifest or
        // the error text and touches no window.
        post_to_ui([owner, root, manifest = std::move(manifest), error = std::move(error),
                    options = std::move(options)]() mutable {
            // A null parent ends here too, so a caller without a window gets neither a dialog nor
            // a message.
            if (!owner) return;
            if (!error.empty()) {
                const std::string text = fmt::sprintf("Couldn't reach the server: %s", error);
                if (options.inform_error) {
                    // The caller's function replaces the message box, which would block until it
                    // is dismissed.
                    options.inform_error(text);
                } else {
                    QMessageBox::critical(owner, APP_NAME, q(text));
                }
                return;
            }
            // Local to this step, so the on-disk check below takes its own copy of the root path
            // and does not refer to the store.
            const Store store(root);
            auto* dialog = new FodStatusDialog(
                owner, fod::items_from_manifest(manifest), fod::_fod_pinstore(store),
                [root_path = store.root()](const fod::ProviderItem& item) { return fod::_fod_on_disk(root_path, item); });
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowFlag(Qt::Tool);
            dialog->show();
            // Called after show(). The dialog deletes itself on close, so the receiver must not
            // use the pointer beyond that.
            if (options.opened) options.opened(dialog);
        });
    };
    // If no thread starts, this log entry is the sole sign: neither opened nor inform_error is
    // called.
    if (!platform::start_detached_thread(std::move(work))) log.error("files on demand: could not start the listing");
}

}  // namespace lumvale
