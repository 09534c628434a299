/*
 * Draws the transfer card inside a lasting placeholder widget that starts hidden. A call to
 * show_view either tears the card down or builds it on demand, then sets the count and the bar in
 * place. The file rows are remade only when the view's files_sig differs from the one last drawn.
 * count_, bar_ and rows_ point to children of box_, so they are valid only while box_ is set.
 */
#include "app/gui/transfer_card_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/gui/app_label.h"
#include "app/gui/app_font.h"
#include "app/palette.h"

namespace lumvale {
namespace {

}  // namespace

TransferCardWidget::TransferCardWidget(QWidget* parent) : QWidget(parent) {
    place_layout_ = new QVBoxLayout(this);
    place_layout_->setContentsMargins(6, 2, 6, 8);
    place_layout_->setSpacing(0);
    hide();
}

// Call this only while box_ is null. It leaves a placeholder count and no rows; show_view fills
// them right after.
void TransferCardWidget::build() {
    box_ = new QWidget(this);
    box_->setObjectName("transfer_card");
    box_->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the background and rounded corners on the box itself; a bare rule
    // would also apply to its child widgets.
    box_->setStyleSheet(QString("#transfer_card { background: %1; border-radius: 12px; }").arg(C_SOFT));
    auto* v = new QVBoxLayout(box_);
    v->setContentsMargins(0, 11, 0, 6);
    v->setSpacing(0);

    auto* top = new QHBoxLayout();
    top->setContentsMargins(14, 0, 14, 6);
    auto* title = sheet_label("⟳  Syncing", 13, "bold", C_INDIGO, box_);
    title->setObjectName("transfer_title");
    count_ = sheet_label("…", 12, "normal", C_MUT, box_);
    count_->setObjectName("transfer_count");
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(count_);
    v->addLayout(top);

    auto* bar_row = new QHBoxLayout();
    bar_row->setContentsMargins(14, 0, 14, 8);
    bar_ = new QProgressBar(box_);
    bar_->setObjectName("transfer_bar");
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(QString("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(C_CARD, C_INDIGO));
    bar_row->addWidget(bar_);
    v->addLayout(bar_row);

    rows_ = new QWidget(box_);
    rows_->setObjectName("transfer_rows");
    auto* rl = new QVBoxLayout(rows_);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    v->addWidget(rows_);

    place_layout_->addWidget(box_);
    // A null signature means that no rows are drawn yet, so a view with a non-null files_sig fills
    // the new, empty rows_.
    files_sig_ = nullptr;
}

void TransferCardWidget::show_view(const CardView& view) {
    if (!view.shown) {
        if (box_) {
            // Deleting the box turns the QPointer null by itself, but the raw pointers to its
            // children have to be cleared by hand.
            delete box_.data();
            count_ = nullptr;
            bar_ = nullptr;
            rows_ = nullptr;
        }
        files_sig_ = nullptr;
        hide();
        return;
    }
    show();
    if (!box_) build();
    count_->setText(QString::fromStdString(view.count));
    // Adding 0.5 rounds to the nearest thousandth: a bar of 0.4567 gives 457.2, hence 457, where
    // plain truncation would give 456.
    bar_->setValue(static_cast<int>(view.bar * 1000 + 0.5));
    if (view.files_sig != files_sig_) {
        rebuild_rows(view);
        files_sig_ = view.files_sig;
    }
}

// The `more` and `finishing` lines are drawn here too, so a change to either shows only together
// with a changed files_sig.
void TransferCardWidget::rebuild_rows(const CardView& view) {
    ++row_rebuilds_;
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    // takeAt hands over the layout item but not its widget, which still belongs to rows_, so both
    // are deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    for (const CardRow& r : view.rows) {
        auto* row = new QWidget(rows_);
        row->setObjectName("transfer_row");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(14, 1, 14, 1);
        h->setSpacing(0);
        auto* glyph = sheet_label(QString::fromStdString(r.glyph), 12, "bold", QString::fromStdString(r.colour), row);
        glyph->setObjectName("transfer_row_glyph");
        glyph->setFixedWidth(18);
        glyph->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* path = sheet_label(QString::fromStdString(r.path), 12, "normal", "#334155", row);
        path->setObjectName("transfer_row_path");
        path->setWordWrap(true);
        path->setMaximumWidth(430);
        path->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        h->addWidget(glyph, 0, Qt::AlignTop);
        h->addWidget(path, 10);
        // The path keeps beside its glyph; what its cap leaves goes right.
        h->addStretch(1);
        layout->addWidget(row);
    }
    if (!view.more.empty()) {
        auto* more = sheet_label(QString::fromStdString(view.more), 11, "normal", C_FAINT, rows_);
        more->setObjectName("transfer_more");
        more->setContentsMargins(14, 1, 14, 1);
        layout->addWidget(more);
    }
    if (view.finishing) {
        auto* fin = sheet_label("Finishing up…", 12, "normal", C_MUT, rows_);
        fin->setObjectName("transfer_finishing");
        fin->setContentsMargins(14, 1, 14, 1);
        layout->addWidget(fin);
    }
}

}  // namespace lumvale
