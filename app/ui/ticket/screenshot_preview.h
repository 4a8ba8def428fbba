#pragma once
// The picture that goes with the request, small, under the form of the ticket window, with a
// link that opens the review, and a notice when a screen of the grab came out black or of one
// flat colour. The row takes its place as the window opens; the small picture fills it once the
// encoding worker has made it (the window never waits for it, nor moves when it comes). An
// accepted review replaces the picture to send with the edited one, encoded afresh. On a screen
// too short for the form and every action button, the row becomes one line.
#include <QFrame>
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

#include "capture/grab_summary.h"
#include "capture/pending_screenshot.h"
#include "capture/screenshot_edit.h"

class QBoxLayout;
class QLabel;
class QPushButton;

class ScreenshotPreview : public QFrame {
    Q_OBJECT

  public:
    // Largest size of the small picture on screen.
    static constexpr QSize THUMBNAIL{168, 96};
    // The same on one line.
    static constexpr QSize THUMBNAIL_COMPACT{48, 24};

    // `grab` is the full-resolution picture the window holds; `pending` its encoding.
    ScreenshotPreview(QImage grab, const std::shared_ptr<PendingScreenshot>& pending,
                      QWidget* parent = nullptr);

    // The notice for the screens (indices) that came out flat, out of `screens` screens; "" when
    // none did.
    static QString flat_notice(const std::vector<int>& flat, std::size_t screens);

    const ScreenshotEdit& edit() const { return edit_; }
    const std::vector<QRect>& screens() const { return summary_.screens; }
    QPushButton* review_link() const { return review_link_; }
    // Opens the review, modal to the ticket window; on acceptance the picture is replaced. Asked
    // before the worker has looked at the grab, it opens as soon as it has.
    void open_review();
    // Whether the review offers to leave screens out (an administrator may forbid it).
    void set_screens_choice(bool offered) { screens_choice_ = offered; }
    // One line (small picture, "Capture jointe" and the link) instead of the full row.
    void set_compact(bool compact);
    bool compact() const { return compact_; }

  Q_SIGNALS:
    // The preview has just appeared (the window may need more height).
    void shown();
    // The picture to send from now on, being encoded.
    void screenshot_replaced(std::shared_ptr<PendingScreenshot> pending);

  private:
    void on_summary(const GrabSummary& summary);
    void set_thumbnail(const QImage& preview);
    // The small picture's slot, at the size the picture will take.
    void show_thumbnail();
    void apply_edit(const ScreenshotEdit& edit);
    void listen_for_thumbnail(const std::shared_ptr<PendingScreenshot>& pending);

    QImage grab_;
    QSize picture_size_;  // of the picture to send: the slot has its shape from the start
    QImage small_;        // the worker's reduced picture, drawn at the slot's size
    GrabSummary summary_;
    bool summarized_ = false;
    bool review_wanted_ = false;
    bool compact_ = false;
    ScreenshotEdit edit_;
    QLabel* thumbnail_ = nullptr;
    QLabel* caption_ = nullptr;
    QBoxLayout* heading_ = nullptr;  // caption and link: stacked, or side by side on one line
    QPushButton* review_link_ = nullptr;
    QLabel* notice_ = nullptr;
    bool screens_choice_ = true;
};
