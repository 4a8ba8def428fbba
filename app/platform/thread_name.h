#pragma once
// Names the calling thread so that debuggers and process viewers show what it does, and starts
// detached named threads.
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

// Best effort: an unsupported system or a too-long name is silently cut or ignored.
void set_current_thread_name(const std::string& name);
// The calling thread's name ("" when unknown).
std::string current_thread_name();

// Starts `fn` on a detached thread named `name`. The function must own everything it uses
// (copies, shared pointers): nobody joins the thread. False when no thread could be started.
template <class Fn>
bool start_detached_thread(std::string name, Fn&& fn) {
    try {
        std::thread([name = std::move(name), fn = std::forward<Fn>(fn)]() mutable {
            set_current_thread_name(name);
            try {
                fn();
            } catch (...) {
                // A worker's failure must never end the process.
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace platform
