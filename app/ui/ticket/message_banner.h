#pragma once
// Inline banner for one distributor message: a white rounded card holding a soft area in the
// severity's colours with icon, title, text and an optional link button. No close control.
#include <QFrame>
#include <QString>

#include "core/records.h"
#include "ui/theme.h"

class QLabel;
class QPushButton;

class MessageBanner : public QFrame {
    Q_OBJECT

  public:
    static constexpr int WRAP_WIDTH = 520;

    explicit MessageBanner(const records::DistributorMessage& message, QWidget* parent = nullptr);

    // Severity style (the severity as read in any case).
    static const theme::BannerSeverity& style_for(records::Severity severity);

    const theme::BannerSeverity& severity_style() const { return *style_; }

  private:
    const theme::BannerSeverity* style_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* content_ = nullptr;
    QPushButton* link_ = nullptr;
};
