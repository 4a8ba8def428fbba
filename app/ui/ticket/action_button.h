#pragma once
// One action button of the ticket window. A caption too long for its column is cut with "…" and
// shown whole as a tooltip. The pictogram goes before it, two spaces apart, as a white glyph of
// the symbol font: the caption's own colour, so it reads on the button as well as the caption.
#include <QImage>
#include <QPushButton>
#include <QString>

class ActionButton : public QPushButton {
    Q_OBJECT

  public:
    static constexpr int HEIGHT = 52;
    static constexpr int IMAGE_SIZE = 18;  // a downloaded image, shown as it is
    static constexpr int CAPTION_PX = 14;  // caption and pictogram, bold
    static constexpr int MIN_WIDTH = 96;

    // `pictogram` may be empty; `image` may be null. Both empty: the label alone.
    ActionButton(const QString& label, const QString& pictogram, const QImage& image,
                 QWidget* parent = nullptr);

    // Shows a downloaded image before the label (it replaces the pictogram), fitting the label
    // again to the room left.
    void set_image(const QImage& image);

    // The label before any cut.
    const QString& full_label() const { return label_; }
    const QString& pictogram() const { return pictogram_; }
    // True when the shown text is the label cut with "…".
    bool elided() const { return text() != label_; }
    // Width the label may take inside the button at its current size.
    int label_room() const;

    // Every button asks for the same size, so that columns of equal weight stay equal whatever
    // the captions; the layout gives the real width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The pictogram in white, in the symbol font at the caption's size, followed by the room of
    // two spaces of the caption. A glyph that only a colour face has keeps its shape, in white.
    static QPixmap pictogram_pixmap(const QString& pictogram, qreal device_pixel_ratio);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void fit_label();

    QString label_;
    QString pictogram_;
};
