// "Files on demand": every file of the server's manifest with its state
// (pinned, on this PC, online-only) and three buttons per file that set the
// user's intent in the folder's pin store. The item list is fetched once
// per opening; the rows and the summary are rebuilt, probing the disk
// again, after every change of intent.
//
// In the window's styled widgets. Not modal; stays above the window. UI
// thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fod/fod_view.h"
#include "fod/pin_store.h"
#include "fod/provider_item.h"

namespace lumvale {

// The label and colour of a row state.
struct FodStateLook {
    const char* label;
    const char* colour;
};
FodStateLook fod_state_look(const std::string& state);

// "%d files · %s on this PC of %s · %s reclaimable online-only".
std::string fod_summary_line(const fod::SpaceSummary& s);

class FodStatusDialog : public QDialog {
public:
    FodStatusDialog(QWidget* parent, std::vector<fod::ProviderItem> items, std::unique_ptr<fod::PinStore> pins,
                    fod::OnDiskFn on_disk);

    QLabel* summary_label() const { return summary_; }
    // The paths of the rows shown, in order.
    const std::vector<std::string>& shown_paths() const { return shown_; }
    // A row's button: "Pin", "Online" or "Auto"; null when not shown.
    QPushButton* button(const std::string& path, const std::string& which) const;
    // The state label of a row; null when not shown.
    QLabel* state_label(const std::string& path) const;
    const fod::PinStore& pins() const { return *pins_; }

    // Removes every row and builds them again from the items, the probe and
    // the pin store.
    void refill();

private:
    void set_intent(const std::string& path, std::optional<std::string> state);

    std::vector<fod::ProviderItem> items_;
    std::unique_ptr<fod::PinStore> pins_;
    fod::OnDiskFn on_disk_;
    QLabel* summary_ = nullptr;
    QWidget* rows_box_ = nullptr;
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<std::string> shown_;
};

struct FodStatusOptions {
    // The server's manifest, called on a background thread; default: the
    // engine's Api on the folder's config.json.
    std::function<nlohmann::json()> fetch_manifest;
    // Shows the "Couldn't reach the server: …" text; default: a message box.
    std::function<void(const std::string& text)> inform_error;
    // Told of the dialog once it is open (tests, screenshots).
    std::function<void(FodStatusDialog*)> opened;
};

// Fetches the manifest on a background thread, then on the UI thread opens
// the dialog above `parent` on the folder's pin store and on-disk probe.
// Nothing opens when `parent` is gone by then.
void fod_status_dialog(QWidget* parent, const std::string& root, FodStatusOptions options = {});

}  // namespace lumvale
