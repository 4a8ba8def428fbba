#pragma once
// The review of the picture before it leaves, modal to the ticket window: screens to leave out,
// black boxes over what must not leave (solid, painted into the pixels that are sent), boxes and
// arrows in the accent colour that point at the problem; undo, clear, accept (Enter) and cancel
// (Escape). It changes a copy of the edit; the caller applies the result.
#include <QDialog>
#include <QImage>
#include <vector>

#include "capture/screenshot_edit.h"

class QButtonGroup;
class QCheckBox;
class QPushButton;
class ReviewCanvas;

class ScreenshotReview : public QDialog {
    Q_OBJECT

  public:
    // `grab` must outlive the dialog; `screens` are its monitors in its pixels.
    // Without `screens_choice` (the administrator's choice) no screen can be left out; the
    // black boxes stay.
    ScreenshotReview(const QImage& grab, std::vector<QRect> screens, ScreenshotEdit edit,
                     QWidget* parent = nullptr, bool screens_choice = true);

    const ScreenshotEdit& edit() const { return edit_; }
    ReviewCanvas* canvas() const { return canvas_; }

    // Dialog size for a screen of that available size.
    static QSize size_for(QSize available);

  private:
    QWidget* build_screens();
    QWidget* build_tools();
    QWidget* build_footer();
    void screen_toggled(std::size_t index, bool sent);
    void refresh();

    const QImage& grab_;
    std::vector<QRect> screens_;
    ScreenshotEdit edit_;
    ReviewCanvas* canvas_ = nullptr;
    std::vector<QCheckBox*> screen_boxes_;
    QButtonGroup* marks_ = nullptr;
    QPushButton* undo_ = nullptr;
    QPushButton* clear_ = nullptr;
};
