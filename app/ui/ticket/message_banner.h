#pragma once
// Inline banner for one distributor message: a white rounded card holding a soft area in the
// severity's colours with icon, title, text and an optional link button. No close control.
#include <QFrame>
#include <QString>

#include "core/json_fields.h"
#include "ui/theme.h"

class QLabel;
class QPushButton;

class MessageBanner : public QFrame {
    Q_OBJECT

  public:
    static constexpr int WRAP_WIDTH = 520;

    MessageBanner(QWidget* parent, const values::Json& message);

    // Severity style; the key is compared in lower case, unknown or empty means "info".
    static const theme::BannerSeverity& style_for(const values::Json& severity);
    static std::string title_of(const values::Json& message);
    static std::string content_of(const values::Json& message);
    static std::string link_target_of(const values::Json& message);
    static std::string link_caption_of(const values::Json& message);

    const theme::BannerSeverity& severity_style() const { return *style_; }

  private:
    const theme::BannerSeverity* style_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* content_ = nullptr;
    QPushButton* link_ = nullptr;
};
