#pragma once
// A plain-text label that reports left clicks with the modifiers held (tab titles, links). It
// takes the keyboard focus too: Enter or Space runs it with the modifiers held then, and a
// focused label is outlined.
#include <QLabel>
#include <functional>

class ClickLabel : public QLabel {
    Q_OBJECT

  public:
    using Handler = std::function<void(Qt::KeyboardModifiers)>;
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
    void set_handler(Handler handler) { handler_ = std::move(handler); }
    // Runs the handler as a click with these modifiers would. False when there is none.
    bool activate(Qt::KeyboardModifiers modifiers);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    Handler handler_;
};
