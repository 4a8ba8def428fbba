/*
 * Each action or query runs one external tool to its end through run_command, and the answer is
 * read from the tool's exit code and output. The waiting methods repeat such a query until a
 * deadline, resting with pause_ms in between so that Qt events are still handled. Rectangles from
 * geometry, tray_icon and find_word are in screen pixels, so they can be passed on to grab or
 * click. Failure comes back as false, an empty optional or a null image. Many failures also leave
 * a text in last_error_, which a later success does not clear.
 */
#include "desktop.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace e2e {

namespace {

// Rest between two tries; it comes on top of the time that the try itself takes.
constexpr int POLL_MS = 200;

}  // namespace

void pause_ms(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Sleeps in slices of at most 20 ms, so events queued meanwhile are soon handled.
        // remainingTime() is 0 once the deadline has passed, so the last slice does not overshoot
        // it.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, deadline.remainingTime())));
    }
}

// The early returns leave exit_code at its default of -1, so ok() is false for a program that did
// not start or ran too long.
CommandResult run_command(const QString& program, const QStringList& args, int timeout_ms,
                          const QByteArray& input) {
    CommandResult result;
    QProcess process;
    process.start(program, args);
    // Starting has its own limit of 5 s, which is not counted in timeout_ms.
    if (!process.waitForStarted(5000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    if (!input.isEmpty()) process.write(input);
    // Gives the program end of file once the written input is through; a tool that reads its
    // standard input to the end, as tesseract does here, would otherwise wait until the limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        // Killed, then waited for, so that the process has ended before QProcess is destroyed.
        // What it had printed is not returned.
        process.kill();
        process.waitForFinished(2000);
        result.timed_out = true;
        result.err = "time limit reached";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // exitCode() means nothing after a crash, so -1 stands in and ok() stays false.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// All matching pixels count towards one box: two separate patches of the same colour give a single
// rectangle that spans both. Blended edge pixels do not match.
std::optional<Rect> find_colour(const QImage& image, QRgb colour, Rect area) {
    if (image.isNull()) return std::nullopt;
    // In this format each pixel is one 32-bit QRgb, which is what allows the cast of the scan line
    // below.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (area.empty()) area = {0, 0, rgb.width(), rgb.height()};
    const int x_end = std::min(area.x + area.w, rgb.width());
    const int y_end = std::min(area.y + area.h, rgb.height());
    // The box starts inside out, so the first match sets all four sides; right stays at -1 when
    // nothing matches.
    int left = x_end, right = -1, top = y_end, bottom = -1;
    for (int y = std::max(0, area.y); y < y_end; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = std::max(0, area.x); x < x_end; ++x) {
            // Compares red, green and blue only, so the alpha byte of the given colour does not
            // matter.
            if ((line[x] & 0xffffff) != (colour & 0xffffff)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    // Both edges are inclusive, hence the + 1: matches from x = 10 to x = 12 give a width of 3.
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// Keeps the whole command line with its error text in last_error_, so callers need only test ok().
CommandResult Desktop::xdotool(const QStringList& args, int timeout_ms) {
    CommandResult result = run_command(QStringLiteral("xdotool"), args, timeout_ms);
    if (!result.ok())
        last_error_ = "xdotool " + args.join(' ').toStdString() + ": " + result.err.toStdString();
    return result;
}

bool Desktop::key(const QString& keys) {
    QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
    // Each name becomes its own argument, so "Tab Return" is two key presses in turn, while a
    // combination such as "ctrl+a" stays one.
    args += keys.split(' ', Qt::SkipEmptyParts);
    return xdotool(args).ok();
}

// At 40 ms a character, 500 characters take about 20 s, which is why the limit is 60 s and not the
// usual 10.
bool Desktop::type(const QString& text) {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text},
                   60000)
        .ok();
}

bool Desktop::move_mouse(QPoint at) {
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())})
        .ok();
}

bool Desktop::click(QPoint at, int button) {
    if (!move_mouse(at)) return false;
    pause_ms(150);  // let the widget under the pointer see it arrive (hover) before the press
    return xdotool({QStringLiteral("click"), QString::number(button)}).ok();
}

bool Desktop::drag(QPoint from, QPoint to) {
    if (!move_mouse(from)) return false;
    pause_ms(150);
    if (!xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}).ok()) return false;
    constexpr int STEPS = 5;
    for (int i = 1; i <= STEPS; ++i) {
        // Multiplying before dividing puts the last step exactly on the target: from x = 100 to x
        // = 203 the first step is 121 and the fifth 203.
        if (!move_mouse(from + (to - from) * i / STEPS)) return false;
        pause_ms(40);
    }
    return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}).ok();
}

std::optional<Rect> Desktop::geometry(const QString& window_id) {
    // xwininfo gives the client area's absolute place; xdotool's geometry is shifted by the
    // window manager's frame.
    CommandResult result =
        run_command(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window_id}, 10000);
    if (!result.ok()) {
        last_error_ = "xwininfo -id " + window_id.toStdString() + ": " + result.err.toStdString();
        return std::nullopt;
    }
    Rect rect;
    bool viewable = false;
    for (const QString& raw : QString::fromUtf8(result.out).split('\n')) {
        const QString line = raw.trimmed();
        // Takes what follows the first colon, so "Width: 800" gives 800. Lines without a number
        // give 0, which is used only under one of the labels below.
        const int value = line.section(':', 1).trimmed().toInt();
        if (line.startsWith(QLatin1String("Absolute upper-left X:"))) rect.x = value;
        if (line.startsWith(QLatin1String("Absolute upper-left Y:"))) rect.y = value;
        if (line.startsWith(QLatin1String("Width:"))) rect.w = value;
        if (line.startsWith(QLatin1String("Height:"))) rect.h = value;
        if (line == QLatin1String("Map State: IsViewable")) viewable = true;
    }
    if (!viewable) return std::nullopt;  // withdrawn or closed: nothing of it is on the screen
    return rect;
}

// With --sync, xdotool returns once the window is active, so keys sent next reach it; the wait is
// bounded by the default limit of xdotool().
bool Desktop::activate(const QString& window_id) {
    return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window_id}).ok();
}

std::vector<Window> Desktop::windows(const QString& title_pattern, qint64 pid, int min_width) {
    // --all: every condition must hold (xdotool's default is any of them).
    QStringList args{QStringLiteral("search"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible")};
    // A pid of 0 leaves the process condition out, and windows of any program can match.
    if (pid > 0) args += {QStringLiteral("--pid"), QString::number(pid)};
    args += {QStringLiteral("--name"), title_pattern};
    // No match is exit code 1: not an error worth keeping.
    CommandResult found = run_command(QStringLiteral("xdotool"), args, 10000);
    std::vector<Window> list;
    for (const QString& id : QString::fromUtf8(found.out).split('\n', Qt::SkipEmptyParts)) {
        auto frame = geometry(id.trimmed());
        // A window can close between the search and this query; it then has no geometry and is
        // skipped. The width test drops small windows, such as a tray icon 22 pixels wide under
        // the default minimum of 100.
        if (!frame || frame->w < min_width) continue;
        CommandResult name = xdotool({QStringLiteral("getwindowname"), id.trimmed()});
        list.push_back({id.trimmed(), QString::fromUtf8(name.out).trimmed(), *frame});
    }
    return list;
}

std::optional<Window> Desktop::wait_window(const QString& title_pattern, int timeout_ms, qint64 pid,
                                           int min_width) {
    QDeadlineTimer deadline(timeout_ms);
    // The search comes before the test of the deadline, so even a limit of 0 looks once.
    do {
        auto found = windows(title_pattern, pid, min_width);
        if (!found.empty()) return found.front();
        pause_ms(POLL_MS);
    } while (!deadline.hasExpired());
    last_error_ = "no window \"" + title_pattern.toStdString() + "\" within the time limit";
    return std::nullopt;
}

// Windows narrower than min_width count as absent. Unlike wait_window, running out of time sets no
// message of its own here.
bool Desktop::wait_no_window(const QString& title_pattern, int timeout_ms, qint64 pid,
                             int min_width) {
    QDeadlineTimer deadline(timeout_ms);
    do {
        if (windows(title_pattern, pid, min_width).empty()) return true;
        pause_ms(POLL_MS);
    } while (!deadline.hasExpired());
    return false;
}

std::optional<Rect> Desktop::tray_icon(const QString& name, int timeout_ms) {
    // xwininfo lines look like: 0x800006 "Velorin2": ("Velorin2" "Velorin2")  22x30+0+0  +1897+1
    static const char* const pattern =
        R"re(^\s*0x[0-9a-f]+ "([^"]*)": \("([^"]*)" "[^"]*"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))re";
    // Compiled once, on the first call. Group 1 is the title, 3 and 4 the size, 5 and 6 the
    // absolute position; the position relative to the parent is matched but not captured. The
    // sample line above gives the rectangle x 1897, y 1, 22 wide, 30 high.
    static const QRegularExpression line_re(QString::fromLatin1(pattern));
    QDeadlineTimer deadline(timeout_ms);
    do {
        CommandResult tree = run_command(QStringLiteral("xwininfo"),
                                         {QStringLiteral("-root"), QStringLiteral("-tree")}, 10000);
        for (const QString& line : QString::fromUtf8(tree.out).split('\n')) {
            auto m = line_re.match(line);
            if (!m.hasMatch() || m.captured(1) != name) continue;
            const Rect r{m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(),
                         m.captured(4).toInt()};
            // The icon is small and on screen; the program's other windows are not both.
            if (r.w >= 8 && r.w <= 96 && r.h >= 8 && r.h <= 96 && r.x >= 0 && r.y >= 0) return r;
        }
        pause_ms(POLL_MS);
    } while (!deadline.hasExpired());
    last_error_ = "no tray icon \"" + name.toStdString() + "\" within the time limit";
    return std::nullopt;
}

QImage Desktop::grab_screen() {
    CommandResult shot = run_command(QStringLiteral("import"),
                                     {QStringLiteral("-silent"), QStringLiteral("-window"),
                                      QStringLiteral("root"), QStringLiteral("png:-")},
                                     20000);
    if (!shot.ok()) {
        last_error_ = "import: " + shot.err.toStdString();
        return {};
    }
    // The picture arrives as PNG bytes on standard output; bytes that cannot be decoded give a
    // null image, which callers test for.
    return QImage::fromData(shot.out, "PNG");
}

// An empty area means the whole screen. Otherwise the copy has the size of the area, so its pixel
// (0, 0) is the screen's (area.x, area.y).
QImage Desktop::grab(const Rect& area) {
    QImage screen = grab_screen();
    if (screen.isNull() || area.empty()) return screen;
    return screen.copy(area.x, area.y, area.w, area.h);
}

// Twice the size: the program's small print reads far better.
constexpr int OCR_SCALE = 2;

CommandResult Desktop::ocr(const QImage& image, const QStringList& extra) {
    // The PNG is built in memory and piped to tesseract, so no temporary file is needed.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(image.size() * OCR_SCALE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .save(&buffer, "PNG");
    CommandResult result = run_command(
        QStringLiteral("tesseract"),
        QStringList{QStringLiteral("stdin"), QStringLiteral("stdout")} + extra, 30000, png);
    if (!result.ok() || result.out.trimmed().isEmpty())
        last_error_ = "tesseract: " + result.err.toStdString();
    return result;
}

QString Desktop::read_text(const QImage& image) {
    if (image.isNull()) return {};
    // Mode 6 reads the picture as one uniform block of text, whereas find_word uses the sparse
    // mode 11 for words scattered over a window.
    CommandResult result = ocr(image, {QStringLiteral("--psm"), QStringLiteral("6")});
    return result.ok() ? QString::fromUtf8(result.out) : QString();
}

std::optional<Rect> Desktop::find_word(const QString& word, const Rect& area) {
    const QImage image = grab(area);
    if (image.isNull()) return std::nullopt;
    // Sparse text, one row per word: level, page, block, par, line, word, left, top, width,
    // height, conf, text.
    CommandResult result =
        ocr(image, {QStringLiteral("--psm"), QStringLiteral("11"), QStringLiteral("tsv")});
    for (const QString& row : QString::fromUtf8(result.out).split('\n')) {
        const QStringList cells = row.split('\t');
        // The length test comes first, because the empty piece after the last line break has no
        // cell 11 to read.
        if (cells.size() < 12 || cells[11].trimmed() != word) continue;
        // Cells are measured in the enlarged picture, so they are divided by the scale before the
        // area's origin is added: a left of 240 in an area at x = 100 is 220 on the screen. The
        // first matching row wins.
        return Rect{area.x + cells[6].toInt() / OCR_SCALE, area.y + cells[7].toInt() / OCR_SCALE,
                    cells[8].toInt() / OCR_SCALE, cells[9].toInt() / OCR_SCALE};
    }
    return std::nullopt;
}

bool Desktop::click_word(const QString& word, const Rect& area, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    do {
        // The first sighting ends the wait, whatever the click returns; if it fails, last_error_
        // holds the xdotool message.
        if (auto at = find_word(word, area)) return click(at->centre());
        pause_ms(POLL_MS);
    } while (!deadline.hasExpired());
    last_error_ = "the word \"" + word.toStdString() + "\" was not seen";
    return false;
}

}  // namespace e2e
