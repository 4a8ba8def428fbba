/*
 * A modal dialog where the user draws marks on the grab and chooses which screens are sent. It
 * works on its own edit, shared with the canvas: the canvas adds marks, the undo and clear buttons
 * remove them, and the check boxes set left_out. These changes all end in refresh, which brings
 * buttons, boxes and canvas back in line with the edit. The grab itself is not painted on; the
 * caller takes the edit once the dialog is accepted.
 */
#include "ui/ticket/screenshot_review.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/theme.h"
#include "ui/ticket/review_canvas.h"

namespace {

using Mark = ScreenshotEdit::Mark;

QPushButton* make_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(theme::font(12));
    button->setMinimumHeight(30);
    // Enter belongs to "Valider" wherever the focus is.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

ScreenshotReview::ScreenshotReview(const QImage& grab, std::vector<QRect> screens,
                                   ScreenshotEdit edit, QWidget* parent, bool screens_choice)
    : QDialog(parent), grab_(grab), screens_(std::move(screens)), edit_(std::move(edit)) {
    setObjectName(QStringLiteral("screenshotReview"));
    setWindowTitle(QStringLiteral("Vérifier la capture"));
    setModal(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(QLatin1String(theme::BACKGROUND)));
    setPalette(look);
    setAutoFillBackground(true);
    // Keeps the choices of an earlier review and counts a screen without an entry as sent. From
    // here on there is one entry for each screen, which screen_toggled needs as it indexes without
    // a check.
    edit_.left_out.resize(screens_.size(), false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(10);
    auto* hint = theme::make_label(
        QStringLiteral("Voici ce qui part avec votre demande. Tracez un cadre noir sur ce qui ne "
                       "doit pas partir (mot de passe, dossier client) : la zone est effacée de "
                       "l’image envoyée. Au clavier : les flèches placent le cadre, Maj et les "
                       "flèches règlent sa taille, Espace l’ajoute."),
        12, false, theme::TEXT_BODY, this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    // With a single screen there is nothing to choose, since one must be sent. Without the boxes,
    // screen_boxes_ stays empty and the loop in refresh does nothing.
    if (screens_.size() > 1 && screens_choice) layout->addWidget(build_screens());
    layout->addWidget(build_tools());
    // The canvas holds references to these members, so marks drawn there land directly in this
    // dialog's edit.
    canvas_ = new ReviewCanvas(grab_, screens_, edit_, this);
    connect(canvas_, &ReviewCanvas::edited, this, &ScreenshotReview::refresh);
    layout->addWidget(canvas_, 1);
    layout->addWidget(build_footer());

    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    resize(size_for(screen ? screen->availableGeometry().size() : QSize(1280, 720)));
    // Must follow build_tools and the canvas, because it uses undo_, clear_ and canvas_. It sets
    // the first state of the buttons, as a reopened edit may already hold marks.
    refresh();
    canvas_->setFocus(Qt::OtherFocusReason);
}

// Nine tenths of the free area, up to 1200 × 820: an area of 1366 × 768 gives 1200 × 691.
QSize ScreenshotReview::size_for(QSize available) {
    return {std::min(1200, available.width() * 9 / 10), std::min(820, available.height() * 9 / 10)};
}

QWidget* ScreenshotReview::build_screens() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        theme::make_label(QStringLiteral("Écrans envoyés :"), 12, true, theme::TEXT_MAIN, row));
    for (std::size_t i = 0; i < screens_.size(); ++i) {
        const QRect& s = screens_[i];
        auto* box = new QCheckBox(QStringLiteral("Écran %1 (%2 × %3)")
                                      .arg(static_cast<int>(i) + 1)
                                      .arg(s.width())
                                      .arg(s.height()),
                                  row);
        box->setObjectName(QStringLiteral("screen%1").arg(static_cast<int>(i) + 1));
        box->setFont(theme::font(12));
        // Set before the signal is connected: a restored choice would otherwise call
        // screen_toggled, and so refresh, while the undo button and the canvas are not built yet.
        box->setChecked(!edit_.is_left_out(i));
        // The index is captured by value, as the loop variable is gone when the box is clicked.
        connect(box, &QCheckBox::toggled, this, [this, i](bool sent) { screen_toggled(i, sent); });
        screen_boxes_.push_back(box);
        layout->addWidget(box);
    }
    layout->addStretch(1);
    return row;
}

QWidget* ScreenshotReview::build_tools() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    marks_ = new QButtonGroup(this);
    marks_->setExclusive(true);
    const struct {
        const char* text;
        const char* name;
        Mark mark;
    } tools[] = {{"Masquer en noir", "markBlackOut", Mark::BlackOut},
                 {"Encadrer", "markHighlight", Mark::Highlight},
                 {"Flèche", "markArrow", Mark::Arrow}};
    for (const auto& tool : tools) {
        QPushButton* button = make_button(QString::fromUtf8(tool.text), tool.name, row);
        button->setCheckable(true);
        // Matches the mark a new canvas starts with. Checking a button in code does not emit
        // idClicked, so the canvas would not hear of another choice made here.
        button->setChecked(tool.mark == Mark::BlackOut);
        // The button's id is the mark's own number, which the idClicked slot casts back to a Mark.
        marks_->addButton(button, static_cast<int>(tool.mark));
        layout->addWidget(button);
    }
    connect(marks_, &QButtonGroup::idClicked, this,
            [this](int id) { canvas_->set_mark(static_cast<Mark>(id)); });
    layout->addSpacing(16);
    undo_ = make_button(QStringLiteral("Annuler le dernier tracé"), "undoMark", row);
    // The usual undo keys work wherever the focus is in the dialog.
    undo_->setShortcut(QKeySequence::Undo);
    connect(undo_, &QPushButton::clicked, this, [this] {
        // pop_back on an empty vector is undefined, so the test stays even though refresh disables
        // the button when there are no marks.
        if (!edit_.shapes.empty()) edit_.shapes.pop_back();
        refresh();
    });
    layout->addWidget(undo_);
    clear_ = make_button(QStringLiteral("Tout effacer"), "clearMarks", row);
    connect(clear_, &QPushButton::clicked, this, [this] {
        // Removes the marks only; the choice of screens stays.
        edit_.shapes.clear();
        refresh();
    });
    layout->addWidget(clear_);
    layout->addStretch(1);
    return row;
}

QWidget* ScreenshotReview::build_footer() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    QPushButton* cancel = make_button(QStringLiteral("Annuler"), "cancelReview", row);
    cancel->setAccessibleName(QStringLiteral("Annuler : garder la capture d’avant"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel);
    QPushButton* accept = make_button(QStringLiteral("Valider"), "acceptReview", row);
    accept->setAccessibleName(QStringLiteral("Valider : envoyer cette capture"));
    // make_button turned autoDefault off for this button too, so it is this call that gives it
    // Enter.
    accept->setDefault(true);
    accept->setStyleSheet(theme::button_style(QLatin1String(theme::ACCENT_FILL),
                                              QLatin1String(theme::ACCENT_FILL_HOVER),
                                              QLatin1String(theme::ON_ACCENT), 12, true, 6));
    accept->setMinimumWidth(120);
    connect(accept, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(accept);
    return row;
}

void ScreenshotReview::screen_toggled(std::size_t index, bool sent) {
    // The box says "sent" while the edit stores "left out", hence the negation.
    edit_.left_out[index] = !sent;
    refresh();
}

void ScreenshotReview::refresh() {
    undo_->setEnabled(!edit_.shapes.empty());
    clear_->setEnabled(!edit_.shapes.empty());
    // At least one screen leaves: the last one ticked cannot be unticked.
    const auto sent = std::count(edit_.left_out.begin(), edit_.left_out.end(), false);
    // With three screens and two left out, sent is 1: the box still ticked is disabled, and the
    // other two stay enabled so they can be ticked again. Once two are sent, all three can be
    // changed.
    for (std::size_t i = 0; i < screen_boxes_.size(); ++i)
        screen_boxes_[i]->setEnabled(sent > 1 || edit_.is_left_out(i));
    // The canvas reads the marks and the left-out screens as it paints, so a repaint is enough to
    // show the change.
    canvas_->update();
}
