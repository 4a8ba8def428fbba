#pragma once
// Modal dialog for one distributor message, and the cascade that shows the messages standing
// before an action. The dialogs never block the event loop: the cascade goes on when a dialog
// reports its answer.
#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/distributor_messages.h"
#include "ui/theme.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

class MessageDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 480;
    static constexpr double LOGO_TIMEOUT_S = 6;

    // Builds and shows the dialog; it emits `answered` once, true to go on, false to stop, and
    // then deletes itself. The title and content are the question asked (ui/question.h).
    explicit MessageDialog(records::DistributorMessage message, QWidget* parent = nullptr);

    // Severity style (the severity as read exactly as received).
    static const theme::DialogSeverity& style_for(records::Severity severity);

    static void set_logo_timeout_for_tests(double seconds);  // <= 0 restores 6 s

    void on_confirm();
    void on_dismiss();
    void on_block_close();

    const records::DistributorMessage& message() const { return message_; }
    bool reported() const { return reported_; }
    // Null until the logo arrived (it is downloaded on a worker while the dialog shows).
    const QImage& logo() const { return logo_; }

  Q_SIGNALS:
    void answered(bool go_on);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape counts as a close request

  private:
    void build();
    void add_logo(QWidget* area, QVBoxLayout* layout);
    void show_logo(const QImage& logo);
    // Height for the content, centred on the screen.
    void fit_to_content();
    void add_buttons(QVBoxLayout* layout);
    void ensure_front();
    void report(bool value);

    records::DistributorMessage message_;
    const theme::DialogSeverity* style_;
    std::string mode_;
    bool reported_ = false;
    QImage logo_;
    QWidget* logo_box_ = nullptr;  // hidden until the logo arrives
    QLabel* logo_label_ = nullptr;
    // Everything the dialog shows; it scrolls on a screen too small for it.
    QWidget* page_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* content_ = nullptr;
    QPushButton* link_ = nullptr;
    std::vector<QPushButton*> buttons_;
};

// Filters, then shows the dialogs in order; calls exactly one callback, once.
void check_messages_for_action(QWidget* parent,
                               const std::vector<records::DistributorMessage>& messages,
                               const records::RecordId& button_technical_id,
                               std::function<void()> proceed, std::function<void()> blocked);
