#include "ui/first_paint_stamp.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>

#include "platform/test_overrides.h"

void FirstPaintStamp::watch(QWidget* window, const std::vector<QWidget*>& parts) {
    const std::optional<std::string> file = platform::test_override("VELORIN2_BENCH_PAINTED");
    if (!window || !file || file->empty()) return;
    new FirstPaintStamp(window, parts, *file);
}

FirstPaintStamp::FirstPaintStamp(QWidget* window, const std::vector<QWidget*>& parts,
                                 std::string file)
    : QObject(window), window_(window), file_(std::move(file)) {
    for (QWidget* part : parts) {
        if (!part) continue;
        waiting_.insert(part);
        part->installEventFilter(this);
    }
    // Painting and the flush to the screen happen while the window handles one of these.
    window->installEventFilter(this);
    if (QWindow* handle = window->windowHandle()) handle->installEventFilter(this);
}

bool FirstPaintStamp::eventFilter(QObject* watched, QEvent* event) {
    if (done_) return false;
    if (event->type() == QEvent::Paint) waiting_.erase(watched);
    const bool painting = event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest;
    if (!painting || !window_ || (watched != window_ && watched != window_->windowHandle()))
        return false;
    // Handled here, so that the stamp is taken once the paint has been flushed.
    watched->event(event);
    // A part scrolled out of sight is not drawn and not waited for.
    std::erase_if(waiting_, [](QObject* part) {
        const auto* widget = static_cast<QWidget*>(part);
        return !widget->isVisible() || widget->visibleRegion().isEmpty();
    });
    if (waiting_.empty() && window_->isVisible()) {
        done_ = true;
        write_stamp();
        deleteLater();
    }
    return true;
}

void FirstPaintStamp::write_stamp() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (std::FILE* f = std::fopen(file_.c_str(), "a")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(ns));
        std::fclose(f);
    }
}
