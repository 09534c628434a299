#include "app/gui/history_list_widget.h"

#include <fmt/printf.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/gui/app_label.h"
#include "app/gui/app_font.h"
#include "app/palette.h"

namespace lumvale {
namespace {

constexpr int FIRST_WRAP = 460;  // until the first reflow knows the feed's width

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

HistoryListWidget::HistoryListWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("history_list");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void HistoryListWidget::clear() {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later: a click handler may still be on the stack of the button
            // being removed.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    rows_ = 0;
}

void HistoryListWidget::rebuild(const HistoryList& list, const std::set<std::string>& expanded,
                                const TimeFormatter& fmt_time) {
    clear();
    if (list.shown.empty() && list.hidden == 0) {
        auto* empty = sheet_label(qs(std::string(HISTORY_EMPTY_TITLE) + "\n" + HISTORY_EMPTY_SUB), 12, "normal", C_FAINT, this);
        empty->setObjectName("history_empty");
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setContentsMargins(0, 40, 0, 40);
        layout_->addWidget(empty);
        return;
    }
    for (const HistoryItem& item : list.shown) {
        const bool open = expanded.count(expansion_id(item)) > 0;
        layout_->addWidget(item_row(item, open, fmt_time));
        ++rows_;
        if (open) {
            if (QWidget* box = expanded_box(item, fmt_time)) layout_->addWidget(box);
        }
    }
    if (list.hidden > 0) {
        auto* line = sheet_label(qs(hidden_line_text(list.hidden)), 11, "normal", C_FAINT, this);
        line->setObjectName("history_hidden_line");
        line->setContentsMargins(16, 6, 16, 2);
        layout_->addWidget(line);
    }
}

QWidget* HistoryListWidget::item_row(const HistoryItem& item, bool expanded, const TimeFormatter& fmt_time) {
    // Parentless until placed: a row that fails half-way leaves nothing behind.
    auto owner = std::make_unique<QWidget>();
    QWidget* row = owner.get();
    row->setObjectName("history_row");
    row->setAttribute(Qt::WA_StyledBackground, true);
    row->setStyleSheet(QString("#history_row { background: %1; }").arg(C_CARD));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(6, 1, 6, 1);
    h->setSpacing(0);

    auto* time = sheet_label(qs(item_time_text(item, fmt_time)), 12, "normal", C_FAINT, row);
    time->setObjectName("history_time");
    // 64 pixels, or what "00:00:00" needs in this font, so no time is cut.
    time->setFixedWidth(std::max(64, time->fontMetrics().horizontalAdvance("00:00:00") + 4));
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    h->addWidget(time, 0, Qt::AlignTop);

    auto* marker = sheet_label(shows_warning_marker(item.level, item.message) ? "⚠" : "", 15, "bold", C_WARN, row);
    marker->setObjectName("history_marker");
    marker->setFixedWidth(20);
    h->addWidget(marker, 0, Qt::AlignTop);

    const LevelBadge badge = level_badge(item.level);
    auto* level = new QLabel(qs(badge.text), row);
    level->setObjectName("history_badge");
    level->setFont(app_font(10, "bold"));
    level->setAlignment(Qt::AlignCenter);
    level->setFixedSize(52, 20);
    level->setStyleSheet(QString("color: %1; background: %2; border-radius: 8px;").arg(badge.fg, badge.bg));
    h->addSpacing(2);
    h->addWidget(level, 0, Qt::AlignTop);
    h->addSpacing(10);

    auto* message = sheet_label(qs(item_message_text(item, fmt_time)), 13, "normal", "#334155", row);
    message->setObjectName("history_message");
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message->setMaximumWidth(FIRST_WRAP);
    h->addWidget(message, 10, Qt::AlignTop);
    // Space the capped message leaves goes to the right, so every row's
    // columns line up whether or not it has a button.
    h->addStretch(1);

    const std::string button_text = expand_button_text(item, expanded);
    if (!button_text.empty()) {
        auto* button = new QPushButton(qs(button_text), row);
        button->setObjectName("history_expand");
        button->setFont(app_font(11, "bold"));
        // 96 pixels, or what the text needs in this font.
        button->setFixedSize(std::max(96, button->fontMetrics().horizontalAdvance(button->text()) + 14), 22);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 7px; }"
                                      "QPushButton:hover { background: %3; }")
                                  .arg(C_INDIGO, C_CARD, C_SOFT));
        const std::string id = expansion_id(item);
        QObject::connect(button, &QPushButton::clicked, this, [this, id] {
            if (on_toggle) on_toggle(id);
        });
        h->addWidget(button, 0, Qt::AlignTop);
    }
    return owner.release();
}

QWidget* HistoryListWidget::expanded_box(const HistoryItem& item, const TimeFormatter& fmt_time) {
    if (item.kind != "many" && item.files.empty()) return nullptr;
    auto owner = std::make_unique<QWidget>();
    QWidget* outer = owner.get();
    auto* ol = new QVBoxLayout(outer);
    ol->setContentsMargins(78, 0, 10, 4);
    auto* box = new QWidget(outer);
    box->setObjectName("history_expanded");
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QString("#history_expanded { background: %1; border-radius: 8px; }").arg(C_SOFT));
    ol->addWidget(box);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(8, 4, 8, 4);
    v->setSpacing(1);

    auto add_line = [&](const QString& left, double left_size, const char* left_weight, int left_width,
                        const QString& right, const char* left_name) {
        auto* line = new QWidget(box);
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        auto* l = sheet_label(left, left_size, left_weight, C_MUT, line);
        l->setObjectName(left_name);
        l->setFixedWidth(std::max(left_width, l->fontMetrics().horizontalAdvance(left) + 4));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* r = sheet_label(right, 12, "normal", "#334155", line);
        r->setObjectName("history_expanded_text");
        r->setWordWrap(true);
        r->setMaximumWidth(420);
        h->addWidget(l, 0, Qt::AlignTop);
        h->addWidget(r, 1);
        v->addWidget(line);
    };

    if (item.kind == "many") {
        for (double ts : item.run_ts)
            add_line(qs(fmt_time(ts, "%H:%M:%S")), 11, "normal", 76, qs(item.message), "history_expanded_time");
    } else {
        const std::size_t n = std::min(item.files.size(), HISTORY_FILES_SHOWN_MAX);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& f = item.files[i];
            auto text = [&f](const char* key) {
                if (!f.is_object()) return std::string();
                auto it = f.find(key);
                return (it != f.end() && it->is_string()) ? it->get<std::string>() : std::string();
            };
            add_line(qs(text("label")), 10, "bold", 92, qs(text("path")), "history_expanded_label");
        }
    }
    return owner.release();
}

void HistoryListWidget::show_error(const std::string& what) {
    clear();
    auto* line = sheet_label(qs(fmt::sprintf("Couldn't render activity: %s", what)), 11, "normal", C_DANGER, this);
    line->setObjectName("history_error");
    line->setWordWrap(true);
    line->setMaximumWidth(460);
    line->setContentsMargins(12, 12, 12, 12);
    layout_->addWidget(line);
}

void HistoryListWidget::reflow(int feed_width) {
    if (feed_width < 2) return;
    const int wrap = std::max(160, feed_width - 180);
    for (QLabel* message : findChildren<QLabel*>("history_message")) message->setMaximumWidth(wrap);
}

}  // namespace lumvale
