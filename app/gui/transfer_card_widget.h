// The live transfer card at the top of the activity feed: "⟳  Syncing",
// the count, a progress bar and the files being transferred. Updated in
// place on every render; its file rows are rebuilt only when the shown
// paths change, so a busy sync does not churn widgets.
//
// UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "app/transfer_card_model.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace lumvale {

// The card's place in the feed; hidden while there is no card.
class TransferCardWidget : public QWidget {
public:
    explicit TransferCardWidget(QWidget* parent = nullptr);

    // Shows `view`; a view that is not shown removes the card's widgets.
    void show_view(const CardView& view);

    // How often the file rows were rebuilt (to see that ticks reuse them).
    int row_rebuilds() const { return row_rebuilds_; }

private:
    void build();
    void rebuild_rows(const CardView& view);

    QVBoxLayout* place_layout_;
    QPointer<QWidget> box_;
    QLabel* count_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QWidget* rows_ = nullptr;
    nlohmann::json files_sig_;
    int row_rebuilds_ = 0;
};

}  // namespace lumvale
