// "Folders on this PC": the selective-sync tree. Ticked folders are kept on
// this computer; unticked ones become online-only. Apply stores the new
// `online_only` list in the root's config.json (reloaded first, only that
// key changed: a pass may have rewritten the file meanwhile), then hands
// the journal line on so the view logs it and starts a sync.
//
// The tree is filled lazily: a folder's children become rows when it is
// first expanded, so tens of thousands of folders open at once.
//
// UI thread only, except where noted.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/folder_tree.h"

namespace lumvale {

struct FoldersDialogOptions {
    // After a successful Apply, with the journal's line.
    std::function<void(const std::string& event_line)> after_apply;
};

class FoldersDialog : public QDialog {
public:
    // `stored` is the `online_only` list the tree was built from.
    FoldersDialog(QWidget* parent, std::string root, FolderTree tree, std::vector<std::string> stored,
                  FoldersDialogOptions options);

    const FolderTree& tree() const { return tree_; }
    QTreeWidget* tree_widget() const { return view_; }
    QPushButton* apply_button() const { return apply_; }
    QPushButton* cancel_button() const { return cancel_; }

    // The row of a folder, creating the rows of its ancestors when needed;
    // null for a path not in the tree.
    QTreeWidgetItem* row(const std::string& path);
    // A click on a folder's box.
    void click(const std::string& path);
    // Saves, closes and calls after_apply. False (and stays open) when the
    // folder configuration cannot be written.
    bool apply();

private:
    QTreeWidgetItem* make_row(int index);
    void fill_children(QTreeWidgetItem* item);
    void refresh_from(QTreeWidgetItem* item);
    void show_state(QTreeWidgetItem* item);
    void on_item_changed(QTreeWidgetItem* item);

    std::string root_;
    FolderTree tree_;
    std::vector<std::string> stored_;
    FoldersDialogOptions options_;
    QTreeWidget* view_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool updating_ = false;
};

// What "Folders" needs before a dialog can open: the stored list and every
// folder. Built on a background thread.
struct FolderListing {
    std::vector<std::string> stored;
    std::vector<std::string> folders;
};

// Reads the root's config.json and lists the folders (server through
// `fetch_manifest`, then the disk). Throws when config.json is unreadable.
// Any thread.
FolderListing list_folders_for_dialog(const std::string& root, const std::function<Manifest()>& fetch_manifest);

// Lists on a background thread, then on the UI thread opens a dialog above
// `parent` ("No folders yet — add files first." through `inform` when there
// are none). Nothing opens when `parent` is gone by then. `fetch_manifest`
// runs on the background thread; empty = the engine client of the root's
// config.json. `opened` (optional) receives the dialog.
void open_folders_dialog(QWidget* parent, const std::string& root, FoldersDialogOptions options,
                         std::function<Manifest()> fetch_manifest, std::function<void(const std::string&)> inform,
                         std::function<void(FoldersDialog*)> opened = {});

}  // namespace lumvale
