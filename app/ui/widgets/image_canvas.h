#pragma once

#include <QImage>
#include <QWidget>

// Shows one picture at its top-left corner over the theme's background, so translucent pixels
// show that background rather than whatever lies beneath the widget.
class ImageCanvas : public QWidget {
    Q_OBJECT

  public:
    explicit ImageCanvas(QWidget* parent);
    void set_image(const QImage& image);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};
