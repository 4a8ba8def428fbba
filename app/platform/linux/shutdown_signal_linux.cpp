/*
 * Turns SIGTERM and SIGINT into handler calls on a detached thread: the signal side writes one
 * byte to a pipe, and the thread blocked on reading it runs the handler.
 */
#include "platform/shutdown_signal.h"

#include <unistd.h>
#include <csignal>
#include <thread>

namespace platform {
namespace {
int g_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);  // async-signal-safe wake-up of the waiting thread
}
}  // namespace

void install_shutdown_handler(std::function<void()> handler) {
    if (g_pipe[0] != -1 || ::pipe(g_pipe) != 0) return;
    std::thread([handler = std::move(handler)] {
        char byte;
        while (::read(g_pipe[0], &byte, 1) == 1) handler();
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESTART, a signal taken by the reading thread could fail its read() and end the
    // loop.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace platform
