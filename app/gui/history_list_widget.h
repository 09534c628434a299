// The activity history under the transfer card: one row per history item
// (time, marker, level badge, message, expand button and opened box), the
// hidden-items line, or the two-line empty text. Rebuilt as a whole by its
// owner only when the history's signature changed.
//
// UI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <set>
#include <string>

#include "app/history_items.h"

class QVBoxLayout;

namespace lumvale {

class HistoryListWidget : public QWidget {
public:
    explicit HistoryListWidget(QWidget* parent = nullptr);

    // Called with an item's expansion id when its button is clicked.
    std::function<void(const std::string& expansion_id)> on_toggle;

    // Replaces the rows by `list`; `expanded` names the opened items.
    void rebuild(const HistoryList& list, const std::set<std::string>& expanded, const TimeFormatter& fmt_time);
    // Replaces the rows by the red "Couldn't render activity: …" line.
    void show_error(const std::string& what);
    // Sets the wrap width of every message (the feed's width minus 180, at
    // least 160); widths under 2 are ignored.
    void reflow(int feed_width);

    // History rows currently drawn.
    int row_count() const { return rows_; }

private:
    void clear();
    QWidget* item_row(const HistoryItem& item, bool expanded, const TimeFormatter& fmt_time);
    QWidget* expanded_box(const HistoryItem& item, const TimeFormatter& fmt_time);

    QVBoxLayout* layout_;
    int rows_ = 0;
};

}  // namespace lumvale
