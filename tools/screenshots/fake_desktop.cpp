// Shows a made-up desktop full screen (taskbar, terminals full of text, an editor, a window with
// a photograph-like picture), grabs the screen and saves it as PNG: realistic input for the
// capture benchmarks, whose speed and compression depend on the content.
//   velorin2_fake_desktop <out.png> [seed]
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdio>

namespace {

// Smooth multi-octave noise with grain: compresses like a photograph, not like a flat colour.
QImage photo_like(int w, int h, quint32 seed) {
    // All randomness comes from this generator, so the same size and seed give the same picture.
    QRandomGenerator rng(seed);
    auto grid = [&](int n) {
        // Since x < w, the scaled coordinate stays below n and the right or lower neighbour has
        // index n at most, which n + 2 points a side always hold.
        std::vector<double> g(static_cast<size_t>((n + 2) * (n + 2)));
        for (double& v : g) v = rng.generateDouble();
        return g;
    };
    // Must list the same sizes in the same order as the grids below, because the loop pairs them
    // by index.
    const int octaves[3] = {4, 12, 40};
    std::vector<double> grids[3] = {grid(4), grid(12), grid(40)};
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The weights are 0.6, 0.27 and 0.1215, which add up to 0.9915, so v stays between 0
            // and 1.
            double v = 0, amp = 0.6;
            for (int o = 0; o < 3; ++o) {
                const int n = octaves[o];
                // Position in grid cells: with w = 880 and n = 4, x = 330 gives 1.5, so ix is 1
                // and tx is 0.5, halfway between points 1 and 2.
                const double fx = x * n / double(w), fy = y * n / double(h);
                const int ix = int(fx), iy = int(fy);
                const double tx = fx - ix, ty = fy - iy;
                auto at = [&](int gx, int gy) { return grids[o][gy * (n + 2) + gx]; };
                // Bilinear blend: a lies on the upper grid row and b on the lower, both mixed by
                // tx, and ty then mixes the two. This keeps the shading continuous across cell
                // borders.
                const double a = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
                const double b = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
                v += amp * (a * (1 - ty) + b * ty);
                amp *= 0.45;
            }
            // From -4 to 4, the same for all three channels, so it changes brightness rather than
            // hue. Neighbouring pixels differ because of it, which makes the picture harder to
            // compress.
            const int grain = int(rng.bounded(9)) - 4;
            // The top third is tinted towards blue: 40 more in blue, 20 more in green.
            const int sky = y < h / 3 ? 40 : 0;
            line[x] = qRgb(std::clamp(int(v * 150) + 30 + grain, 0, 255),
                           std::clamp(int(v * 170) + 40 + sky / 2 + grain, 0, 255),
                           std::clamp(int(v * 120) + 60 + sky + grain, 0, 255));
        }
    }
    return img;
}

// The generator is taken by reference, so each call continues its sequence: the windows differ
// from one another, yet the seed fixes them all.
QString terminal_text(QRandomGenerator& rng, int lines) {
    static const char* words[] = {
        "drwxr-xr-x",  "root",       "velorin",     "4096",    "déc.",   "15",      "02:14",  "log",
        "journal",     "-rw-r--r--", "config.json", "systemd", "INFO",   "WARNING", "[Sync]", "GET",
        "/api/device", "200",        "OK",          "ms",      "ticket", "#4521",   "PNG"};
    QString out;
    for (int i = 0; i < lines; ++i) {
        out += QStringLiteral("user@poste-%1:~$ ").arg(rng.bounded(100));
        // The upper bound is excluded, so a line has 4 to 13 words.
        const int n = int(rng.bounded(4, 14));
        for (int k = 0; k < n; ++k) {
            out += QString::fromUtf8(words[rng.bounded(int(std::size(words)))]);
            out += QLatin1Char(' ');
        }
        out += QLatin1Char('\n');
    }
    return out;
}

// The geometry is relative to the desktop widget, which owns the frame. The frame's style sheet
// names no selector, so it also reaches the bar and the body, except where their own sheets
// override it.
QWidget* window_frame(QWidget* desktop, const QString& title, QRect geometry, QWidget* body) {
    auto* frame = new QWidget(desktop);
    frame->setGeometry(geometry);
    frame->setStyleSheet(QStringLiteral("background:#f8fafc; border:1px solid #94a3b8;"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QLabel(QStringLiteral("  ") + title, frame);
    bar->setFixedHeight(30);
    bar->setStyleSheet(QStringLiteral("background:#1e3a5f; color:white; font: bold 13px;"));
    layout->addWidget(bar);
    // Callers create the body without a parent; from here on the frame owns it and deletes it.
    body->setParent(frame);
    layout->addWidget(body);
    return frame;
}

// Call it before the desktop is shown: child widgets added to a visible parent stay hidden until
// shown themselves.
void build_desktop(QWidget* desktop, QSize size, quint32 seed) {
    QRandomGenerator rng(seed);
    desktop->setStyleSheet(
        QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                       " stop:0 #0f4c81, stop:1 #5aa9e6);"));
    auto* taskbar = new QLabel(QStringLiteral("  Démarrer    Fichiers    Terminal    Navigateur"
                                              "                    14:02  15/12/2026"),
                               desktop);
    taskbar->setGeometry(0, size.height() - 40, size.width(), 40);
    taskbar->setStyleSheet(QStringLiteral("background:#1f2937; color:#e2e8f0; font: 14px;"));
    // Tiles the desktop with windows, one per region of about 960x1080.
    const int columns = std::max(1, size.width() / 960);
    const int rows = std::max(1, size.height() / 1080);
    // The 40 pixels of the taskbar are left out before the height is divided. A 1920x1080 screen
    // gives 2 columns and 1 row of 960x1040 cells; 3840x2160 gives 4 columns and 2 rows of
    // 960x1060.
    const int cw = size.width() / columns, ch = (size.height() - 40) / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const QRect cell(c * cw, r * ch, cw, ch);
            // Every third cell, from the second one on, is a picture; with 4 columns and 2 rows
            // these are cells 1, 4 and 7.
            const int kind = (r * columns + c) % 3;
            if (kind == 1) {  // a picture viewer: the hard-to-compress region
                auto* label = new QLabel;
                label->setPixmap(QPixmap::fromImage(photo_like(cw - 80, ch / 2, seed + c + r)));
                // In a 960x1040 cell the frame is 900x570: under the 30-pixel title bar there is
                // room for the 880x520 picture. It ends at y = 610, and the terminal below starts
                // at 630.
                window_frame(desktop, QStringLiteral("photo_chantier.jpg"),
                             cell.adjusted(30, 40, -30, -ch / 2 + 90), label);
                auto* term = new QPlainTextEdit(terminal_text(rng, 30));
                term->setStyleSheet(QStringLiteral(
                    "background:#0b1020; color:#c8d3f5; font: 13px 'DejaVu Sans Mono';"));
                window_frame(desktop, QStringLiteral("Terminal"),
                             cell.adjusted(60, ch / 2 + 110, -60, -30), term);
            } else {
                for (int t = 0; t < 2; ++t) {
                    auto* term = new QPlainTextEdit(terminal_text(rng, 80));
                    term->setStyleSheet(
                        t ? QStringLiteral("background:white; color:#334155; font: 12px "
                                           "'DejaVu Sans Mono';")
                          : QStringLiteral("background:#111827; color:#a7f3d0; font: 13px "
                                           "'DejaVu Sans Mono';"));
                    // The two windows overlap on purpose of layout: in a 960x1040 cell the first
                    // spans x 20 to 720 and y 20 to 694, the second x 320 to 940 and y 346 to
                    // 1010. The second is created later and so lies on top.
                    const QRect g = t ? cell.adjusted(cw / 3, ch / 3, -20, -30)
                                      : cell.adjusted(20, 20, -cw / 4, -ch / 3);
                    window_frame(desktop,
                                 t ? QStringLiteral("notes.txt — Éditeur")
                                   : QStringLiteral("Terminal — journalctl -f"),
                                 g, term);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out.png> [seed]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Text that is not a number gives seed 0, which works like any other.
    const quint32 seed = argc > 2 ? quint32(std::atoi(argv[2])) : 1;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->size();
    QWidget desktop;
    // Without the window manager there is no frame, and the widget covers the screen from (0, 0)
    // as asked.
    desktop.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    desktop.setGeometry(QRect(QPoint(0, 0), size));
    build_desktop(&desktop, size, seed);
    desktop.show();
    // The widgets are painted only once the event loop runs, so the grab waits 1.5 s inside it.
    // Capturing locals by reference works because main stays in app.exec() until the callback has
    // run.
    QTimer::singleShot(1500, &app, [&] {
        // Window 0 is the whole screen, so anything else shown above the desktop would be in the
        // picture too.
        const bool ok = screen->grabWindow(0).save(out, "PNG");
        std::printf("%s %dx%d %s\n", qPrintable(out), size.width(), size.height(),
                    ok ? "saved" : "FAILED");
        // This becomes the return value of app.exec() and so the exit code: 0 when saved, 1 when
        // not, apart from the 2 for wrong usage.
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
