#pragma once
// Drives the X display named by DISPLAY the way a user would: key presses, typing and clicks
// through xdotool, the screen read back as pixels (ImageMagick's import) and as text
// (tesseract). Used by the end-to-end tests and by the headless run of the main road.
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    QPoint centre() const { return {x + w / 2, y + h / 2}; }
};

struct CommandResult {
    int exit_code = -1;  // -1 when it could not start or was killed at its limit
    bool timed_out = false;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exit_code == 0; }
};

// Runs a program to its end, killed at timeout_ms.
CommandResult run_command(const QString& program, const QStringList& args, int timeout_ms,
                          const QByteArray& input = {});

struct Window {
    QString id;  // X window id, decimal, as xdotool gives it
    QString title;
    Rect frame;  // the client area on the screen
};

// Bounding box of the pixels of exactly that colour inside area (the whole image if empty).
std::optional<Rect> find_colour(const QImage& image, QRgb colour, Rect area = {});

class Desktop {
  public:
    bool key(const QString& keys);  // xdotool key names, space separated
    bool type(const QString& text);
    bool click(QPoint at, int button = 1);
    bool move_mouse(QPoint at);
    // Left button pressed at `from`, moved in a few steps, released at `to`.
    bool drag(QPoint from, QPoint to);

    // Visible windows whose title matches the pattern (a regular expression), optionally of
    // one process, at least min_width wide (the tray icon's window shares the program's name).
    std::vector<Window> windows(const QString& title_pattern, qint64 pid = 0, int min_width = 100);
    std::optional<Window> wait_window(const QString& title_pattern, int timeout_ms, qint64 pid = 0,
                                      int min_width = 100);
    bool wait_no_window(const QString& title_pattern, int timeout_ms, qint64 pid = 0,
                        int min_width = 100);
    std::optional<Rect> geometry(const QString& window_id);
    bool activate(const QString& window_id);

    // The program's icon inside the tray host: the embedded window with that name.
    std::optional<Rect> tray_icon(const QString& name, int timeout_ms);

    QImage grab_screen();
    QImage grab(const Rect& area);
    // Text that tesseract reads in the picture (empty when it cannot run).
    QString read_text(const QImage& image);
    // Where on the screen the reader sees that word (whole word, case kept) inside the area.
    std::optional<Rect> find_word(const QString& word, const Rect& area);
    // Polls until the word is seen, then clicks its middle.
    bool click_word(const QString& word, const Rect& area, int timeout_ms = 10000);

    std::string last_error() const { return last_error_; }

  private:
    CommandResult ocr(const QImage& image, const QStringList& extra);
    CommandResult xdotool(const QStringList& args, int timeout_ms = 10000);
    std::string last_error_;
};

// Sleeps without blocking queued work of the calling thread's event loop.
void pause_ms(int ms);

}  // namespace e2e
