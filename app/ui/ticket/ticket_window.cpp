#include "ui/ticket/ticket_window.h"
#include "core/log.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "capture/pending_screenshot.h"
#include "core/config_manager.h"
#include "platform/foreground_window.h"
#include "service/api_client.h"
#include "ui/accessibility.h"
#include "ui/first_paint_stamp.h"
#include "ui/resources.h"
#include "ui/run_then.h"
#include "ui/screen_fit.h"
#include "ui/ticket/message_banner.h"
#include "ui/ticket/screenshot_preview.h"
#include "ui/ticket/submission_flow.h"

namespace {

constexpr int MIN_SIDE = 520;
// Room kept for the window frame's title bar when the frame is not known yet.
constexpr int TITLE_BAR_ALLOWANCE = 32;
// The button area never gets less than one row of buttons with its top margin.
constexpr int BUTTON_AREA_MIN_HEIGHT = 12 + 52 + 12;
constexpr int DESCRIPTION_HEIGHT = 160;
constexpr int DESCRIPTION_MIN_HEIGHT = 96;

std::mutex g_screen_mutex;
std::optional<QSize> g_screen_override;

using theme::make_label;

// A widget inside a row that leaves `side` pixels free on each side.
QHBoxLayout* inset_row(QWidget* widget, int side) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(side, 0, side, 0);
    row->addWidget(widget);
    return row;
}

}  // namespace

TicketWindow::TicketWindow(QImage screenshot, QByteArray screenshot_png, const Services& services,
                           QWidget* parent)
    : TicketWindow(std::move(screenshot), PendingScreenshot::ready(std::move(screenshot_png)),
                   services, parent) {}

TicketWindow::TicketWindow(QImage screenshot, std::shared_ptr<PendingScreenshot> pending,
                           const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      screenshot_(std::move(screenshot)),
      config_(services.config),
      api_(services.api),
      renderer_(config_),
      messages_(config_, api_),
      submission_(new SubmissionFlow(*this, std::move(pending), config_, api_)) {
    connect(&renderer_, &ButtonRenderer::clicked, this, &TicketWindow::on_button_click);
    buttons_ = get_buttons();
    if (buttons_.size() > static_cast<std::size_t>(MAX_BUTTONS)) {
        logging::warning(logging::Area::Buttons,
                         std::to_string(buttons_.size()) + " boutons actifs : seuls les " +
                             std::to_string(MAX_BUTTONS) + " premiers sont affichés.");
        buttons_.erase(buttons_.begin() + MAX_BUTTONS, buttons_.end());
    }
    setWindowTitle(QStringLiteral("Velorin2"));
    const QRect avail = available_geometry();
    setMinimumSize(std::min(MIN_SIDE, avail.width()),
                   std::min(MIN_SIDE, avail.height() - TITLE_BAR_ALLOWANCE));
    setFocusPolicy(Qt::StrongFocus);
    apply_window_icon(this);

    build_content();
    layout()->activate();
    apply_window_icon(this);

    const QSize size = initial_size(screen_size());
    center(this, size.width(), size.height());
    fit_to_content();
    show();
    std::vector<QWidget*> drawn(action_buttons_.begin(), action_buttons_.end());
    drawn.insert(drawn.end(), {description_, cancel_, no_button_notice_});
    FirstPaintStamp::watch(this, drawn);
    // Again once shown, with the real frame of the window manager.
    QTimer::singleShot(0, this, [this] { fit_to_content(); });
    raise();
    activateWindow();
    platform::bring_to_foreground(static_cast<std::uintptr_t>(winId()));
    // What the user types right after the key goes into the description.
    description_->setFocus(Qt::ActiveWindowFocusReason);
    accessibility::enable_keyboard_access();
    apply_window_icon_later(this, {120, 350});
}

void TicketWindow::set_outbox(std::shared_ptr<Outbox> outbox) {
    submission_->set_outbox(std::move(outbox));
}

std::vector<records::ActionButton> TicketWindow::get_buttons() const {
    if (!config_) return {};
    return records::stored_buttons(*config_);
}

void TicketWindow::build_content() {
    theme::paint_page_background(this, QStringLiteral("ticketWindow"));

    shell_ = new QWidget(this);
    shell_->setObjectName(QStringLiteral("shell"));
    // On a screen smaller than the form (high scaling) the whole window scrolls.
    window_scroll_ = screen_fit::scroll_page(this, shell_);
    window_scroll_->viewport()->installEventFilter(this);

    auto* shell_layout = new QVBoxLayout(shell_);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    // The form and "Annuler" keep their height; the buttons between them take what is left and
    // scroll when that is not enough.
    shell_layout->addWidget(build_form(), 0);
    shell_layout->addWidget(build_button_area(), 1);
    shell_layout->addWidget(build_footer(), 0);
    // The review is an extra: the keyboard road goes from the first name to the action buttons
    // and "Annuler", and only then to the review link.
    if (preview_) QWidget::setTabOrder(cancel_, preview_->review_link());

    // Laid over the whole shell by the overlays; kept at its size here.
    overlay_ = new QFrame(shell_);
    overlay_->setObjectName(QStringLiteral("overlay"));
    overlay_->setStyleSheet(QStringLiteral("QFrame#overlay { background: %1; border: none; }")
                                .arg(QLatin1String(theme::BACKGROUND)));
    overlay_->setAutoFillBackground(true);
    overlay_->hide();
    shell_->installEventFilter(this);
    overlay_->installEventFilter(this);
}

QWidget* TicketWindow::build_form() {
    auto* form = new QWidget(shell_);
    form->setObjectName(QStringLiteral("form"));
    form_ = form;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(22, 14, 22, 0);
    layout->setSpacing(0);

    message_box_ = new QFrame(form);
    message_box_->setObjectName(QStringLiteral("messageBox"));
    message_box_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* box_layout = new QVBoxLayout(message_box_);
    box_layout->setContentsMargins(0, 0, 0, 8);  // with the title's 2 px: 10 px above it
    message_box_->hide();
    layout->addWidget(message_box_);
    load_ticket_start_message();

    layout->addSpacing(2);
    auto* title =
        make_label(QStringLiteral("Description du problème *"), 13, true, theme::TEXT_MAIN, form);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    layout->addSpacing(8);
    description_ = new QPlainTextEdit(form);
    description_->setObjectName(QStringLiteral("description"));
    description_->setFont(theme::font(14));
    description_->setFixedHeight(DESCRIPTION_HEIGHT);
    description_->setTabChangesFocus(true);
    // A hint drawn by the box, not its content: it stays while the box has the focus and goes
    // with the first character typed, and a screen reader does not read it as the text.
    description_->setPlaceholderText(QString::fromUtf8(PLACEHOLDER));
    description_->setStyleSheet(theme::entry_style(QStringLiteral("QPlainTextEdit#description"),
                                                   QLatin1String(theme::TEXT_MAIN)));
    theme::set_placeholder_colour(description_);
    description_->setAccessibleName(QStringLiteral("Description du problème"));
    layout->addWidget(description_);

    layout->addSpacing(12);
    layout->addWidget(
        make_label(QStringLiteral("Demande faite par :"), 13, true, theme::TEXT_MAIN, form), 0,
        Qt::AlignHCenter);
    layout->addSpacing(6);
    first_name_ = new QLineEdit(form);
    first_name_->setObjectName(QStringLiteral("firstName"));
    first_name_->setPlaceholderText(QStringLiteral("Votre prénom"));
    first_name_->setFont(theme::font(14));
    first_name_->setFixedHeight(44);
    first_name_->setStyleSheet(
        theme::entry_style(QStringLiteral("QLineEdit#firstName"), QLatin1String(theme::TEXT_MAIN)));
    theme::set_placeholder_colour(first_name_);
    first_name_->setAccessibleName(QStringLiteral("Demande faite par : votre prénom"));
    layout->addLayout(inset_row(first_name_, 110));
    build_preview(form, layout);

    layout->addSpacing(5);
    status_ = make_label(QString(), 11, false, theme::ERROR_TEXT, form);
    status_->setObjectName(QStringLiteral("status"));
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Errors carry a hint the user must read in full: the line wraps, and its width follows the
    // window instead of the text.
    status_->setWordWrap(true);
    QSizePolicy status_policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    status_policy.setHeightForWidth(true);
    status_->setSizePolicy(status_policy);
    layout->addWidget(status_);
    layout->addSpacing(6);
    return form;
}

void TicketWindow::build_preview(QWidget* form, QVBoxLayout* layout) {
    // No picture at all (the administrator's "capture" policy): nothing to preview.
    if (screenshot_.isNull()) return;
    preview_ = new ScreenshotPreview(screenshot_, submission_->pending_screenshot(), form);
    preview_->set_screens_choice(!config_ ||
                                 config_->policy_value("leave_screens_out").value != false);
    connect(preview_, &ScreenshotPreview::shown, this, [this] { fit_to_content(); });
    connect(preview_, &ScreenshotPreview::screenshot_replaced, submission_,
            &SubmissionFlow::replace_screenshot);
    layout->addWidget(preview_);
}

QWidget* TicketWindow::build_button_area() {
    auto* area = new QScrollArea(shell_);
    area->setObjectName(QStringLiteral("buttonArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A plain, visible scroll bar: it is the only sign that more buttons wait below.
    area->setStyleSheet(
        QStringLiteral("QScrollArea#buttonArea, QWidget#buttonAreaContent"
                       " { background: %1; border: none; }"
                       "QScrollArea#buttonArea QScrollBar:vertical { background: %2; width: 10px;"
                       " border: none; border-radius: 5px; margin: 4px 4px 4px 0px; }"
                       "QScrollArea#buttonArea QScrollBar::handle:vertical { background: %3;"
                       " border-radius: 5px; min-height: 32px; }"
                       "QScrollArea#buttonArea QScrollBar::add-line:vertical,"
                       " QScrollArea#buttonArea QScrollBar::sub-line:vertical { height: 0px; }"
                       "QScrollArea#buttonArea QScrollBar::add-page:vertical,"
                       " QScrollArea#buttonArea QScrollBar::sub-page:vertical"
                       " { background: none; }")
            .arg(QLatin1String(theme::BACKGROUND), QLatin1String(theme::SEPARATOR),
                 QLatin1String(theme::HINT)));
    area->setMinimumHeight(BUTTON_AREA_MIN_HEIGHT);
    // Tab goes from the first name straight to the buttons; the area scrolls to the one reached.
    area->setFocusPolicy(Qt::NoFocus);
    button_area_ = area;

    button_content_ = new QWidget(area);
    button_content_->setObjectName(QStringLiteral("buttonAreaContent"));
    auto* layout = new QVBoxLayout(button_content_);
    layout->setContentsMargins(22, 12, 22, 0);
    layout->setSpacing(0);
    // Spare height goes above the buttons, which stay docked just above "Annuler".
    layout->addStretch(1);
    build_action_buttons(layout);
    area->setWidget(button_content_);
    return area;
}

QWidget* TicketWindow::build_footer() {
    footer_ = new QWidget(shell_);
    footer_->setObjectName(QStringLiteral("buttonFooter"));
    auto* layout = new QVBoxLayout(footer_);
    layout->setContentsMargins(22, 10, 22, 12);
    layout->setSpacing(0);
    cancel_ = new QPushButton(QStringLiteral("Annuler"), footer_);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setFont(theme::font(12));
    cancel_->setFixedHeight(34);
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->setStyleSheet(theme::button_style(QLatin1String(theme::CANCEL_FILL),
                                               QLatin1String(theme::CANCEL_HOVER),
                                               QLatin1String(theme::ON_ACCENT), 12, false, 8));
    connect(cancel_, &QPushButton::clicked, this, [this] { close_window(); });
    layout->addLayout(inset_row(cancel_, 120));
    return footer_;
}

void TicketWindow::build_action_buttons(QVBoxLayout* area) {
    const int count = static_cast<int>(buttons_.size());
    if (count == 0) {
        no_button_notice_ = make_label(QStringLiteral("Aucun bouton actif dans la configuration."),
                                       12, false, theme::ERROR_TEXT, button_content_);
        no_button_notice_->setObjectName(QStringLiteral("noButtonNotice"));
        no_button_notice_->setAlignment(Qt::AlignCenter);
        area->addWidget(no_button_notice_);
        return;
    }
    auto* container = new QWidget(button_content_);
    container->setObjectName(QStringLiteral("actionButtons"));
    if (count <= 2) {
        action_buttons_ = renderer_.render_buttons(container, buttons_, true);
        area->addLayout(inset_row(container, 120));
    } else {
        action_buttons_ = renderer_.render_buttons(container, buttons_, false, 2, true);
        area->addWidget(container);
    }
}

std::string TicketWindow::get_description() const {
    const std::string text = json_fields::trim(description_->toPlainText().toStdString());
    return text == PLACEHOLDER ? std::string() : text;
}

std::string TicketWindow::get_first_name() const {
    return json_fields::trim(first_name_->text().toStdString());
}

void TicketWindow::set_status(const QString& text, const QString& colour) {
    status_->setStyleSheet(theme::label_css(colour));
    status_->setText(text);
    fit_to_content();
    // Read out at once: the user who cannot see the line must still learn why nothing went.
    if (!text.isEmpty()) accessibility::announce(status_, text);
}

bool TicketWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shell_ && event->type() == QEvent::Resize) {
        overlay_->setGeometry(shell_->rect());
    }
    if (watched == window_scroll_->viewport() && event->type() == QEvent::Resize) bound_shell();
    if (watched == overlay_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                                event->type() == QEvent::LayoutRequest)) {
        fit_to_content();
    }
    return QWidget::eventFilter(watched, event);
}

void TicketWindow::on_button_click(const records::ActionButton& button) {
    // One action at a time: a click while the messages of the first are awaited does nothing.
    if (closing_ || action_pending_) return;
    const records::RecordId id = button.id.empty() ? records::RecordId() : button.id;
    QPointer<TicketWindow> self(this);
    action_pending_ = true;
    set_busy(true);
    messages_.check_before_action(
        this, "button_click", id,
        [self, button] {
            if (!self) return;
            self->set_busy(false);
            self->action_pending_ = false;
            if (!self->closing_) self->submit(button);
        },
        [self] {
            if (!self) return;
            self->set_busy(false);
            self->action_pending_ = false;
        },
        [self] {
            if (self) self->set_busy(false);  // the dialogs, if any, wait for the user
        });
}

void TicketWindow::set_busy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

TicketWindow::~TicketWindow() {
    set_busy(false);
}

void TicketWindow::submit(const records::ActionButton& button) {
    const std::string description = get_description();
    const std::string first_name = get_first_name();
    if (description.empty()) {
        set_status(QStringLiteral("⚠  Veuillez décrire le problème."));
        return;
    }
    if (first_name.empty()) {
        set_status(QStringLiteral("⚠  Veuillez indiquer votre prénom."));
        return;
    }
    submission_->send(button, description, first_name);
}

void TicketWindow::load_ticket_start_message() {
    // The worker owns copies of what it uses; the window may be gone when the answer comes.
    gui_thread::run_then(
        "BannerFetch", this,
        [handler = messages_] {
            std::vector<records::DistributorMessage> messages =
                handler.fetch_messages("ticket_start");
            if (messages.empty()) return std::optional<records::DistributorMessage>();
            return std::optional<records::DistributorMessage>(std::move(messages.front()));
        },
        [](TicketWindow& window, const std::optional<records::DistributorMessage>& first) {
            if (first) window.show_banner(*first);
        });
}

void TicketWindow::show_banner(const records::DistributorMessage& message) {
    if (closing_) return;
    const QSize before = size();
    if (banner_) banner_->deleteLater();
    banner_ = new MessageBanner(message, message_box_);
    message_box_->layout()->addWidget(banner_);
    message_box_->show();
    if (banner_shown_) return;
    banner_shown_ = true;
    grow_for_banner(before);
}

void TicketWindow::grow_for_banner(QSize before) {
    layout()->activate();
    const QSize grown = grown_size(before, screen_size());
    center(this, grown.width(), grown.height());
    fit_to_content();
}

int TicketWindow::wanted_height() const {
    const int width = std::max(this->width(), minimumWidth());
    const int form =
        form_->hasHeightForWidth() ? form_->heightForWidth(width) : form_->sizeHint().height();
    return form + button_content_->sizeHint().height() + footer_->sizeHint().height();
}

void TicketWindow::fit_to_content() {
    if (closing_ || !layout()) return;
    layout()->activate();
    const QRect avail = available_geometry();
    const int frame = isVisible() ? frameGeometry().height() - height() : 0;
    const int usable = avail.height() - std::max(frame, TITLE_BAR_ALLOWANCE);

    // Never less than the form, one row of buttons and "Annuler", so nothing overlaps when the
    // user makes the window smaller.
    const int width = std::max(this->width(), minimumWidth());
    auto least_height_at = [&](int w) {
        const int form =
            form_->hasHeightForWidth() ? form_->heightForWidth(w) : form_->sizeHint().height();
        return form + BUTTON_AREA_MIN_HEIGHT + footer_->sizeHint().height();
    };
    // When even that does not fit, the window scrolls and its scroll bar narrows the form.
    auto least_height = [&] {
        const int least = least_height_at(width);
        if (least <= usable) return least;
        return least_height_at(width - style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    };
    // Only on a screen too small for the form and one row of buttons does the description box
    // give up some of its height, down to a few lines.
    description_->setFixedHeight(DESCRIPTION_HEIGHT);
    fit_preview(usable);
    const int shortfall = least_height() - usable;
    if (shortfall > 0)
        description_->setFixedHeight(
            std::max(DESCRIPTION_MIN_HEIGHT, DESCRIPTION_HEIGHT - shortfall));
    const int least = least_height();
    const int before = height();
    least_height_ = least;
    bound_shell();
    setMinimumHeight(std::min(std::max(MIN_SIDE, least), usable));

    // Grows for the content, within the usable height (a window found taller than that, once
    // its real frame is known, comes back inside). A larger minimum may already have made the
    // window taller; it is placed again then too.
    const int wanted =
        std::min(std::max(height(), wanted_height()), std::max(usable, minimumHeight()));
    const int frame_top = isVisible() ? y() - frameGeometry().y() : 0;
    const int highest = avail.top() + frame_top;
    const int lowest = std::max(highest, avail.bottom() + 1 - wanted - frame);
    if (wanted == before) {
        // Its height kept by the minimum, a window placed for a smaller one comes back inside.
        if (y() > lowest) move(x(), lowest);
        return;
    }
    resize(this->width(), wanted);
    // Still centred, but kept inside the screen area that windows may use.
    const int top = (screen_size().height() - wanted) / 2;
    move(x(), std::clamp(top, highest, lowest));
}

void TicketWindow::fit_preview(int usable) {
    if (!preview_ || !preview_->isVisibleTo(this)) return;
    // The action buttons come before the picture: when the full row would push some of them out
    // of sight, the row becomes one line.
    preview_->set_compact(false);
    layout()->activate();
    preview_->set_compact(wanted_height() > usable);
    layout()->activate();
}

void TicketWindow::bound_shell() {
    // Below its least height the content scrolls rather than being squeezed. While a card covers
    // the form, only the card needs room: the window scrolls over the card alone.
    const int need =
        overlay_->isVisibleTo(this) ? overlay_->minimumSizeHint().height() : least_height_;
    shell_->setMinimumHeight(need);
    shell_->setMaximumHeight(std::max(need, window_scroll_->viewport()->height()));
}

void TicketWindow::close_window() {
    if (closing_) return;
    closing_ = true;
    set_busy(false);
    submission_->stop();
    QPointer<TicketWindow> self(this);
    Q_EMIT closed();
    if (!self) return;  // a receiver already destroyed the window
    hide();
    deleteLater();
}

void TicketWindow::keyPressEvent(QKeyEvent* event) {
    // Escape cancels, as "Annuler" and the overlays' buttons do.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close_window();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TicketWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    close_window();
}

QSize TicketWindow::initial_size(QSize screen) {
    const int width = std::max(560, std::min(620, static_cast<int>(screen.width() * 0.85)));
    const int height = std::max(500, std::min(600, static_cast<int>(screen.height() * 0.82)));
    return {width, height};
}

QSize TicketWindow::grown_size(QSize current, QSize screen) {
    const int width =
        std::min(std::max(MIN_SIDE, current.width()), static_cast<int>(screen.width() * 0.9));
    const int height = std::min(std::max(MIN_SIDE, current.height() + 28),
                                static_cast<int>(screen.height() * 0.88));
    return {width, height};
}

void TicketWindow::center(QWidget* window, int width, int height) {
    if (!window) return;
    const QSize screen = screen_size();
    window->resize(width, height);
    window->move((screen.width() - width) / 2, (screen.height() - height) / 2);
}

QSize TicketWindow::screen_size() {
    {
        std::lock_guard lock(g_screen_mutex);
        if (g_screen_override) return *g_screen_override;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(1280, 720);
}

QRect TicketWindow::available_geometry() {
    {
        std::lock_guard lock(g_screen_mutex);
        if (g_screen_override) return QRect(QPoint(0, 0), *g_screen_override);
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
}

void TicketWindow::set_screen_size_for_tests(std::optional<QSize> size) {
    std::lock_guard lock(g_screen_mutex);
    g_screen_override = size;
}
