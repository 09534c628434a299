/*
 * Shows local files and online-only entries as two lists and turns a selection into a new
 * "online_only" value in the folder configuration. freeup_dialog() loads the configuration, scans
 * the root and hands both to the dialog, which keeps that configuration until it closes. Vectors
 * of paths run parallel to the list rows; a click maps the selected rows to paths, adds them to or
 * takes them from the full list, and save_and_close() writes it, closes and reports the change. No
 * listed file is itself touched here.
 */
#include "app/gui/fod_freeup_dialog.h"

#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <fmt/format.h>
#include <fmt/printf.h>

#include "app/format.h"
#include "diag/log.h"
#include "engine/online_only.h"
#include "engine/scan.h"
#include "engine/store.h"

namespace lumvale {

namespace {

// With 700 candidates the 200 smallest are left out; they can turn up on a later opening, once
// larger ones are online-only.
constexpr int FILES_SHOWN = 500;
constexpr int LIST_CHARS = 64;

// A list `rows` lines high and LIST_CHARS characters wide, in a fixed font
// so the size column lines up.
QListWidget* make_list(QWidget* parent, int rows, const char* name) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(list->font());
    // In a fixed font 64 M's are as wide as 64 ordinary characters; the frame on both sides and 24
    // pixels come on top.
    list->setFixedWidth(fm.horizontalAdvance(QString(LIST_CHARS, QChar('M'))) / 1 + 2 * list->frameWidth() + 24);
    list->setFixedHeight(fm.lineSpacing() * rows + 2 * list->frameWidth() + 4);
    return list;
}

}  // namespace

// Ten is a minimum and not a limit: a longer size text pushes the path to the right and is not
// cut.
std::string freeup_line(std::int64_t size, const std::string& path) {
    return fmt::format("{:<10} {}", human_size(static_cast<double>(size)), path);
}

FreeupDialog::FreeupDialog(QWidget* parent, std::string root, nlohmann::json conf, std::vector<fod::LocalFile> files,
                           FreeupDialogOptions options)
    : QDialog(parent), root_(std::move(root)), conf_(std::move(conf)), options_(std::move(options)) {
    setObjectName("freeup_dialog");
    setWindowTitle("Free up space");
    setModal(false);
    // Taken from conf_, since the parameter conf has been moved from by this point.
    const std::vector<std::string> online_only = online_only_entries(conf_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* heading = new QLabel("Make files online-only", this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSize(12);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* explain = new QLabel(
        "Selected files are removed from this PC after checking the server has an identical copy. They stay in the "
        "web portal and on your other computers, and can be brought back below.",
        this);
    explain->setObjectName("freeup_explain");
    explain->setWordWrap(true);
    explain->setFixedWidth(420);
    explain->setStyleSheet("color: #666;");
    layout->addWidget(explain);

    files_ = make_list(this, 10, "freeup_files");
    // offered_ and the widget grow in step, so row i belongs to offered_[i]. Sorting the widget
    // alone would make a click act on the wrong file.
    for (const auto& f : fod::freeup_candidates(std::move(files), online_only, FILES_SHOWN)) {
        offered_.push_back(f.path);
        files_->addItem(QString::fromStdString(freeup_line(f.size, f.path)));
    }
    layout->addWidget(files_);
    make_online_ = new QPushButton("Make selected online-only", this);
    make_online_->setObjectName("freeup_make_online");
    connect(make_online_, &QPushButton::clicked, this, [this] { make_selected_online_only(); });
    layout->addWidget(make_online_, 0, Qt::AlignLeft);

    shown_ = fod::shown_online_only(online_only);
    if (!shown_.empty()) {
        auto* again = new QLabel("Already online-only", this);
        again->setFont(bold);
        layout->addWidget(again);
        // Two entries give a list two lines high; beyond six it scrolls.
        online_ = make_list(this, std::min<int>(6, static_cast<int>(shown_.size())), "freeup_online");
        for (const auto& e : shown_) online_->addItem(QString::fromStdString(e));
        layout->addWidget(online_);
        bring_back_ = new QPushButton("Bring selected back to this PC", this);
        bring_back_->setObjectName("freeup_bring_back");
        connect(bring_back_, &QPushButton::clicked, this, [this] { bring_selected_back(); });
        layout->addWidget(bring_back_, 0, Qt::AlignLeft);
    }
}

// Goes by row number and not by row text, which has the size in front of the path in the upper
// list. paths needs an element for each row. A null list yields nothing, which covers a dialog
// without the lower section.
std::vector<std::string> FreeupDialog::selected(QListWidget* list, const std::vector<std::string>& paths) const {
    std::vector<std::string> out;
    if (!list) return out;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) out.push_back(paths[static_cast<std::size_t>(i)]);
    }
    return out;
}

void FreeupDialog::make_selected_online_only() {
    const auto picked = selected(files_, offered_);
    if (picked.empty()) return;
    // Starts from the full list in conf_, including top-level entries that the dialog does not
    // show, so those survive the save.
    save_and_close(fod::with_online_only(online_only_entries(conf_), picked),
                   fmt::sprintf("Freeing up space: %d file(s) set to online-only", picked.size()));
}

void FreeupDialog::bring_selected_back() {
    const auto picked = selected(online_, shown_);
    if (picked.empty()) return;
    // With Docs/x, Docs/y and Photos listed and Docs/y picked, Docs/x and Photos remain.
    save_and_close(fod::without_online_only(online_only_entries(conf_), picked),
                   fmt::sprintf("Bringing %d file(s) back to this PC", picked.size()));
}

void FreeupDialog::save_and_close(std::vector<std::string> online_only, const std::string& line) {
    // The configuration as read when the dialog opened, only this key changed.
    nlohmann::json conf = conf_;
    conf["online_only"] = std::move(online_only);
    // Saved before after_change runs, so a sync started from that callback finds the new list on
    // disk.
    Store(root_).save_conf(conf);
    close();
    log.info("%s", line);
    // options_ still exists after close(), even with WA_DeleteOnClose, because Qt defers that
    // deletion to the event loop.
    if (options_.after_change) options_.after_change(line);
}

FreeupDialog* freeup_dialog(QWidget* parent, const std::string& root, FreeupDialogOptions options) {
    nlohmann::json conf;
    std::vector<fod::LocalFile> files;
    try {
        // A failure in the load or in the scan ends in the same catch, so no dialog opens with
        // half its data and the caller gets null.
        conf = Store(root).load_conf();
        for (auto& e : scan_tree(root)) files.push_back({std::move(e.relpath), e.size});
    } catch (const std::exception& e) {
        log.error("free up space: cannot open the dialog (%s)", e.what());
        return nullptr;
    }
    auto* dialog = new FreeupDialog(parent, root, std::move(conf), std::move(files), std::move(options));
    // The dialog deletes itself once closed, so the returned pointer must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlag(Qt::Tool);  // above the window without blocking it
    dialog->show();
    return dialog;
}

}  // namespace lumvale
