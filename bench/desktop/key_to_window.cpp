// Times the road from a key press to a program's window being mapped, without the cost of
// starting a helper process per press or polling: the key goes through XTest and the map is
// seen as an event on the root window.
//   velorin2_key_to_window [--painted FILE] <pid> <window title> <key name> <presses> <pause ms>
//   velorin2_key_to_window --close <pid> <window title>
// Prints one line per press with the milliseconds from the key to the map (a window of that pid
// and title mapped, or reparented by the window manager and mapped in its frame). With --painted,
// the program appends a steady-clock stamp (nanoseconds, one line) to FILE when the window's
// first complete paint is done (VELORIN2_BENCH_PAINTED): the line then also gives the
// milliseconds from the key to that paint, or "-" when no stamp came within 5 s. --close asks
// every such window to close (as the window manager's close button does) and waits until they
// are gone. Exits non-zero when a window does not come (or go) within 20 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go while they are looked at: a request about a window that is gone fails,
// which is no reason to stop.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

long window_pid(Display* dpy, Window w) {
    static const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

bool is_target(Display* dpy, Window w, long pid, const std::string& title) {
    char* name = nullptr;
    bool match = false;
    if (XFetchName(dpy, w, &name) && name) match = title == name;
    if (name) XFree(name);
    return match && window_pid(dpy, w) == pid;
}

// The window itself or one of its children (a frame of the window manager holds the client).
bool holds_target(Display* dpy, Window w, long pid, const std::string& title) {
    if (is_target(dpy, w, pid, title)) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool found = false;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i)
            found = holds_target(dpy, children[i], pid, title);
        if (children) XFree(children);
    }
    return found;
}

// Viewable target windows on the screen now.
std::vector<Window> viewable_targets(Display* dpy, Window w, long pid, const std::string& title) {
    std::vector<Window> out;
    XWindowAttributes attrs;
    if (is_target(dpy, w, pid, title) && XGetWindowAttributes(dpy, w, &attrs) &&
        attrs.map_state == IsViewable)
        out.push_back(w);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            auto more = viewable_targets(dpy, children[i], pid, title);
            out.insert(out.end(), more.begin(), more.end());
        }
        if (children) XFree(children);
    }
    return out;
}

bool next_event(Display* dpy, XEvent& ev, Clock::time_point deadline) {
    while (!XPending(dpy)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    XNextEvent(dpy, &ev);
    return true;
}

// The stamps the program wrote so far, one per line.
std::vector<long long> read_stamps(const std::string& file) {
    std::vector<long long> stamps;
    std::ifstream in(file);
    long long ns = 0;
    while (in >> ns) stamps.push_back(ns);
    return stamps;
}

// Milliseconds from `start` to the first stamp after the `known` ones, waiting up to 5 s; -1 when
// none came.
double wait_for_paint(const std::string& file, std::size_t known, Clock::time_point start) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        const std::vector<long long> stamps = read_stamps(file);
        if (stamps.size() > known) {
            const Clock::time_point painted{std::chrono::nanoseconds(stamps[known])};
            return std::chrono::duration<double, std::milli>(painted - start).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

int press_and_time(Display* dpy, long pid, const std::string& title, KeyCode key, int presses,
                   int pause_ms, const std::string& paint_file) {
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, True);
    for (int i = 0; i < presses; ++i) {
        XSync(dpy, True);  // forget earlier events
        const std::size_t known = paint_file.empty() ? 0 : read_stamps(paint_file).size();
        const auto start = Clock::now();
        XTestFakeKeyEvent(dpy, key, True, 0);
        XTestFakeKeyEvent(dpy, key, False, 0);
        XFlush(dpy);
        bool seen = false;
        XEvent ev;
        while (!seen && next_event(dpy, ev, start + std::chrono::seconds(20)))
            seen = ev.type == MapNotify && holds_target(dpy, ev.xmap.window, pid, title);
        if (!seen) {
            std::fprintf(stderr, "no window after 20 s\n");
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (paint_file.empty()) {
            std::printf("%.1f\n", ms);
        } else {
            const double painted = wait_for_paint(paint_file, known, start);
            if (painted < 0)
                std::printf("%.1f -\n", ms);
            else
                std::printf("%.1f %.1f\n", ms, painted);
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return 0;
}

int close_all(Display* dpy, long pid, const std::string& title) {
    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    for (Window w : viewable_targets(dpy, root, pid, title)) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(del);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &ev);
    }
    XFlush(dpy);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!viewable_targets(dpy, root, pid, title).empty()) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "window still open after 20 s\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argv[0];
    std::string paint_file;
    if (argc > 2 && std::strcmp(argv[1], "--painted") == 0) {
        paint_file = argv[2];
        argv += 2;
        argc -= 2;
    }
    const bool close = argc == 4 && std::strcmp(argv[1], "--close") == 0;
    if (!close && argc != 6) {
        std::fprintf(stderr,
                     "usage: %s [--painted FILE] <pid> <title> <key> <presses> <pause ms>\n"
                     "       %s --close <pid> <title>\n",
                     program, program);
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    int rc = 0;
    if (close) {
        rc = close_all(dpy, std::atol(argv[2]), argv[3]);
    } else {
        const KeySym sym = XStringToKeysym(argv[3]);
        const KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        if (!key) {
            std::fprintf(stderr, "no key %s on this keyboard\n", argv[3]);
            rc = 2;
        } else {
            rc = press_and_time(dpy, std::atol(argv[1]), argv[2], key, std::atoi(argv[4]),
                                std::atoi(argv[5]), paint_file);
        }
    }
    XCloseDisplay(dpy);
    return rc;
}
