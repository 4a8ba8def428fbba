// Screen grab on X11 with its own display connection (the caller is not the GUI thread). The
// image comes through a MIT-SHM segment kept between grabs and is handed out in place, without
// a copy, when the server's pixel format is the usual one; XRandR gives the monitor layout (the
// bounding box of all monitors is the virtual desktop).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/screen_grab.h"
#include "platform/screen_grab_os.h"

namespace platform {

namespace {

using Rect = screen_grab_os::Area;

// Xlib reports protocol errors through one process-wide handler; a failed request must not end
// the process, so the handler is swapped in for the few requests that may fail.
std::mutex g_trap_mutex;
bool g_trapped_error = false;

int record_error(Display*, XErrorEvent*) {
    g_trapped_error = true;
    return 0;
}

class ErrorTrap {
  public:
    explicit ErrorTrap(Display* dpy) : dpy_(dpy), lock_(g_trap_mutex) {
        XSync(dpy_, False);
        g_trapped_error = false;
        previous_ = XSetErrorHandler(record_error);
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    // Waits for the server to process the requests so far; true if one of them failed.
    bool failed() {
        XSync(dpy_, False);
        return g_trapped_error;
    }

  private:
    Display* dpy_;
    std::lock_guard<std::mutex> lock_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// One MIT-SHM segment. The server writes into it while the grabber keeps it attached; the
// pixels are handed out without a copy, and the mapping lasts until the grabber has let it go
// and the last lease on those pixels is gone (a window may still hold the picture).
struct ShmSegment {
    XShmSegmentInfo info{};
    std::atomic<bool> leased{false};

    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() {
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    }
};

int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return shift;
}

}  // namespace

struct ScreenGrabber::Impl {
    // A segment attached to the server and the XImage that describes it to Xlib.
    struct Slot {
        XImage* image = nullptr;
        std::shared_ptr<ShmSegment> segment;
        bool leased() const { return segment->leased.load(std::memory_order_acquire); }
    };

    Display* dpy = nullptr;
    bool has_shm = false;
    // At most two: while a window holds the last picture, the next key grabs into the other one
    // instead of making (and faulting in) a fresh segment. Most recently grabbed last.
    std::vector<Slot> slots;
    ~Impl() {
        release_shm();
        if (dpy) XCloseDisplay(dpy);
    }

    bool connect() {
        if (dpy) return true;
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return false;
        has_shm = XShmQueryExtension(dpy);
        return true;
    }

    // Detaches the segment from the server; a lease still held keeps it mapped here.
    void detach(Slot& slot) {
        XShmDetach(dpy, &slot.segment->info);
        XSync(dpy, False);
        XDestroyImage(slot.image);  // frees the XImage only: data points into the segment
        slot.image = nullptr;
        slot.segment.reset();
    }

    void release_shm() {
        for (Slot& slot : slots) detach(slot);
        slots.clear();
    }

    // Keeps the most recent segment that nobody holds, for the next grab, and the held ones (a
    // later grab passes them by); lets the others go.
    void trim_shm() {
        bool spare_kept = false;
        for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
            if (it->leased()) continue;
            if (!spare_kept) {
                spare_kept = true;
                continue;
            }
            detach(*it);
        }
        std::erase_if(slots, [](const Slot& slot) { return !slot.image; });
    }

    bool pixels_held() const {
        return std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.leased(); });
    }

    // The whole desktop and the primary monitor, from XRandR; the root window without it.
    void layout(Rect& all, Rect& primary, std::vector<Rect>& each) {
        const Window root = DefaultRootWindow(dpy);
        const int scr = DefaultScreen(dpy);
        all = primary = Rect{0, 0, DisplayWidth(dpy, scr), DisplayHeight(dpy, scr)};
        int event_base = 0, error_base = 0, count = 0;
        if (!XRRQueryExtension(dpy, &event_base, &error_base)) return;
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
        if (!monitors) return;
        if (count > 0) {
            int x0 = monitors[0].x, y0 = monitors[0].y;
            int x1 = x0 + monitors[0].width, y1 = y0 + monitors[0].height;
            primary = Rect{x0, y0, monitors[0].width, monitors[0].height};
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                each.push_back(Rect{m.x, m.y, m.width, m.height});
                x0 = std::min(x0, m.x);
                y0 = std::min(y0, m.y);
                x1 = std::max(x1, m.x + m.width);
                y1 = std::max(y1, m.y + m.height);
                if (m.primary) primary = Rect{m.x, m.y, m.width, m.height};
            }
            // Monitors never reach beyond the root window; clamp in case of a stale answer.
            x0 = std::max(x0, 0);
            y0 = std::max(y0, 0);
            x1 = std::min(x1, all.width);
            y1 = std::min(y1, all.height);
            if (x1 > x0 && y1 > y0) all = Rect{x0, y0, x1 - x0, y1 - y0};
        }
        XRRFreeMonitors(monitors);
    }

    // A new segment for a w × h image, attached to the server; nullptr when shared memory
    // cannot be used (then plain requests from now on).
    XImage* attach_segment(int w, int h, std::shared_ptr<ShmSegment>& out) {
        const int scr = DefaultScreen(dpy);
        auto seg = std::make_shared<ShmSegment>();
        XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap,
                                      nullptr, &seg->info, w, h);
        if (!img) return nullptr;
        seg->info.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * h, IPC_CREAT | 0600);
        if (seg->info.shmid < 0) {
            XDestroyImage(img);
            return nullptr;
        }
        seg->info.shmaddr = img->data = static_cast<char*>(shmat(seg->info.shmid, nullptr, 0));
        seg->info.readOnly = False;
        bool attached = false;
        if (seg->info.shmaddr != reinterpret_cast<char*>(-1)) {
            ErrorTrap trap(dpy);
            XShmAttach(dpy, &seg->info);
            attached = !trap.failed();
        }
        shmctl(seg->info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        if (!attached) {
            img->data = nullptr;
            XDestroyImage(img);
            has_shm = false;  // e.g. a remote display
            return nullptr;
        }
        out = std::move(seg);
        return img;
    }

    // A segment of that size that nobody holds: a kept one, else a new one (the oldest goes
    // when two are kept and both are held).
    Slot* free_slot(int w, int h) {
        for (Slot& slot : slots)
            if (slot.image->width != w || slot.image->height != h) detach(slot);
        std::erase_if(slots, [](const Slot& slot) { return !slot.image; });
        auto it =
            std::find_if(slots.begin(), slots.end(), [](const Slot& s) { return !s.leased(); });
        if (it == slots.end()) {
            if (slots.size() >= 2) {
                detach(slots.front());
                slots.erase(slots.begin());
            }
            Slot fresh;
            fresh.image = attach_segment(w, h, fresh.segment);
            if (!fresh.image) return nullptr;
            slots.push_back(std::move(fresh));
            return &slots.back();
        }
        std::rotate(it, it + 1, slots.end());  // the one grabbed into is now the most recent
        return &slots.back();
    }

    Slot* grab_shm(const Rect& r) {
        Slot* slot = free_slot(r.width, r.height);
        if (!slot) return nullptr;
        ErrorTrap trap(dpy);
        const Bool ok = XShmGetImage(dpy, DefaultRootWindow(dpy), slot->image, r.x, r.y, AllPlanes);
        if (trap.failed() || !ok) return nullptr;
        return slot;
    }

    // True when the server's pixels already are 0x??RRGGBB words: they can be used as they are.
    static bool direct_format(const XImage* img) {
        return img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
               img->red_mask == 0xff0000 && img->green_mask == 0xff00 && img->blue_mask == 0xff;
    }

    // The segment's pixels, without a copy, until the lease is dropped.
    static std::shared_ptr<const void> lease_segment(const std::shared_ptr<ShmSegment>& segment) {
        segment->leased.store(true, std::memory_order_relaxed);
        return std::shared_ptr<const void>(segment->info.shmaddr, [seg = segment](const void*) {
            seg->leased.store(false, std::memory_order_release);
        });
    }

    static void convert(const XImage* img, uint8_t* dst, size_t stride) {
        const bool direct = direct_format(img);
        for (int y = 0; y < img->height; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(dst + y * stride);
            if (direct) {
                const auto* in =
                    reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
                for (int x = 0; x < img->width; ++x) out[x] = in[x] | 0xff000000u;
                continue;
            }
            const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask),
                      bs = mask_shift(img->blue_mask);
            const unsigned long rm = img->red_mask >> rs, gm = img->green_mask >> gs,
                                bm = img->blue_mask >> bs;
            for (int x = 0; x < img->width; ++x) {
                const unsigned long px = XGetPixel(const_cast<XImage*>(img), x, y);
                const uint32_t r = rm ? ((px >> rs) & rm) * 255 / rm : 0;
                const uint32_t g = gm ? ((px >> gs) & gm) * 255 / gm : 0;
                const uint32_t b = bm ? ((px >> bs) & bm) * 255 / bm : 0;
                out[x] = 0xff000000u | (r << 16) | (g << 8) | b;
            }
        }
    }

    bool grab_rect(const Rect& r, const Storage& storage, ScreenPixels& out) {
        if (r.width <= 0 || r.height <= 0) return false;
        Slot* slot = has_shm ? grab_shm(r) : nullptr;
        XImage* img = slot ? slot->image : nullptr;
        XImage* plain = nullptr;
        if (!img) {
            ErrorTrap trap(dpy);
            plain = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, static_cast<unsigned>(r.width),
                              static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
            if (trap.failed() && plain) {
                XDestroyImage(plain);
                plain = nullptr;
            }
            img = plain;
        }
        if (!img) return false;
        out.width = r.width;
        out.height = r.height;
        out.x = r.x;
        out.y = r.y;
        if (slot && direct_format(img)) {
            out.stride = static_cast<size_t>(img->bytes_per_line);
            out.data = reinterpret_cast<const uint8_t*>(img->data);
            out.lease = lease_segment(slot->segment);
            return true;
        }
        const size_t stride = static_cast<size_t>(r.width) * 4;
        uint8_t* dst = storage ? storage(r.width, r.height, stride) : nullptr;
        if (dst) convert(img, dst, stride);
        if (plain) XDestroyImage(plain);
        if (!dst) return false;
        out.stride = stride;
        out.data = dst;
        out.lease.reset();
        return true;
    }
};

ScreenGrabber::ScreenGrabber() : impl_(std::make_unique<Impl>()) {}
ScreenGrabber::~ScreenGrabber() = default;

namespace screen_grab_os {

bool open(ScreenGrabber::Impl& impl, std::string& error) {
    if (impl.connect()) return true;
    error = "cannot open X display";
    return false;
}

Layout layout(ScreenGrabber::Impl& impl) {
    Layout layout;
    impl.layout(layout.desktop, layout.primary, layout.monitors);
    return layout;
}

bool grab_area(ScreenGrabber::Impl& impl, const Area& area, const ScreenGrabber::Storage& storage,
               ScreenPixels& out) {
    return impl.grab_rect(area, storage, out);
}

std::string failure_detail() {
    return {};
}

void release_buffers(ScreenGrabber::Impl& impl) {
    impl.release_shm();
}

void trim_buffers(ScreenGrabber::Impl& impl) {
    impl.trim_shm();
}

bool pixels_held(const ScreenGrabber::Impl& impl) {
    return impl.pixels_held();
}

}  // namespace screen_grab_os

}  // namespace platform
