/*
 * Lets the user choose which folders stay on this computer and writes the choice to the root's
 * configuration. The FolderTree holds the truth about ticks; the Qt rows are a partial picture of
 * it, linked by index and repainted after each click. open_folders_dialog lists folders on a
 * background thread and posts the result to the UI thread, where the dialog is built. A click goes
 * from the Qt signal to the tree and back to the rows, and apply() turns the tree into the saved
 * list.
 */
#include "app/gui/folders_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

#include "app/conf/build_settings.h"
#include "app/gui/app_font.h"
#include "app/gui/app_label.h"
#include "app/gui/ui_post.h"
#include "app/palette.h"
#include "diag/log.h"
#include "engine/api.h"
#include "engine/online_only.h"
#include "engine/store.h"
#include "platform/detached_thread.h"

namespace lumvale {

namespace {

// Each row carries its folder's index in tree_ under this role. Every handler finds its folder
// through it, so indices must not change while rows exist.
constexpr int INDEX_ROLE = Qt::UserRole;

Qt::CheckState check_state_of(TickState s) {
    switch (s) {
        case TickState::ticked: return Qt::Checked;
        case TickState::partial: return Qt::PartiallyChecked;
        // Unticked leaves the switch and shares the final return, so a value outside the enum
        // would show as unchecked too.
        case TickState::unticked: break;
    }
    return Qt::Unchecked;
}

}  // namespace

FoldersDialog::FoldersDialog(QWidget* parent, std::string root, FolderTree tree, std::vector<std::string> stored,
                             FoldersDialogOptions options)
    : QDialog(parent),
      root_(std::move(root)),
      tree_(std::move(tree)),
      stored_(std::move(stored)),
      options_(std::move(options)) {
    setObjectName("folders_dialog");
    // Closing by any route also deletes the dialog, and unsaved ticks go with its own copy of the
    // tree. Cancel therefore has nothing to undo.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Folders on this PC");
    resize(560, 560);
    setStyleSheet(QString("QDialog#folders_dialog { background: %1; }").arg(C_BG));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 16, 0, 14);
    lay->setSpacing(0);
    auto padded = [&](QWidget* w, int left, int right) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(left, 0, right, 0);
        row->addWidget(w);
        lay->addLayout(row);
    };
    padded(sheet_label("Choose which folders are stored on this PC", 16, "bold", C_INK, this, "folders_title"), 18, 18);
    lay->addSpacing(2);
    auto* text = sheet_label(
        "Unticked folders become online-only: they stay safe on the server and in the web portal, but take no "
        "space here. Tick a folder to expand it and choose subfolders individually.",
        12, "normal", C_MUT, this, "folders_text");
    text->setWordWrap(true);
    text->setMaximumWidth(500);
    padded(text, 18, 18);
    lay->addSpacing(8);

    view_ = new QTreeWidget(this);
    view_->setObjectName("folders_tree");
    view_->setHeaderHidden(true);
    view_->setColumnCount(1);
    view_->setIndentation(20);
    view_->setFont(app_font(13));
    // Lets Qt measure one row and reuse the height, which matters when a folder has very many
    // children.
    view_->setUniformRowHeights(true);
    view_->setStyleSheet(QString("QTreeWidget#folders_tree { background: %1; color: %2; border: 1px solid %3; "
                                 "border-radius: 12px; padding: 4px 2px; } "
                                 "QTreeWidget#folders_tree::item { padding: 2px 0; } "
                                 "QTreeWidget#folders_tree::item:hover { background: %4; }")
                             .arg(C_CARD, C_INK, C_LINE, C_SOFT));
    {
        QSignalBlocker block(view_);
        for (int i : tree_.top()) view_->addTopLevelItem(make_row(i));
    }
    auto* tree_row = new QHBoxLayout;
    tree_row->setContentsMargins(14, 0, 14, 0);
    tree_row->addWidget(view_);
    lay->addLayout(tree_row, 1);
    lay->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 0, 14, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("folders_cancel");
    cancel_->setFixedHeight(38);
    cancel_->setFont(app_font(13));
    cancel_->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: "
                                   "10px; padding: 0 18px; } QPushButton:hover { background: %4; }")
                               .arg(C_CARD, C_INK, C_LINE, C_SOFT));
    apply_ = new QPushButton("Apply", this);
    apply_->setObjectName("folders_apply");
    apply_->setFixedHeight(38);
    apply_->setFont(app_font(13, "bold"));
    apply_->setStyleSheet(QString("QPushButton { background: %1; color: #ffffff; border: none; border-radius: 10px; "
                                  "padding: 0 22px; } QPushButton:hover { background: %2; }")
                              .arg(C_INDIGO, C_INDIGO_D));
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    lay->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
    connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
    connect(view_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { on_item_changed(item); });
    connect(view_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        // The rows must exist before the branch is drawn open; on later expansions this call
        // returns at once.
        fill_children(item);
        tree_.set_expanded(item->data(0, INDEX_ROLE).toInt(), true);
    });
    connect(view_, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { tree_.set_expanded(item->data(0, INDEX_ROLE).toInt(), false); });
}

QTreeWidgetItem* FoldersDialog::make_row(int index) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromUtf8("📁  ") + QString::fromStdString(tree_.name(index)));
    item->setData(0, INDEX_ROLE, index);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(0, check_state_of(tree_.state(index)));
    // The child rows do not exist yet, so Qt would draw no expander by itself, and the user could
    // not open the folder to have them made.
    if (!tree_.children(index).empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void FoldersDialog::fill_children(QTreeWidgetItem* item) {
    if (item->childCount() > 0) return;
    const int index = item->data(0, INDEX_ROLE).toInt();
    const auto& kids = tree_.children(index);
    if (kids.empty()) return;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(kids.size()));
    for (int k : kids) rows.push_back(make_row(k));
    // The old value is put back rather than plain false, so a call made while a click is being
    // handled would not lift that handler's guard early.
    const bool was = updating_;
    updating_ = true;
    item->addChildren(rows);
    updating_ = was;
}

// Collects the indices from the folder up to its top-level ancestor, then walks them downwards,
// matching rows by index. For "Docs/Archive" it finds Docs among the top rows, fills its children,
// then finds Archive among them. The target's own children are not created, and no branch is
// expanded on screen.
QTreeWidgetItem* FoldersDialog::row(const std::string& path) {
    const int index = tree_.find(path);
    if (index == FolderTree::NONE) return nullptr;
    std::vector<int> chain;
    for (int i = index; i != FolderTree::NONE; i = tree_.parent(i)) chain.push_back(i);
    QTreeWidgetItem* item = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const int want = *it;
        QTreeWidgetItem* found = nullptr;
        const int n = item ? item->childCount() : view_->topLevelItemCount();
        for (int c = 0; c < n && !found; ++c) {
            QTreeWidgetItem* candidate = item ? item->child(c) : view_->topLevelItem(c);
            if (candidate->data(0, INDEX_ROLE).toInt() == want) found = candidate;
        }
        if (!found) return nullptr;
        item = found;
        if (std::next(it) != chain.rend()) fill_children(item);
    }
    return item;
}

// Only the change of value matters, since it makes Qt emit itemChanged; the tree then decides the
// real state. A partial box is first set to Checked here, but if the tree answers unticked, the
// handler repaints it as Unchecked. An unknown path does nothing.
void FoldersDialog::click(const std::string& path) {
    QTreeWidgetItem* item = row(path);
    if (!item) return;
    // As the box would: Qt flips the state, the handler applies the rule.
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void FoldersDialog::show_state(QTreeWidgetItem* item) {
    const Qt::CheckState want = check_state_of(tree_.state(item->data(0, INDEX_ROLE).toInt()));
    if (item->checkState(0) != want) item->setCheckState(0, want);
}

// Repaints the clicked row, the existing rows below it and its ancestors, whose partial marks may
// have changed. Rows not created yet need no visit, because make_row reads the tree's current
// state when they appear. The explicit stack keeps deep folders from using up the call stack.
void FoldersDialog::refresh_from(QTreeWidgetItem* item) {
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* it = stack.back();
        stack.pop_back();
        show_state(it);
        for (int c = 0; c < it->childCount(); ++c) stack.push_back(it->child(c));
    }
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) show_state(p);
}

void FoldersDialog::on_item_changed(QTreeWidgetItem* item) {
    if (updating_) return;
    // Repainting sets check states, which emits itemChanged again. Without this flag each
    // repainted row would count as another click and change the tree further.
    updating_ = true;
    // The box's new value is not read; the tree works out the next state from its own.
    tree_.click(item->data(0, INDEX_ROLE).toInt());
    refresh_from(item);
    updating_ = false;
}

bool FoldersDialog::apply() {
    // The old list goes in with the tree so that entries the tree cannot show survive. With
    // "Photos/big-video.mp4" stored and Docs unticked, the result is "Docs" and
    // "Photos/big-video.mp4".
    const std::vector<std::string> next = online_only_after_apply(stored_, tree_);
    try {
        Store store(root_);
        nlohmann::json conf = store.load_conf();
        conf["online_only"] = next;
        store.save_conf(conf);
    } catch (const std::exception& e) {
        log.error("folders: could not save the selection (%s)", e.what());
        // Returning before close() leaves the dialog and its ticks in place, so the user can press
        // Apply again.
        return false;
    }
    log.info("folders: %d online-only entries saved", static_cast<int>(next.size()));
    const std::string line = folders_updated_line(tree_.unticked_tops());
    // The callback and its line are taken out before close(), which schedules the dialog's
    // deletion. From there on no member is touched, so the callback may run an event loop or start
    // a sync.
    auto after = options_.after_apply;
    close();
    if (after) after(line);
    return true;
}

FolderListing list_folders_for_dialog(const std::string& root, const std::function<Manifest()>& fetch_manifest) {
    FolderListing listing;
    // Read first, so an unreadable configuration ends the call before the server is asked for
    // anything.
    listing.stored = online_only_entries(Store(root).load_conf());
    listing.folders = list_all_folders(root, fetch_manifest);
    return listing;
}

void open_folders_dialog(QWidget* parent, const std::string& root, FoldersDialogOptions options,
                         std::function<Manifest()> fetch_manifest, std::function<void(const std::string&)> inform,
                         std::function<void(FoldersDialog*)> opened) {
    if (!fetch_manifest) {
        fetch_manifest = [root] { return Api(Store(root).load_conf()).manifest_records(); };
    }
    // The parent may be destroyed while the listing runs. The background thread only carries this
    // pointer along; it is tested and used on the UI thread.
    QPointer<QWidget> owner(parent);
    auto work = [owner, root, options = std::move(options), fetch_manifest = std::move(fetch_manifest),
                 inform = std::move(inform), opened = std::move(opened)]() mutable {
        std::shared_ptr<FolderTree> tree;
        std::vector<std::string> stored;
        try {
            FolderListing listing = list_folders_for_dialog(root, fetch_manifest);
            stored = std::move(listing.stored);
            // An empty listing leaves the pointer null, which the UI step below takes as the sign
            // to show the "No folders yet" text.
            if (!listing.folders.empty()) tree = std::make_shared<FolderTree>(std::move(listing.folders), stored);
        } catch (const std::exception& e) {
            // A failed listing ends here with a log line: nothing is posted, so neither `inform`
            // nor `opened` is called.
            log.error("folders: cannot open the dialog (%s)", e.what());
            return;
        }
        post_to_ui([owner, root, tree, stored = std::move(stored), options = std::move(options),
                    inform = std::move(inform), opened = std::move(opened)]() mutable {
            // A null `parent` ends here too, before either callback.
            if (!owner) return;
            if (!tree) {
                const std::string text = "No folders yet — add files first.";
                if (inform) {
                    inform(text);
                } else {
                    QMessageBox::information(owner, APP_NAME, QString::fromStdString(text));
                }
                return;
            }
            auto* dialog = new FoldersDialog(owner, root, std::move(*tree), std::move(stored), std::move(options));
            dialog->show();
            if (opened) opened(dialog);
        });
    };
    if (!platform::start_detached_thread(std::move(work))) log.error("folders: could not start the listing");
}

}  // namespace lumvale
