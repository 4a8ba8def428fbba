#pragma once
// For the desktop benchmark: the moment a window's first complete paint is done, which is what
// the user waits for (a window mapped but still blank is not). In builds with test hooks only,
// and only when VELORIN2_BENCH_PAINTED names a file: a line with the steady clock in nanoseconds
// is appended to it once the window has been painted and sent to the screen with every one of
// `parts` drawn. Elsewhere it does nothing.
#include <QObject>
#include <QPointer>
#include <set>
#include <string>
#include <vector>

class QWidget;

class FirstPaintStamp : public QObject {
  public:
    static void watch(QWidget* window, const std::vector<QWidget*>& parts);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    FirstPaintStamp(QWidget* window, const std::vector<QWidget*>& parts, std::string file);
    void write_stamp() const;

    QPointer<QWidget> window_;
    std::set<QObject*> waiting_;  // parts not painted yet
    std::string file_;
    bool done_ = false;
};
