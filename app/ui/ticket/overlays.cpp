/*
 * Covers the ticket window with one card at a time: sending, sent, sent by e-mail, or no Internet.
 * A show method has new_card replace the previous card, fills the new card's vertical layout from
 * top to bottom, and calls present once the labels are in place, since that reads them back for
 * accessibility. Three single-shot timers drive the spinner, the countdown and the check mark;
 * their ticks rearm them, so stopping a timer ends its animation. The cards do not close
 * themselves: a button or the end of the countdown emits close_requested, and the receiver acts on
 * it.
 */
#include "ui/ticket/overlays.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "capture/lanczos.h"
#include "core/qt_text.h"
#include "ui/accessibility.h"
#include "ui/resources.h"
#include "ui/theme.h"
#include "ui/ticket/lottie_success_check.h"
#include "ui/widgets/pictograms.h"

namespace {

// A label of `px` pixels; with `wrap` > 0 it wraps at that width (its natural width otherwise).
QLabel* make_label(const QString& text, int px, bool bold, const char* colour, int wrap = 0) {
    QLabel* label = theme::make_label(text, px, bold, QLatin1String(colour));
    label->setAlignment(Qt::AlignCenter);
    if (wrap > 0) {
        const QFontMetrics fm(label->font());
        int natural = 0;
        // Lines are measured one by one, as the widest of them decides whether the text has to
        // wrap.
        for (const QString& line : text.split(QLatin1Char('\n')))
            natural = std::max(natural, fm.horizontalAdvance(line));
        // The width is fixed only when needed: with wrap 320, a 350 px line wraps inside 320 px,
        // while a 200 px line keeps its 200 px and does not widen the card.
        if (natural > wrap) {
            label->setWordWrap(true);
            label->setFixedWidth(wrap);
        }
    }
    return label;
}

// Adds `widget` with `above`/`below` space and `side` pixels free on each side.
void add(QVBoxLayout* layout, QWidget* widget, int above, int below, int side = 0,
         Qt::Alignment align = Qt::AlignHCenter) {
    if (above) layout->addSpacing(above);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(side, 0, side, 0);
    row->addWidget(widget, 0, align);
    // The widget has no parent until here: adding the row to a layout installed on the card makes
    // the card its parent, and so its owner.
    layout->addLayout(row);
    if (below) layout->addSpacing(below);
}

QPushButton* make_button(const QString& text, int w, int h, const char* bg, const char* hover) {
    auto* button = new QPushButton(text);
    button->setFixedSize(w, h);
    button->setFont(theme::font(12, true));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(theme::button_style(QLatin1String(bg), QLatin1String(hover),
                                              QLatin1String(theme::ON_ACCENT), 12, true, 8));
    return button;
}

// What a card says, read in order: its title names it, the whole text describes it.
void present(QFrame* card, QPushButton* focus) {
    QStringList lines;
    // Relies on the labels having been added in reading order. Labels that hold a picture have an
    // empty text and are skipped, so the title comes first even below the check mark. simplified()
    // also turns line breaks into spaces.
    for (QLabel* label : card->findChildren<QLabel*>())
        if (!label->text().isEmpty()) lines << label->text().simplified();
    if (lines.isEmpty()) return;
    card->setAccessibleName(lines.front());
    card->setAccessibleDescription(lines.join(QLatin1Char(' ')));
    accessibility::announce(card, card->accessibleDescription());
    // The sending card passes no button, so it is announced without moving the focus.
    if (!focus) return;
    // The card's button takes the focus and reads the card out with its name: Enter or Space
    // then closes the window. Shown now, not when the layout would show it: a hidden button
    // cannot take the focus.
    focus->setAccessibleDescription(card->accessibleDescription());
    focus->show();
    focus->setFocus(Qt::OtherFocusReason);
}

QLabel* image_label(const QImage& image, int w, int h) {
    auto* label = new QLabel();
    label->setFixedSize(w, h);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
    return label;
}

// A box of fixed size in one colour. For the 8 px countdown bar, a radius of 6 is cut to 8 / 2 =
// 4.
QFrame* flat_box(int w, int h, const char* colour, int radius) {
    auto* box = new QFrame();
    box->setFixedSize(w, h);
    // Style sheets draw no rounding at all when the radius exceeds half the height: clamp it.
    box->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: %2px;")
                           .arg(QLatin1String(colour))
                           .arg(std::min(radius, h / 2)));
    return box;
}

}  // namespace

TicketOverlays::TicketOverlays(QFrame* container, QWidget* window)
    : QObject(window),
      window_(window),
      container_(container),
      sending_timer_(new QTimer(this)),
      countdown_timer_(new QTimer(this)),
      check_timer_(new QTimer(this)) {
    // Single shot, so each tick decides whether there is a next one: a tick that returns without
    // calling start() ends its animation.
    for (QTimer* t : {sending_timer_, countdown_timer_, check_timer_}) t->setSingleShot(true);
    connect(sending_timer_, &QTimer::timeout, this, &TicketOverlays::sending_tick);
    connect(countdown_timer_, &QTimer::timeout, this, &TicketOverlays::countdown_tick);
    // The step is read when the timer fires, not when it is connected, so one connection serves
    // the whole animation.
    connect(check_timer_, &QTimer::timeout, this, [this] { check_step(next_check_step_); });
}

TicketOverlays::~TicketOverlays() = default;

bool TicketOverlays::sending_running() const {
    return sending_timer_->isActive();
}
bool TicketOverlays::countdown_running() const {
    return countdown_timer_->isActive();
}
bool TicketOverlays::check_running() const {
    return check_timer_->isActive();
}

void TicketOverlays::stop_sending() {
    sending_timer_->stop();
}
void TicketOverlays::stop_countdown() {
    countdown_timer_->stop();
}
void TicketOverlays::stop_check() {
    check_timer_->stop();
}

// Every running animation stops and the sending card's labels are forgotten.
void TicketOverlays::stop_animations() {
    stop_sending();
    stop_countdown();
    stop_check();
    progress_label_ = nullptr;
    spinner_label_ = nullptr;
}

// Drops the card together with the pictures kept for it, and hides the container. It emits no
// close_requested, so a receiver of that signal can call it without looping.
void TicketOverlays::hide() {
    stop_animations();
    spinner_image_ = QImage();
    check_label_ = nullptr;
    check_image_ = QImage();
    clear_container();
    if (container_) container_->hide();
}

void TicketOverlays::clear_container() {
    if (!container_) return;
    // Later, not now: the card's own OK button may be the one that asked for this.
    for (QWidget* child :
         container_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden at once because deleteLater() waits for the event loop; until then the old card
        // would still show in the grid cell that the new one takes. Only direct children are
        // listed, as deeper widgets are deleted with them.
        child->hide();
        child->deleteLater();
    }
    card_ = nullptr;
    bar_left_ = nullptr;
    bar_right_ = nullptr;
}

void TicketOverlays::show_container() {
    if (!container_) return;
    // The container is a child of that parent, so the parent's rect(), which starts at 0,0, is
    // already in the coordinates setGeometry expects. raise() then puts it above its siblings.
    if (QWidget* parent = container_->parentWidget()) container_->setGeometry(parent->rect());
    container_->show();
    container_->raise();
}

// Returns an empty card whose layout is a QVBoxLayout without margins or spacing; the show methods
// cast to that type and set their own gaps through add().
QFrame* TicketOverlays::new_card(int radius, const char* border) {
    clear_container();
    show_container();
    // Made for the first card and then reused: clear_container removes widgets, not the layout.
    if (!container_->layout()) {
        auto* grid = new QGridLayout(container_);
        grid->setContentsMargins(0, 0, 0, 0);
    }
    auto* card = new QFrame(container_);
    card->setObjectName(QStringLiteral("overlayCard"));
    card->setStyleSheet(theme::card_style(QStringLiteral("QFrame#overlayCard"), radius, border));
    theme::outline_in_high_contrast(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The card always takes the size its content asks for. A label wrapped at 320 px with 36 px
    // free on each side asks for 320 + 2 * 36 = 392 px, and the widest row sets the card's width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    static_cast<QGridLayout*>(container_->layout())->addWidget(card, 0, 0, Qt::AlignCenter);
    card->show();
    card_ = card;
    return card;
}

// --- Sending ---

void TicketOverlays::show_sending() {
    // Clears whatever was shown and stops its timers, so an earlier countdown cannot ask to close
    // the window while a request is being sent.
    hide();
    QFrame* card = new_card(16, theme::OVERLAY_SENDING_BORDER);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    add(layout,
        make_label(QStringLiteral("Envoi de votre demande"), 19, true,
                   theme::OVERLAY_SENDING_TITLE),
        26, 4, 36);
    add(layout,
        make_label(QStringLiteral("Connexion au serveur et transmission des données…"), 12, false,
                   theme::TEXT_SECONDARY, 320),
        0, 10, 36);
    spinner_image_ = pictograms::loading_spinner_frame(SPINNER_PX, 0, 0);
    spinner_label_ = image_label(spinner_image_, SPINNER_PX, SPINNER_PX);
    spinner_label_->setAccessibleName(QStringLiteral("Envoi en cours"));
    add(layout, spinner_label_, 4, 14);
    progress_label_ = make_label(QStringLiteral("Envoi en cours."), 14, true, theme::ACCENT_TEXT);
    // Reserves room for the longest text, with three dots, so that the centred label does not
    // shift as the dots change.
    progress_label_->setMinimumWidth(QFontMetrics(progress_label_->font())
                                         .horizontalAdvance(QStringLiteral("Envoi en cours...")));
    add(layout, progress_label_, 0, 6, 36);
    add(layout,
        make_label(QStringLiteral("Vous pouvez laisser cette fenêtre ouverte."), 11, false,
                   theme::HINT_TEXT),
        0, 26, 36);
    present(card, nullptr);
    start_sending_animation();
}

// Starts from zero and runs the first tick directly: it turns the spinner without waiting and arms
// the timer for the ticks after it.
void TicketOverlays::start_sending_animation() {
    stop_sending();
    ticks_ = 0;
    main_angle_ = 0;
    second_angle_ = 0;
    sending_tick();
}

void TicketOverlays::sending_tick() {
    main_angle_ = std::fmod(main_angle_ + 6.2, 360.0);
    // This angle runs backwards. fmod keeps the sign of its first argument, so 360 is added first:
    // from 0 the next value is 355.6, not -4.4.
    second_angle_ = std::fmod(second_angle_ - 4.4 + 360.0, 360.0);
    if (spinner_label_) {
        const QImage frame =
            pictograms::loading_spinner_frame(SPINNER_PX, main_angle_, second_angle_);
        // If a frame cannot be drawn, the previous picture stays instead of an empty label.
        if (!frame.isNull()) {
            spinner_image_ = frame;
            spinner_label_->setPixmap(QPixmap::fromImage(frame));
        }
    }
    ++ticks_;
    if (ticks_ % 7 == 0 && progress_label_) {
        // The text changes every seventh tick. The card opens with one dot; tick 7 gives 1 % 3 + 1
        // = 2 dots, tick 14 gives 3, and tick 21 gives 0 + 1 = 1 again.
        const int dots = (ticks_ / 7) % 3 + 1;
        progress_label_->setText(QStringLiteral("Envoi en cours") +
                                 QString(dots, QLatin1Char('.')));
    }
    sending_timer_->start(SENDING_TICK_MS);
}

// --- Success cards ---

void TicketOverlays::show_success(const Success& info) {
    // Stops the sending timer and forgets its labels before new_card discards the card they belong
    // to.
    stop_animations();
    QFrame* card = new_card(16, theme::OVERLAY_SUCCESS_BORDER);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    start_check_animation(layout, 18, 4);
    add(layout, make_label(QStringLiteral("Demande envoyée"), 18, true, theme::SUCCESS_TEXT), 6, 8,
        24);
    add(layout,
        make_label(QStringLiteral("Votre ticket %1\na été créé.").arg(to_qstring(info.button_name)),
                   13, false, theme::TEXT_MAIN, 360),
        0, 0, 24);
    add(layout,
        make_label(QStringLiteral("N° ticket créé : %1").arg(to_qstring(info.ticket_number)), 13,
                   true, theme::TEXT_STRONG),
        8, 0, 24);
    add(layout,
        make_label(QStringLiteral("L'équipe de %1 vous contactera dès que possible.")
                       .arg(to_qstring(info.organisation)),
                   12, false, theme::NEUTRAL_HOVER, 360),
        10, 6, 24);
    // A missing screenshot does not turn the card into a failure: the ticket exists, so a warning
    // line is added, with the reason in brackets when there is one.
    if (!info.screenshot_attached) {
        QString text = QStringLiteral("Capture d'écran non jointe.");
        if (!info.screenshot_error.empty())
            text += QStringLiteral(" (%1)").arg(to_qstring(info.screenshot_error));
        add(layout, make_label(text, 11, false, theme::TEXT_WARNING_DARK, 360), 0, 6, 24);
    }
    QPushButton* ok =
        make_button(QStringLiteral("OK"), 120, 36, theme::CONFIRM, theme::CONFIRM_HOVER);
    ok->setObjectName(QStringLiteral("overlayOk"));
    // The same signal as at the end of the countdown, so the receiver need not know whether the
    // user or the timer asked.
    connect(ok, &QPushButton::clicked, this, &TicketOverlays::close_requested);
    add(layout, ok, 4, 10);
    add_countdown_bar(layout, 12);
    // Comes last: only labels already in the card are read out, and the button must belong to the
    // card before it is shown and focused.
    present(card, ok);
}

void TicketOverlays::show_degraded_success(const std::string& button_name) {
    stop_animations();
    QFrame* card = new_card(16, theme::OVERLAY_SUCCESS_BORDER);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    start_check_animation(layout, 18, 4);
    add(layout,
        make_label(QStringLiteral("Demande envoyée par e-mail"), 18, true, theme::SUCCESS_TEXT), 6,
        8, 32);
    add(layout,
        make_label(QStringLiteral("Le serveur de tickets était indisponible.\nVotre demande a été "
                                  "transmise par e-mail (mode dégradé)."),
                   13, false, theme::TEXT_BODY, 380),
        0, 0, 24);
    // Without a name the whole line is left out, so the card does not end on an empty label.
    if (!button_name.empty())
        add(layout,
            make_label(QStringLiteral("Type de demande : %1").arg(to_qstring(button_name)), 12,
                       false, theme::TEXT_SECONDARY),
            10, 0, 24);
    QPushButton* ok =
        make_button(QStringLiteral("OK"), 120, 36, theme::CONFIRM, theme::CONFIRM_HOVER);
    ok->setObjectName(QStringLiteral("overlayOk"));
    connect(ok, &QPushButton::clicked, this, &TicketOverlays::close_requested);
    add(layout, ok, 18, 18);
    add_countdown_bar(layout, 16);
    present(card, ok);
}

// The bar is two halves that shrink towards the outer ends of the track, so the gap opens in the
// middle. Adding it also starts the countdown.
void TicketOverlays::add_countdown_bar(QVBoxLayout* layout, int below) {
    QFrame* track = flat_box(BAR_WIDTH, 8, theme::SEPARATOR, 6);
    track->setObjectName(QStringLiteral("countdownTrack"));
    bar_left_ = flat_box(BAR_WIDTH / 2, 8, theme::SUCCESS, 6);
    bar_right_ = flat_box(BAR_WIDTH / 2, 8, theme::SUCCESS, 6);
    if (theme::system_colours()) {
        // Without style sheets: the track outlined, the bar in the system's highlight.
        theme::outline_in_high_contrast(track);
        track->setLineWidth(1);
        for (QWidget* half : {bar_left_.data(), bar_right_.data()}) {
            half->setBackgroundRole(QPalette::Highlight);
            half->setAutoFillBackground(true);
        }
    }
    for (QWidget* half : {bar_left_.data(), bar_right_.data()}) {
        // The halves are placed by hand inside the track, not by a layout. Reparenting hides a
        // widget, and set_bar below makes them visible again.
        half->setParent(track);
        // flat_box fixed their size; without lifting that limit, setGeometry could not make them
        // narrower.
        half->setMinimumSize(0, 0);
        half->setMaximumSize(BAR_WIDTH, 8);
    }
    set_bar(BAR_WIDTH / 2);
    add(layout, track, 0, below, 24);
    remaining_ms_ = COUNTDOWN_MS;
    countdown_timer_->start(COUNTDOWN_TICK_MS);
}

void TicketOverlays::set_bar(int half) {
    // The halves are cleared with their card, so a late call has nothing to draw on.
    if (!bar_left_ || !bar_right_) return;
    bar_left_->setGeometry(0, 0, half, 8);
    // Anchored on the right: as half shrinks, the left edge moves right while the right edge stays
    // at BAR_WIDTH.
    bar_right_->setGeometry(BAR_WIDTH - half, 0, half, 8);
    bar_left_->setVisible(half > 0);
    bar_right_->setVisible(half > 0);
}

// Counts ticks rather than reading a clock, so late timer events lengthen the countdown a little.
// With half the time left the share is 0.5, and each half of the bar is drawn at half its starting
// width, cut to whole pixels.
void TicketOverlays::countdown_tick() {
    remaining_ms_ -= COUNTDOWN_TICK_MS;
    // The last tick can take the remaining time below zero when COUNTDOWN_MS is not a multiple of
    // the tick; the share then stays at 0.
    const double share = std::max(0.0, static_cast<double>(remaining_ms_) / COUNTDOWN_MS);
    set_bar(static_cast<int>((BAR_WIDTH / 2) * share));
    if (remaining_ms_ <= 0) {
        stop_countdown();
        // The timer is stopped before the signal and no member is used after it, so the receiver
        // is free to hide the overlay from its slot.
        Q_EMIT close_requested();
        return;
    }
    countdown_timer_->start(COUNTDOWN_TICK_MS);
}

// Puts an empty label of the final size in the layout, so the card keeps its shape whether or not
// frames can be drawn, then shows the first frame at once.
void TicketOverlays::start_check_animation(QVBoxLayout* layout, int above, int below) {
    check_image_ = QImage();
    check_label_ = image_label(QImage(), CHECK_PX, CHECK_PX);
    check_label_->setAccessibleName(QStringLiteral("Demande envoyée : coche verte"));
    add(layout, check_label_, above, below);
    check_step(0);
}

// Turns a frame rate into a delay: 30 fps gives 33 ms and 60 fps gives 17 ms, while 100 fps would
// give 10 ms and is held at 16. A rate that is missing, infinite, NaN, zero or negative falls back
// to 33 ms.
int TicketOverlays::check_interval_ms(std::optional<double> fps) {
    if (!fps || !std::isfinite(*fps) || *fps <= 0) return 33;
    return std::max(16L, std::lrint(std::nearbyint(1000.0 / *fps)));
}

void TicketOverlays::check_step(int n) {
    if (!check_label_) {
        stop_check();
        return;
    }
    const std::vector<QImage>* frames = get_success_check_frames(CHECK_PX);
    // Without frames the label stays empty and only this animation ends; the countdown has its own
    // timer and goes on.
    if (!frames || frames->empty()) {
        stop_check();
        return;
    }
    const int interval = check_interval_ms(success_check_fps());
    // One step past the end, so the index below stays in range: with 3 frames, steps 0 to 2 draw
    // them in turn, and step 3 sets the last frame again and stops.
    const bool last = n >= static_cast<int>(frames->size());
    check_image_ = last ? frames->back() : (*frames)[n];
    check_label_->setPixmap(QPixmap::fromImage(check_image_));
    if (last) {
        stop_check();
        return;
    }
    next_check_step_ = n + 1;
    check_timer_->start(interval);
}

// --- No Internet ---

void TicketOverlays::show_no_internet(const std::string& phone, const std::string& note,
                                      bool warning) {
    stop_sending();
    progress_label_ = nullptr;
    spinner_label_ = nullptr;
    QFrame* card = new_card(12, theme::CARD_BORDER);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    const QImage picture(resource_path(QStringLiteral("noconnection.png")));
    // Space above the title when there is no picture. With one, the picture's row already brings
    // 18 px above and 10 px below, so this drops to 0.
    int title_above = 18;
    if (!picture.isNull()) {
        // Scaled down to fit, never up: a small picture keeps its size.
        QSize fit = picture.size();
        // A 300 x 200 picture becomes 150 x 100, while one of 120 x 90 is used as it is and not
        // resampled.
        if (fit.width() > 150 || fit.height() > 150) fit.scale(150, 150, Qt::KeepAspectRatio);
        no_internet_picture_ =
            fit == picture.size() ? picture : lanczos_resize(picture, fit.width(), fit.height());
        QLabel* shown = image_label(no_internet_picture_, fit.width(), fit.height());
        shown->setAccessibleName(QStringLiteral("Aucune connexion"));
        add(layout, shown, 18, 10);
        title_above = 0;
    }
    add(layout,
        make_label(QStringLiteral("Aucune connexion Internet"), 18, true, theme::ACCENT_TEXT),
        title_above, 6, 28);
    auto* rule = new QFrame();
    rule->setFixedHeight(1);
    rule->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(QLatin1String(theme::OVERLAY_RULE)));
    layout->addSpacing(4);
    auto* rule_row = new QHBoxLayout();
    rule_row->setContentsMargins(28, 0, 28, 0);
    // Added without an alignment so that it stretches across the row; add() would centre it at its
    // own small width.
    rule_row->addWidget(rule);
    layout->addLayout(rule_row);
    layout->addSpacing(10);
    add(layout,
        make_label(QStringLiteral("Pas d'accès à Internet disponible\nVérifiez votre connexion et "
                                  "appelez la hotline."),
                   13, false, theme::TEXT_MAIN),
        0, 12, 28);

    auto* block = new QFrame();
    block->setObjectName(QStringLiteral("phoneBlock"));
    // The selector names this one frame. QLabel derives from QFrame, so a plain rule would also
    // draw the border and background on the icon and the number inside.
    block->setStyleSheet(
        QStringLiteral("QFrame#phoneBlock { background: %1; border: 1px solid %2;"
                       " border-radius: 10px; }")
            .arg(QLatin1String(theme::BACKGROUND), QLatin1String(theme::SEPARATOR)));
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(0);
    row->addStretch(1);
    phone_icon_ = pictograms::phone_combined_icon(36);
    // Without an icon the number stands alone, and the stretches on both sides still centre it.
    if (!phone_icon_.isNull()) {
        QLabel* icon = image_label(phone_icon_, 36, 36);
        icon->setAccessibleName(QStringLiteral("Téléphone"));
        row->addWidget(icon);
        row->addSpacing(12);
    }
    QLabel* number = make_label(to_qstring(phone), 20, true, theme::HOTLINE_ORANGE);
    number->setObjectName(QStringLiteral("hotlineNumber"));
    number->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(number);
    row->addStretch(1);
    auto* block_row = new QHBoxLayout();
    block_row->setContentsMargins(28, 0, 28, 0);
    block_row->addWidget(block);
    layout->addLayout(block_row);
    layout->addSpacing(16);
    if (!note.empty()) {
        // The flag changes only the colour of the note; long notes wrap at 300 px.
        QLabel* line = make_label(to_qstring(note), 12, false,
                                  warning ? theme::TEXT_WARNING_DARK : theme::TEXT_BODY, 300);
        line->setObjectName(QStringLiteral("keptNote"));
        add(layout, line, 0, 14, 28);
    }

    QPushButton* close =
        make_button(QStringLiteral("Fermer"), 140, 36, theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER);
    close->setObjectName(QStringLiteral("overlayClose"));
    connect(close, &QPushButton::clicked, this, &TicketOverlays::close_requested);
    add(layout, close, 0, 20);
    present(card, close);
}
