// The smaller facilities against the real system: the single-instance lock across processes,
// the TCP probe on loopback, thread names, environment and host name, and the screen grab.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/host_name.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/screen_grab.h"
#include "platform/single_instance.h"
#include "platform/tcp_probe.h"
#include "platform/thread_name.h"
#include "wine_checks.h"

namespace wine_checks {

using namespace std::chrono_literals;

namespace {

// Kept apart from 1, the status for a take that failed for another reason, so an unrelated error
// in the child cannot pass for a busy lock.
constexpr int LOCK_HELD_ELSEWHERE = 3;

// Exit status of this program started as "--take-lock": 0 when it got the lock.
int other_process_takes_lock() {
    platform::RunOptions options;
    options.timeout = 30s;
    const auto r = platform::run_process(platform::path_to_utf8(self()), {"--take-lock"}, options);
    // A child that did not exit normally gives -1, which matches neither of the statuses the
    // callers expect (0 and 3), so the check fails instead of reading a meaningless code.
    return r.exited() ? r.exit_code : -1;
}

// A listening loopback socket on a free port; the port or 0.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    int port = 0;
    // Each step depends on the one before, and a failure at any of them leaves port at 0 for the
    // caller to test. The destructor still runs after an early return: it closes the socket if one
    // was made and balances WSAStartup.
    Listener() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        // sin_port is still 0 here, so bind lets the system pick a free port. getsockname then
        // overwrites addr with the port really chosen, in network byte order, hence ntohs below.
        if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(s, 4) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (s != INVALID_SOCKET) closesocket(s);
        WSACleanup();
    }
};

}  // namespace

// Runs in the child process. It asks with a zero wait so that a held lock is reported at once, and
// the lock it may get is given back when the function returns.
int take_lock_role() {
    bool elsewhere = false;
    std::string error;
    auto lock = platform::SingleInstanceLock::acquire(0ms, {}, &error, &elsewhere);
    if (lock) return 0;
    return elsewhere ? LOCK_HELD_ELSEWHERE : 1;
}

void check_single_instance() {
    {
        std::string error;
        auto lock = platform::SingleInstanceLock::acquire(2000ms, {}, &error);
        CHECK_MSG(lock != nullptr, error);
        // The child has to run inside this block, while lock is still alive; after the closing
        // brace the same call is expected to return 0.
        CHECK_EQ(other_process_takes_lock(), LOCK_HELD_ELSEWHERE);
    }
    // Released with its owner: the next program gets it.
    CHECK_EQ(other_process_takes_lock(), 0);
}

void check_tcp_probe() {
    Listener listener;
    CHECK(listener.port != 0);
    // Nobody calls accept: the system completes the handshake for a listening socket by itself, so
    // the probe can connect.
    CHECK(platform::tcp_connect_probe("127.0.0.1", listener.port, 5.0));
    const int port = listener.port;
    // Only the listener goes away between the two probes, so the changed answer comes from the
    // closed port. The member is reset because the destructor would otherwise close the same
    // handle a second time.
    closesocket(listener.s);
    listener.s = INVALID_SOCKET;
    CHECK(!platform::tcp_connect_probe("127.0.0.1", port, 3.0));
    CHECK(!platform::tcp_connect_probe("localhost", port, 1.0));  // names are refused
    CHECK(!platform::tcp_connect_probe("127.0.0.1", 0, 1.0));
}

void check_threads_and_environment() {
    std::string seen;
    // A thread of its own keeps the test thread's name unchanged. The join comes before seen is
    // read, so the captured reference is neither raced nor left dangling.
    std::thread([&] {
        platform::set_current_thread_name("ReadV1Config é");
        seen = platform::current_thread_name();
    }).join();
    if (seen.empty()) {
        wcheck::skip("thread name read back", "GetThreadDescription gave nothing");
    } else {
        CHECK_EQ(seen, "ReadV1Config é");
    }

    // Written through the wide system call, not the platform layer, so that env has to convert the
    // accented text to UTF-8 itself.
    SetEnvironmentVariableW(L"VLR2_SET", wide("valeur é").c_str());
    SetEnvironmentVariableW(L"VLR2_EMPTY", L"");
    // A null value removes the variable, so env has to return no value at all.
    SetEnvironmentVariableW(L"VLR2_UNSET", nullptr);
    CHECK_EQ(platform::env("VLR2_SET"), std::optional<std::string>("valeur é"));
    CHECK_EQ(platform::env("VLR2_EMPTY"), std::optional<std::string>(""));
    CHECK(!platform::env("VLR2_UNSET"));
    CHECK(!platform::host_name().empty());
    CHECK(fs::is_directory(platform::temp_dir()));
    CHECK(platform::executable_dir() == self().parent_path());
}

void check_screen_grab() {
    // A red square at a known place on the desktop.
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
    wc.lpszClassName = L"Vlr2WineRedSquare";
    RegisterClassW(&wc);
    // Window coordinates start at the primary monitor, grabbed pixels at the top left of the whole
    // desktop. With a second monitor on the left, vx could be -1920: the window goes to x = -1880
    // and still shows up in pixel column 40.
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // A popup has no frame, so the whole 64 by 48 area takes the class brush; topmost keeps
    // ordinary windows from covering it.
    HWND square = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP,
                                  vx + 40, vy + 30, 64, 48, nullptr, nullptr, instance, nullptr);
    ShowWindow(square, SW_SHOWNOACTIVATE);
    UpdateWindow(square);

    platform::ScreenGrabber grabber;
    bool copied = false;  // the pixels come in place, never through the caller's storage
    const auto storage = [&](int, int, std::size_t) -> std::uint8_t* {
        copied = true;
        return nullptr;
    };
    platform::ScreenPixels pixels;
    // Four bytes a pixel, with blue first and red third. On a desktop 1920 wide the stride is
    // 7680, so the centre (72, 54) is at byte 54 * 7680 + 72 * 4 = 415008. It reads whatever
    // pixels holds at the time of the call.
    const auto red_at = [&](int x, int y) {
        const std::uint8_t* p = pixels.data + static_cast<std::size_t>(y) * pixels.stride + x * 4;
        return p[0] < 16 && p[1] < 16 && p[2] > 240;
    };
    bool grabbed = false, red = false;
    // The square may take a moment to reach the screen, so each round handles this thread's
    // pending messages, paint included, and grabs again. The colour is looked at only after a
    // successful grab, when there is data to read.
    wcheck::wait_until(5s, [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        grabbed = grabber.grab(storage, pixels);
        red = grabbed && red_at(40 + 32, 30 + 24);
        return red;
    });
    CHECK_MSG(grabbed, grabber.last_error());
    if (grabbed) {
        CHECK(pixels.whole_desktop);
        CHECK_EQ(pixels.width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
        CHECK_EQ(pixels.height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
        CHECK_EQ(pixels.stride, static_cast<std::size_t>(pixels.width) * 4);
        CHECK(red);
        // The opposite corners of the square: the last column inside is 103 and the last row 77.
        CHECK(red_at(40, 30) && red_at(40 + 63, 30 + 47));
        CHECK(pixels.width > 40 + 64 && !red_at(40 + 64 + 2, 30 + 24));
        CHECK(pixels.lease && !copied);
        // Held pixels are not written by the next grab, which takes other memory.
        DestroyWindow(square);
        square = nullptr;
        // pixels keeps its lease during this second grab, so its data must stay valid and still
        // show the red square although the window is gone.
        platform::ScreenPixels later;
        CHECK(grabber.grab(storage, later));
        CHECK(later.data != pixels.data);
        CHECK(red_at(40 + 32, 30 + 24));
    }
    // Still set only when no grab succeeded. The window has to go before its class, which cannot
    // be unregistered while a window uses it.
    if (square) DestroyWindow(square);
    UnregisterClassW(wc.lpszClassName, instance);
    DeleteObject(wc.hbrBackground);
}

}  // namespace wine_checks
