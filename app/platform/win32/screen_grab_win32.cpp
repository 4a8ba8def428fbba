// Screen grab on Windows: one BitBlt of the virtual screen (all monitors) with CAPTUREBLT so
// layered windows are included. Coordinates are device pixels because the process is per-monitor
// DPI aware (v2) through its manifest. The DIB section is kept between grabs of the same size,
// and its pixels are handed out in place (GDI leaves their fourth byte undefined).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_grab.h"
#include "platform/screen_grab_os.h"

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

    ~Impl() { release(); }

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

// Every monitor, in desktop coordinates.
std::vector<screen_grab_os::Area> all_monitors() {
    std::vector<screen_grab_os::Area> areas;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT m, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<screen_grab_os::Area>*>(data)->push_back(
                {m->left, m->top, m->right - m->left, m->bottom - m->top});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
}

}  // namespace

ScreenGrabber::ScreenGrabber() : impl_(std::make_unique<Impl>()) {}
ScreenGrabber::~ScreenGrabber() = default;

namespace screen_grab_os {

bool open(ScreenGrabber::Impl&, std::string&) {
    return true;  // the screen's DC is taken for each grab
}

Layout layout(ScreenGrabber::Impl&) {
    Layout layout;
    layout.desktop = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                      GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    layout.primary = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    layout.monitors = all_monitors();
    return layout;
}

// GDI's pixels are handed out in place: `storage` is never needed.
bool grab_area(ScreenGrabber::Impl& impl, const Area& area, const ScreenGrabber::Storage&,
               ScreenPixels& out) {
    return impl.grab_rect(area.x, area.y, area.width, area.height, out);
}

std::string failure_detail() {
    return ": " + std::to_string(GetLastError());
}

void release_buffers(ScreenGrabber::Impl& impl) {
    impl.release();
}

// One bitmap only: it stays unless its pixels are held, when the next grab needs another anyway.
void trim_buffers(ScreenGrabber::Impl& impl) {
    if (pixels_held(impl)) impl.release();
}

bool pixels_held(const ScreenGrabber::Impl& impl) {
    return impl.dib && impl.dib->leased.load(std::memory_order_acquire);
}

}  // namespace screen_grab_os

}  // namespace platform
