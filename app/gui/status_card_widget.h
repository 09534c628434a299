// The status card at the top of the main view's body: the badge, the
// headline and sub-line with the sync root under them, and the storage
// column ("STORAGE", usage, meter, percentage, quota).
//
// UI thread only.
#pragma once

#include <QFrame>
#include <QPaintEvent>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/gui/badge_image.h"
#include "app/status_card.h"
#include "app/storage_meter.h"

namespace lumvale {

// The storage meter: a rounded bar (C_INDIGO) on a rounded track (C_SOFT).
class MeterBar : public QWidget {
public:
    explicit MeterBar(QWidget* parent = nullptr);
    // 0..1; values outside are cut.
    void set_fraction(double fraction);
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

class StatusCardWidget : public QFrame {
public:
    StatusCardWidget(const QString& root_path, QWidget* parent = nullptr);

    // The state's badge and sub-line colour, the headline and the sub-line.
    void show_status(const StatusCard& card);
    void show_meter(const StorageMeter& meter);
    const StorageMeter& meter() const { return meter_; }

    Badge* badge() const { return badge_; }
    QString headline() const { return headline_->text(); }
    QString sub() const { return sub_->text(); }

private:
    Badge* badge_;
    QLabel* headline_;
    QLabel* sub_;
    QLabel* usage_;
    MeterBar* bar_;
    QLabel* percent_;
    QLabel* quota_;
    StorageMeter meter_;
};

}  // namespace lumvale
