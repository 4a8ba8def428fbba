// Screen grab on Windows: one BitBlt of the virtual screen (all monitors) with CAPTUREBLT so
// layered windows are included. Coordinates are device pixels because the process is per-monitor
// DPI aware (v2) through its manifest. The DIB section is kept between grabs of the same size,
// and its pixels are handed out in place (GDI leaves their fourth byte undefined).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/screen_grab.h"

namespace platform {

namespace {

// One DIB section. BitBlt writes into it while the grabber keeps it selected in its memory DC;
// its pixels are handed out without a copy, and the bitmap lives until the grabber has let it go
// and the last lease on those pixels is gone (a window may still hold the picture).
struct DibSection {
    HBITMAP handle = nullptr;
    void* bits = nullptr;
    int width = 0, height = 0;
    std::atomic<bool> leased{false};

    DibSection() = default;
    DibSection(const DibSection&) = delete;
    DibSection& operator=(const DibSection&) = delete;
    ~DibSection() {
        if (handle) DeleteObject(handle);  // any thread, once no DC holds it
    }
};

}  // namespace

struct ScreenGrabber::Impl {
    HDC memory_dc = nullptr;
    HGDIOBJ old_bitmap = nullptr;
    std::shared_ptr<DibSection> dib;  // selected in memory_dc
    std::mutex error_mutex;
    std::string error;

    ~Impl() { release(); }

    void set_error(std::string e) {
        std::lock_guard lock(error_mutex);
        error = std::move(e);
    }

    // Takes the bitmap out of the DC; a lease still held keeps it alive.
    void release() {
        if (memory_dc) {
            if (old_bitmap) SelectObject(memory_dc, old_bitmap);
            DeleteDC(memory_dc);
        }
        memory_dc = nullptr;
        old_bitmap = nullptr;
        dib.reset();
    }

    bool ensure_dib(HDC screen, int w, int h) {
        // A bitmap whose pixels are still leased out is left to its holders.
        if (dib && dib->width == w && dib->height == h &&
            !dib->leased.load(std::memory_order_acquire))
            return true;
        release();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        auto fresh = std::make_shared<DibSection>();
        fresh->handle = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &fresh->bits, nullptr, 0);
        if (!fresh->handle || !fresh->bits) return false;
        memory_dc = CreateCompatibleDC(screen);
        if (!memory_dc) return false;
        old_bitmap = SelectObject(memory_dc, fresh->handle);
        fresh->width = w;
        fresh->height = h;
        dib = std::move(fresh);
        return true;
    }

    // The bitmap's pixels, without a copy, until the lease is dropped.
    std::shared_ptr<const void> lease_dib() {
        dib->leased.store(true, std::memory_order_relaxed);
        return std::shared_ptr<const void>(dib->bits, [held = dib](const void*) {
            held->leased.store(false, std::memory_order_release);
        });
    }

    bool grab_rect(int x, int y, int w, int h, ScreenPixels& out) {
        if (w <= 0 || h <= 0) return false;
        HDC screen = GetDC(nullptr);
        if (!screen) return false;
        bool ok = ensure_dib(screen, w, h) &&
                  BitBlt(memory_dc, 0, 0, w, h, screen, x, y, SRCCOPY | CAPTUREBLT) != FALSE;
        ReleaseDC(nullptr, screen);
        if (!ok) return false;
        GdiFlush();  // the pixels are in the bitmap before anyone reads them
        out.width = w;
        out.height = h;
        out.stride = static_cast<size_t>(w) * 4;
        out.data = static_cast<const uint8_t*>(dib->bits);
        out.lease = lease_dib();
        out.x = x;
        out.y = y;
        return true;
    }
};

namespace {

// The monitors inside the grab at (x, y), clipped to its w × h and relative to its corner.
std::vector<MonitorArea> monitors_in(int x, int y, int w, int h) {
    struct Search {
        RECT grab;
        std::vector<MonitorArea> areas;
    } search{{x, y, x + w, y + h}, {}};
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT monitor, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            RECT inside{};
            if (IntersectRect(&inside, monitor, &s->grab))
                s->areas.push_back({inside.left - s->grab.left, inside.top - s->grab.top,
                                    inside.right - inside.left, inside.bottom - inside.top});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.areas;
}

}  // namespace

ScreenGrabber::ScreenGrabber() : impl_(std::make_unique<Impl>()) {}
ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::grab(const Storage& /*storage*/, ScreenPixels& out) {
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (impl_->grab_rect(vx, vy, vw, vh, out)) {
        out.whole_desktop = true;
        out.monitors = monitors_in(vx, vy, vw, vh);
        impl_->set_error({});
        return true;
    }
    const int pw = GetSystemMetrics(SM_CXSCREEN), ph = GetSystemMetrics(SM_CYSCREEN);
    if (impl_->grab_rect(0, 0, pw, ph, out)) {
        out.whole_desktop = false;
        out.monitors = {MonitorArea{0, 0, pw, ph}};
        impl_->set_error("whole desktop not grabbed: primary monitor only");
        return true;
    }
    impl_->set_error("screen grab failed: " + std::to_string(GetLastError()));
    return false;
}

void ScreenGrabber::release_buffers() {
    impl_->release();
}

std::string ScreenGrabber::last_error() const {
    std::lock_guard lock(impl_->error_mutex);
    return impl_->error;
}

}  // namespace platform
