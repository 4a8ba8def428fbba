/*
 * Shows the small picture of the grab under the ticket form, opens its review and has an accepted
 * edit encoded in the background. The first GrabSummary brings the thumbnail, the screen
 * rectangles and the flat screens; a review asked for earlier waits in review_wanted_ until
 * on_summary has stored it. An accepted edit is painted on a copy and handed out as a new
 * PendingScreenshot through screenshot_replaced. The held grab stays as it was, so the next review
 * starts from the full picture and the last edit.
 */
#include "ui/ticket/screenshot_preview.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "capture/screenshot_encoder.h"
#include "capture/screenshot_manager.h"
#include "core/log.h"
#include "ui/accessibility.h"
#include "ui/run_then.h"
#include "ui/theme.h"
#include "ui/ticket/screenshot_review.h"

namespace {

// Turns indices from zero into the numbers the user sees: {0} gives "1" and {0, 2, 3} gives "1, 3
// et 4". The list must not be empty, as takeLast needs an element; flat_notice returns before that
// case.
QString screen_list(const std::vector<int>& flat) {
    QStringList numbers;
    for (int index : flat) numbers << QString::number(index + 1);
    if (numbers.size() == 1) return numbers.front();
    const QString last = numbers.takeLast();
    return numbers.join(QStringLiteral(", ")) + QStringLiteral(" et ") + last;
}

// The edited picture, encoded under the same size rule on a worker of its own; its summary
// gives the new small picture.
std::shared_ptr<PendingScreenshot> encode_edited(QObject* context, QImage picture,
                                                 std::vector<QRect> screens) {
    // Shared by the worker, which fills it, and the caller, which gets it back at once and can
    // attach listeners before the encoding is done.
    auto pending = std::make_shared<PendingScreenshot>();
    const bool started = gui_thread::run_then(
        "ScreenshotEdit", context,
        [pending, picture = std::move(picture), screens = std::move(screens)]() mutable {
            // The summary is published before the encoding, so the new thumbnail need not wait for
            // the PNG. The screens must already be in this picture's own coordinates.
            pending->publish_summary(
                summarize_grab(picture, std::move(screens), ScreenshotEncoder::PREVIEW_BOX));
            ScreenshotManager manager;
            QByteArray png = manager.encode(picture, [pending] { return pending->abandoned(); });
            picture = QImage();  // the worker gives the edited picture back at once
            // Tested before the empty result, so an edit that was replaced is reported as such
            // whatever encode returned.
            if (pending->abandoned())
                pending->fail("replaced by a newer edit");
            else if (png.isEmpty())
                pending->fail(manager.last_error());
            else
                pending->finish(std::move(png));
        },
        [](QObject&) {});
    // No worker will ever settle this one, so it fails here and whoever waits for it gets an
    // outcome.
    if (!started) pending->fail("no worker for the edited picture");
    return pending;
}

}  // namespace

// The size is read from grab_, since the parameter has been moved from by then. This relies on
// grab_ being declared before picture_size_ in the class, because members are initialised in that
// order.
ScreenshotPreview::ScreenshotPreview(QImage grab, const std::shared_ptr<PendingScreenshot>& pending,
                                     QWidget* parent)
    : QFrame(parent), grab_(std::move(grab)), picture_size_(grab_.size()) {
    setObjectName(QStringLiteral("screenshotPreview"));
    setStyleSheet(QStringLiteral("QFrame#screenshotPreview { background: transparent; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 0);
    row->setSpacing(12);

    thumbnail_ = new QLabel(this);
    thumbnail_->setObjectName(QStringLiteral("screenshotThumbnail"));
    thumbnail_->setAccessibleName(QStringLiteral("Aperçu de la capture jointe"));
    // Until the worker's picture comes, a light slot of the picture's size holds its place.
    thumbnail_->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid %1; background: %2; }")
            .arg(QLatin1String(theme::HINT), QLatin1String(theme::SEPARATOR)));
    thumbnail_->setAlignment(Qt::AlignCenter);
    row->addWidget(thumbnail_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    heading_ = new QBoxLayout(QBoxLayout::TopToBottom);
    heading_->setSpacing(4);
    caption_ = theme::make_label(QStringLiteral("Capture jointe à la demande"), 12, true,
                                 theme::TEXT_MAIN, this);
    caption_->setObjectName(QStringLiteral("screenshotCaption"));
    heading_->addWidget(caption_);
    review_link_ = new QPushButton(QStringLiteral("Vérifier ou masquer avant l’envoi…"), this);
    review_link_->setObjectName(QStringLiteral("reviewLink"));
    review_link_->setAccessibleName(QStringLiteral("Vérifier la capture, masquer une zone"));
    review_link_->setCursor(Qt::PointingHandCursor);
    review_link_->setFont(theme::font(12));
    review_link_->setStyleSheet(
        QStringLiteral("QPushButton#reviewLink { color: %1; background: transparent; border: none;"
                       " text-decoration: underline; text-align: left; padding: 0px; }"
                       "QPushButton#reviewLink:focus { outline: 1px solid %1; }")
            .arg(QLatin1String(theme::LINK_TEXT)));
    // The style's own measure leaves the last letters out: the whole text, with room to spare.
    review_link_->setMinimumWidth(
        QFontMetrics(review_link_->font()).horizontalAdvance(review_link_->text()) + 8);
    connect(review_link_, &QPushButton::clicked, this, &ScreenshotPreview::open_review);
    heading_->addWidget(review_link_, 0, Qt::AlignLeft);
    heading_->addStretch(1);
    column->addLayout(heading_);
    notice_ = theme::make_label(QString(), 12, false, theme::WARNING_TEXT, this);
    notice_->setObjectName(QStringLiteral("screenshotNotice"));
    notice_->setWordWrap(true);
    notice_->hide();
    column->addWidget(notice_);
    column->addStretch(1);
    row->addLayout(column, 1);
    show_thumbnail();
    // No picture, nothing to show: the row keeps no place.
    if (grab_.isNull()) hide();

    // Widgets may be touched only on the GUI thread, so the callback does no more than post a copy
    // of the summary there. The QPointer becomes null if this row is destroyed first, where a
    // plain pointer would dangle.
    QPointer<ScreenshotPreview> self(this);
    if (pending)
        pending->when_summarized([self](const GrabSummary& summary) {
            gui_thread::post(self, [summary](ScreenshotPreview& p) { p.on_summary(summary); });
        });
}

QString ScreenshotPreview::flat_notice(const std::vector<int>& flat, std::size_t screens) {
    if (flat.empty()) return {};
    // The %1 stays open here and each branch fills it with its own wording, singular or plural.
    const QString advice =
        QStringLiteral(" : appuyez de nouveau sur la touche de capture, ou décrivez %1.");
    // With a single screen no number is named. Otherwise {1} names "L’écran 2" and {0, 2} names
    // "Les écrans 1 et 3". The numbers are filled in before the advice is joined on, so its own %1
    // is not taken by mistake.
    if (screens <= 1)
        return QStringLiteral("La capture est noire ou d’une seule couleur") +
               advice.arg(QStringLiteral("ce que l’écran affichait"));
    if (flat.size() == 1)
        return QStringLiteral("L’écran %1 est noir ou d’une seule couleur sur la capture")
                   .arg(screen_list(flat)) +
               advice.arg(QStringLiteral("ce qu’il affichait"));
    return QStringLiteral("Les écrans %1 sont noirs ou d’une seule couleur sur la capture")
               .arg(screen_list(flat)) +
           advice.arg(QStringLiteral("ce qu’ils affichaient"));
}

// Meant for the summary of the original grab only. Summaries of edited pictures go to
// set_thumbnail instead, which keeps summary_.screens in the coordinates of grab_, where the
// review and apply need them, and keeps the user's edit from being reset.
void ScreenshotPreview::on_summary(const GrabSummary& summary) {
    summary_ = summary;
    summarized_ = true;
    // One entry for each screen, all sent at first.
    edit_.left_out.assign(summary_.screens.size(), false);
    set_thumbnail(summary.preview);
    const QString notice = flat_notice(summary.flat_screens, summary.screens.size());
    notice_->setText(notice);
    notice_->setVisible(!notice.isEmpty());
    if (!notice.isEmpty()) accessibility::announce(notice_, notice);
    Q_EMIT shown();
    // Last, because the review runs its own event loop until it is closed: the thumbnail and the
    // notice are in place by then.
    if (review_wanted_) open_review();
}

void ScreenshotPreview::set_thumbnail(const QImage& preview) {
    // A summary without a picture leaves the earlier thumbnail in place.
    if (preview.isNull()) return;
    small_ = preview;
    show_thumbnail();
}

void ScreenshotPreview::show_thumbnail() {
    const QSize box = compact_ ? THUMBNAIL_COMPACT : THUMBNAIL;
    if (picture_size_.isEmpty()) return;
    // A 1920 × 1080 picture takes 168 × 94 in the full row and 42 × 24 on one line. A strip of
    // 10000 × 20 would round to a height of 0, hence the minimum of one pixel.
    const QSize shown = picture_size_.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Two more pixels each way for the one-pixel border of the style sheet.
    thumbnail_->setFixedSize(shown + QSize(2, 2));
    if (small_.isNull()) return;
    // The worker's picture is a few hundred pixels wide: scaling it here costs nothing.
    const qreal ratio = devicePixelRatioF();
    // Scaled to device pixels and then marked with the ratio, so it stays sharp on a scaled
    // display at the same size on screen.
    QPixmap pixmap = QPixmap::fromImage(
        small_.scaled(shown * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    thumbnail_->setPixmap(pixmap);
}

void ScreenshotPreview::set_compact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    caption_->setText(compact ? QStringLiteral("Capture jointe")
                              : QStringLiteral("Capture jointe à la demande"));
    heading_->setDirection(compact ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    heading_->setSpacing(compact ? 10 : 4);
    // The link sits at the left when stacked under the caption, and is centred on the caption's
    // height when beside it.
    heading_->setAlignment(review_link_, compact ? Qt::AlignVCenter : Qt::AlignLeft);
    layout()->setContentsMargins(0, compact ? 6 : 10, 0, 0);
    // The slot has to be fitted again, as the box it fits in has changed.
    show_thumbnail();
}

void ScreenshotPreview::open_review() {
    if (grab_.isNull()) return;
    if (!summarized_) {
        review_wanted_ = true;  // the worker has not looked at the grab yet
        return;
    }
    review_wanted_ = false;
    // Without screen rectangles there is nothing to base an edit on.
    if (summary_.screens.empty()) return;
    // The dialog takes the edit by value, so cancelling leaves edit_ as it was.
    ScreenshotReview review(grab_, summary_.screens, edit_, window(), screens_choice_);
    if (review.exec() != QDialog::Accepted) return;
    apply_edit(review.edit());
}

void ScreenshotPreview::apply_edit(const ScreenshotEdit& edit) {
    // Nothing to do when there was no edit and there still is none. Going back from an edit to
    // none does encode again, because the picture to send is then the edited one.
    const bool was_unchanged = edit_.unchanged();
    edit_ = edit;
    if (was_unchanged && edit_.unchanged()) return;
    // Painted once, here, onto a copy of the held grab; the copy goes to the worker.
    QImage picture = edit_.apply(grab_, summary_.screens, QColor(QLatin1String(theme::ACCENT)));
    if (picture.isNull()) {
        logging::warning(logging::Area::Capture,
                         "Capture modifiée impossible : mémoire insuffisante.");
        return;
    }
    // Leaving screens out can change the picture's size, and the slot takes its shape from this.
    // Read here because the picture is moved to the worker below.
    picture_size_ = picture.size();
    // The kept screens are shifted to the edited picture's own origin: if the kept area starts at
    // (1920, 0), a screen at x 1920 moves to x 0.
    const QPoint origin = edit_.kept_area(summary_.screens, grab_.size()).topLeft();
    std::vector<QRect> kept;
    for (std::size_t i = 0; i < summary_.screens.size(); ++i)
        if (!edit_.is_left_out(i)) kept.push_back(summary_.screens[i].translated(-origin));
    std::shared_ptr<PendingScreenshot> pending = encode_edited(this, std::move(picture), kept);
    listen_for_thumbnail(pending);
    Q_EMIT screenshot_replaced(pending);
}

void ScreenshotPreview::listen_for_thumbnail(const std::shared_ptr<PendingScreenshot>& pending) {
    QPointer<ScreenshotPreview> self(this);
    pending->when_summarized([self](const GrabSummary& summary) {
        gui_thread::post(
            self, [preview = summary.preview](ScreenshotPreview& p) { p.set_thumbnail(preview); });
    });
}
