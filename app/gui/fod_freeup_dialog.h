// "Free up space": pick files to keep on the server only, or bring
// online-only ones back. Works on the folder configuration's "online_only"
// list; the next sync carries the choice out (removing local copies that
// match the server, or downloading them again).
//
// Built from the toolkit's plain widgets. Not modal; stays above the
// window. UI thread only.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fod/freeup_model.h"

namespace lumvale {

struct FreeupDialogOptions {
    // After either action saved the list and closed the dialog, with the
    // activity line to log; the window logs it and starts a sync.
    std::function<void(const std::string& line)> after_change;
};

class FreeupDialog : public QDialog {
public:
    // `conf` is the folder configuration as read now; `files` every local
    // file (the engine's scan).
    FreeupDialog(QWidget* parent, std::string root, nlohmann::json conf, std::vector<fod::LocalFile> files,
                 FreeupDialogOptions options);

    QListWidget* files_list() const { return files_; }
    QListWidget* online_list() const { return online_; }  // null without entries to show
    QPushButton* make_online_button() const { return make_online_; }
    QPushButton* bring_back_button() const { return bring_back_; }
    // The paths behind the rows of each list, in order.
    const std::vector<std::string>& offered() const { return offered_; }
    const std::vector<std::string>& shown_online() const { return shown_; }

    // The two buttons. Nothing happens with nothing selected.
    void make_selected_online_only();
    void bring_selected_back();

private:
    std::vector<std::string> selected(QListWidget* list, const std::vector<std::string>& paths) const;
    void save_and_close(std::vector<std::string> online_only, const std::string& line);

    std::string root_;
    nlohmann::json conf_;
    FreeupDialogOptions options_;
    std::vector<std::string> offered_;
    std::vector<std::string> shown_;
    QListWidget* files_ = nullptr;
    QListWidget* online_ = nullptr;
    QPushButton* make_online_ = nullptr;
    QPushButton* bring_back_ = nullptr;
};

// Reads config.json and scans the root, then opens the dialog above
// `parent`. A configuration that cannot be read is logged and nothing opens.
FreeupDialog* freeup_dialog(QWidget* parent, const std::string& root, FreeupDialogOptions options);

// One line of the file list: the size in a 10-character field, a blank, the path.
std::string freeup_line(std::int64_t size, const std::string& path);

}  // namespace lumvale
