#pragma once
// A plain-text label that reports left clicks with the modifiers held (tab titles, links).
#include <QLabel>
#include <functional>

class ClickLabel : public QLabel {
  public:
    using Handler = std::function<void(Qt::KeyboardModifiers)>;
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
    void set_handler(Handler handler) { handler_ = std::move(handler); }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    Handler handler_;
};
