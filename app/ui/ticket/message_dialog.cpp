/*
 * Shows distributor messages one after another as application-modal dialogs and tells the caller
 * whether the action may go on. check_messages_for_action() starts a MessageCascade; run_cascade()
 * opens a dialog for the current message, feeds its answer back and repeats until the cascade says
 * proceed or blocked. Nothing waits in a nested event loop: the dialog shows itself in its
 * constructor and answers through the `answered` signal. Buttons, Escape and the window's close
 * control all end in report(), which emits once and schedules the deletion. A logo is fetched on a
 * worker and added later if the dialog is still open.
 */
#include "ui/ticket/message_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "capture/lanczos.h"
#include "core/qt_text.h"
#include "service/http.h"
#include "service/image_fetch.h"
#include "ui/question.h"
#include "ui/resources.h"
#include "ui/run_then.h"
#include "ui/screen_fit.h"
#include "ui/ticket/message_banner.h"
#include "ui/ticket/message_link.h"

namespace {

// The box, in pixels, that a larger logo is shrunk into.
constexpr int LOGO_MAX_WIDTH = 220;
constexpr int LOGO_MAX_HEIGHT = 90;

// Guards the timeout below, which tests can change.
std::mutex g_seam_mutex;
double g_logo_timeout_s = MessageDialog::LOGO_TIMEOUT_S;

using theme::make_label;

QPushButton* make_button(const QString& text, const char* background, const char* hover, bool bold,
                         QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(theme::font(13, bold));
    button->setFixedHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(theme::button_style(QLatin1String(background), QLatin1String(hover),
                                              QLatin1String(theme::ON_ACCENT), 13, bold, 8));
    return button;
}

// Scaled down (never up) to fit within the box, proportions kept.
QImage fit_within(const QImage& image, int max_w, int max_h) {
    if (image.width() <= max_w && image.height() <= max_h) return image;
    // The tighter side decides: 440 x 90 in a box of 220 x 90 gives factors 0.5 and 1, so the
    // result is 220 x 45.
    const double scale = std::min(static_cast<double>(max_w) / image.width(),
                                  static_cast<double>(max_h) / image.height());
    // A very flat or narrow image could round to zero on one side: 5000 x 10 in the logo box gives
    // a height of 0.44, raised to 1.
    const int w = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
    return lanczos_resize(image, std::min(w, max_w), std::min(h, max_h));
}

double logo_timeout() {
    std::lock_guard lock(g_seam_mutex);
    return g_logo_timeout_s;
}

// Worker: the message's logo, ready to show; a null image on any failure.
QImage load_logo(const std::string& url, double timeout_s) {
    // Runs off the UI thread, so it handles only QImage; the QPixmap is made later in show_logo().
    const QImage image = image_fetch::fetch_image(url, timeout_s);
    if (image.isNull()) return {};
    return fit_within(image.convertToFormat(QImage::Format_ARGB32), LOGO_MAX_WIDTH,
                      LOGO_MAX_HEIGHT);
}

// One step of the sequence. Proceed and Blocked end it by running the matching callback, if one
// was given; Show opens a dialog and returns, and the answer starts the next step.
void run_cascade(QPointer<QWidget> parent, std::shared_ptr<MessageCascade> cascade,
                 MessageCascade::Next next, std::function<void()> proceed,
                 std::function<void()> blocked) {
    switch (next) {
        case MessageCascade::Next::Proceed:
            if (proceed) proceed();
            return;
        case MessageCascade::Next::Blocked:
            if (blocked) blocked();
            return;
        case MessageCascade::Next::Show:
            break;
    }
    // A parent that went away meanwhile (a new capture replaced the window) is no parent at all.
    auto* dialog = new MessageDialog(cascade->current(), parent.data());
    // The connection keeps a share of the cascade, so the sequence lives as long as a dialog is
    // open. The next dialog is created inside this handler, when the answered one is already
    // hidden and awaiting deletion.
    QObject::connect(dialog, &MessageDialog::answered, dialog,
                     [parent, cascade, proceed, blocked](bool go_on) {
                         run_cascade(parent, cascade, cascade->answer(go_on), proceed, blocked);
                     });
}

}  // namespace

const theme::DialogSeverity& MessageDialog::style_for(records::Severity severity) {
    switch (severity) {
        case records::Severity::Warning:
            return theme::DIALOG_WARNING;
        case records::Severity::Critical:
            return theme::DIALOG_CRITICAL;
        case records::Severity::Info:
            break;
    }
    return theme::DIALOG_INFO;
}

// Zero or a negative value restores the default. The timeout is read while a dialog is built, so
// an open dialog is not affected.
void MessageDialog::set_logo_timeout_for_tests(double seconds) {
    std::lock_guard lock(g_seam_mutex);
    g_logo_timeout_s = seconds > 0 ? seconds : LOGO_TIMEOUT_S;
}

// style_ and mode_ are read from message_, because the parameter has been moved from. Members are
// initialised in declaration order, so message_ must stay declared before both.
MessageDialog::MessageDialog(records::DistributorMessage message, QWidget* parent)
    : QDialog(parent),
      message_(std::move(message)),
      style_(&style_for(message_.exact_severity)),
      mode_(message_.display_mode) {
    setWindowTitle(QStringLiteral("Information distributeur"));
    // Set before show(), since changing the flags of a visible window hides it.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowModality(Qt::ApplicationModal);
    // Deletion is left to report(), which schedules it for every way of answering.
    setAttribute(Qt::WA_DeleteOnClose, false);
    apply_window_icon(this);
    build();

    fit_to_content();
    show();
    raise();
    activateWindow();
    // Brought forward a second time once the event loop has run. With `this` as context the timer
    // does nothing if the dialog is destroyed first.
    QTimer::singleShot(80, this, [this] { ensure_front(); });

    // Comes after build(), which creates the two labels whose texts are looked up.
    if (const std::optional<bool> answer =
            Question::scripted_answer(title_->text(), content_->text())) {
        const bool value = *answer;
        // Delayed to the next event loop pass: the caller connects to `answered` only after the
        // constructor returns and would miss a signal sent here.
        QTimer::singleShot(0, this, [this, value] { report(value); });
    }
}

void MessageDialog::build() {
    setObjectName(QStringLiteral("messageDialog"));
    setStyleSheet(QStringLiteral("QDialog#messageDialog { background: %1; }")
                      .arg(QLatin1String(theme::BACKGROUND)));
    page_ = new QWidget(this);
    screen_fit::scroll_page(this, page_);
    // fit_to_content() measures this layout, so everything that counts for the height must be
    // inside it.
    auto* root = new QHBoxLayout(page_);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new QFrame(this);
    bar->setFixedWidth(6);
    bar->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(QLatin1String(style_->side_bar)));
    root->addWidget(bar);

    auto* area = new QWidget(this);
    root->addWidget(area, 1);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* icon = make_label(QString::fromUtf8(style_->icon), 22, false,
                            QLatin1String(theme::TEXT_MAIN), area);
    icon->setFont(theme::emoji_font(22));  // the icons carry the emoji variation selector
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    title_ = make_label(to_qstring(message_.title), 16, true, QLatin1String(style_->title), area);
    title_->setObjectName(QStringLiteral("dialogTitle"));
    title_->setWordWrap(true);
    title_->setMaximumWidth(380);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(title_, 1, Qt::AlignVCenter);
    header->addStretch(0);
    layout->addLayout(header);

    layout->addSpacing(12);
    auto* line = new QFrame(area);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(QLatin1String(theme::SEPARATOR)));
    layout->addWidget(line);
    layout->addSpacing(10);

    content_ = make_label(to_qstring(message_.content), 12, false,
                          QLatin1String(theme::TEXT_DIALOG), area);
    content_->setObjectName(QStringLiteral("dialogContent"));
    content_->setWordWrap(true);
    content_->setMaximumWidth(420);
    content_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(content_);

    // The logo's place is taken now, while hidden, so that it later appears between the text and
    // the link.
    add_logo(area, layout);

    const std::string target = message_.link_url;
    if (!target.empty()) {
        layout->addSpacing(12);
        link_ =
            new QPushButton(QStringLiteral("\U0001f517  ") + to_qstring(message_.link_label), area);
        link_->setObjectName(QStringLiteral("dialogLink"));
        // Gives assistive tools the label without the pictogram.
        link_->setAccessibleName(to_qstring(message_.link_label));
        link_->setFont(theme::font(12));
        link_->setFixedHeight(36);
        link_->setCursor(Qt::PointingHandCursor);
        link_->setStyleSheet(theme::bordered_button_style(
            QStringLiteral("transparent"), QLatin1String(theme::LINK_HOVER),
            QLatin1String(theme::LINK_BORDER), QLatin1String(theme::LINK_TEXT), 12, false, 8));
        // Opening the link does not answer the message; the dialog stays open.
        connect(link_, &QPushButton::clicked, this, [target] { open_message_link(target); });
        layout->addWidget(link_, 0, Qt::AlignLeft);
    }

    layout->addSpacing(16);
    add_buttons(layout);
    layout->addStretch(1);  // the extra height of the window stays below the buttons
}

// Wrapped text makes the height depend on the width, so the layout is asked for its height at
// WIDTH. A content height of 300 gives a window of 340. Called at construction and again when a
// logo arrives.
void MessageDialog::fit_to_content() {
    QLayout* content = page_->layout();
    // Recomputes the layout first, so that a logo shown just before is counted.
    content->activate();
    const int height = content->hasHeightForWidth() ? content->totalHeightForWidth(WIDTH)
                                                    : page_->sizeHint().height();
    screen_fit::fix_size(this, QSize(WIDTH, height + 40));
    screen_fit::center(this);
}

void MessageDialog::add_logo(QWidget* area, QVBoxLayout* layout) {
    const std::string url = message_.logo_url;
    if (url.empty()) return;
    logo_box_ = new QWidget(area);
    auto* box = new QVBoxLayout(logo_box_);
    // The gap above the logo belongs to the box, so a hidden box leaves no empty space.
    box->setContentsMargins(0, 12, 0, 0);
    logo_label_ = new QLabel(logo_box_);
    logo_label_->setStyleSheet(QStringLiteral("background: transparent;"));
    box->addWidget(logo_label_, 0, Qt::AlignLeft);
    logo_box_->hide();
    layout->addWidget(logo_box_, 0, Qt::AlignLeft);
    // Downloaded on a worker: the dialog shows and answers at once, the logo joins it later.
    gui_thread::run_then(
        "MessageLogo", this, [url, timeout = logo_timeout()] { return load_logo(url, timeout); },
        [](MessageDialog& dialog, const QImage& logo) {
            // After a failed download the box stays hidden and the window keeps its size.
            if (!logo.isNull()) dialog.show_logo(logo);
        });
}

void MessageDialog::show_logo(const QImage& logo) {
    // A logo arriving after the answer is dropped, as the dialog is only waiting to be deleted.
    if (reported_ || !logo_label_) return;
    logo_ = logo;
    logo_label_->setPixmap(QPixmap::fromImage(logo_));
    logo_label_->setFixedSize(logo_.size());
    logo_box_->show();
    fit_to_content();
}

// "block" offers one button that reports false, "confirm" one for each answer. Any other mode, an
// empty one included, gets a single OK that reports true; closing the window reports false in
// every mode.
void MessageDialog::add_buttons(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    QWidget* area = layout->parentWidget();
    if (mode_ == "block") {
        auto* close = make_button(QStringLiteral("Fermer"), theme::ERROR_TEXT,
                                  theme::ERROR_FILL_HOVER, true, area);
        connect(close, &QPushButton::clicked, this, [this] { on_block_close(); });
        row->addWidget(close, 1);
        buttons_ = {close};
    } else if (mode_ == "confirm") {
        auto* go_on = make_button(QStringLiteral("J'ai compris, continuer \u2192"),
                                  theme::ACCENT_FILL, theme::ACCENT_FILL_HOVER, true, area);
        auto* cancel = make_button(QStringLiteral("Annuler"), theme::TEXT_SECONDARY,
                                   theme::NEUTRAL_HOVER, false, area);
        // The fixed width leaves the rest of the row to the continue button, which has the
        // stretch.
        cancel->setFixedWidth(110);
        connect(go_on, &QPushButton::clicked, this, [this] { on_confirm(); });
        connect(cancel, &QPushButton::clicked, this, [this] { on_dismiss(); });
        row->addWidget(go_on, 1);
        row->addWidget(cancel);
        buttons_ = {go_on, cancel};
    } else {
        auto* ok = make_button(QStringLiteral("OK"), theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER,
                               true, area);
        connect(ok, &QPushButton::clicked, this, [this] { on_confirm(); });
        row->addWidget(ok, 1);
        buttons_ = {ok};
    }
    for (QPushButton* button : buttons_) button->setObjectName(QStringLiteral("answerButton"));
    layout->addLayout(row);
}

void MessageDialog::ensure_front() {
    // The dialog may have been answered before the timer fired, and then must not be raised again.
    if (!isVisible()) return;
    raise();
    activateWindow();
}

void MessageDialog::on_confirm() {
    report(true);
}
void MessageDialog::on_dismiss() {
    report(false);
}
void MessageDialog::on_block_close() {
    report(false);
}

// Closing the window counts as a refusal. If a button has already answered, report() ignores this
// call.
void MessageDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    report(false);
}

// QDialog calls this on Escape. The override sends it through report(), so `answered` is emitted
// and deletion is scheduled as for a button.
void MessageDialog::reject() {
    report(false);
}

void MessageDialog::report(bool value) {
    // The flag is set before hiding and emitting, so a second click or a close event arriving
    // meanwhile cannot answer twice.
    if (reported_) return;
    reported_ = true;
    hide();
    // Only schedules the deletion, so the object still exists for the emit below. Hiding first
    // keeps this dialog from staying on screen beside the next one.
    deleteLater();
    Q_EMIT answered(value);
}

// Returns without waiting for answers. When the cascade has nothing to show, the callback runs
// before this function returns; otherwise it runs from the last dialog's answer.
void check_messages_for_action(QWidget* parent,
                               const std::vector<records::DistributorMessage>& messages,
                               const records::RecordId& button_technical_id,
                               std::function<void()> proceed, std::function<void()> blocked) {
    auto cascade = std::make_shared<MessageCascade>(messages, button_technical_id);
    // Taken in its own statement because `cascade` is moved in the call below, where the order of
    // evaluating arguments is not fixed.
    const MessageCascade::Next first = cascade->start();
    run_cascade(QPointer<QWidget>(parent), std::move(cascade), first, std::move(proceed),
                std::move(blocked));
}
