// Screen grab on Windows: one BitBlt of the virtual screen (all monitors) with CAPTUREBLT so
// layered windows are included. Coordinates are device pixels because the process is per-monitor
// DPI aware (v2) through its manifest. The DIB section is kept between grabs of the same size.
#include <windows.h>

#include <cstring>
#include <mutex>

#include "platform/screen_grab.h"

namespace platform {

struct ScreenGrabber::Impl {
    HDC memory_dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ old_bitmap = nullptr;
    void* bits = nullptr;
    int dib_w = 0, dib_h = 0;
    std::mutex error_mutex;
    std::string error;

    ~Impl() { release(); }

    void set_error(std::string e) {
        std::lock_guard lock(error_mutex);
        error = std::move(e);
    }

    void release() {
        if (memory_dc) {
            if (old_bitmap) SelectObject(memory_dc, old_bitmap);
            DeleteDC(memory_dc);
        }
        if (dib) DeleteObject(dib);
        memory_dc = nullptr;
        dib = nullptr;
        old_bitmap = nullptr;
        bits = nullptr;
        dib_w = dib_h = 0;
    }

    bool ensure_dib(HDC screen, int w, int h) {
        if (dib && dib_w == w && dib_h == h) return true;
        release();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        memory_dc = CreateCompatibleDC(screen);
        if (!memory_dc) return false;
        dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!dib || !bits) {
            release();
            return false;
        }
        old_bitmap = SelectObject(memory_dc, dib);
        dib_w = w;
        dib_h = h;
        return true;
    }

    bool grab_rect(int x, int y, int w, int h, const Storage& storage, ScreenPixels& out) {
        if (w <= 0 || h <= 0) return false;
        HDC screen = GetDC(nullptr);
        if (!screen) return false;
        bool ok = ensure_dib(screen, w, h) &&
                  BitBlt(memory_dc, 0, 0, w, h, screen, x, y, SRCCOPY | CAPTUREBLT) != FALSE;
        ReleaseDC(nullptr, screen);
        if (!ok) return false;
        GdiFlush();
        const size_t stride = static_cast<size_t>(w) * 4;
        uint8_t* dst = storage ? storage(w, h, stride) : nullptr;
        if (!dst) return false;
        // GDI leaves the fourth byte undefined: make every pixel opaque.
        const auto* src = static_cast<const uint32_t*>(bits);
        for (int row = 0; row < h; ++row) {
            auto* line = reinterpret_cast<uint32_t*>(dst + row * stride);
            const uint32_t* in = src + static_cast<size_t>(row) * w;
            for (int col = 0; col < w; ++col) line[col] = in[col] | 0xff000000u;
        }
        out.width = w;
        out.height = h;
        out.stride = stride;
        out.data = dst;
        out.x = x;
        out.y = y;
        return true;
    }
};

ScreenGrabber::ScreenGrabber() : impl_(std::make_unique<Impl>()) {}
ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::grab(const Storage& storage, ScreenPixels& out) {
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (impl_->grab_rect(vx, vy, vw, vh, storage, out)) {
        out.whole_desktop = true;
        impl_->set_error({});
        return true;
    }
    const int pw = GetSystemMetrics(SM_CXSCREEN), ph = GetSystemMetrics(SM_CYSCREEN);
    if (impl_->grab_rect(0, 0, pw, ph, storage, out)) {
        out.whole_desktop = false;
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
