#pragma once
// What the policy watch asks of each system: a wake-up for the stop, and the watch itself.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/policy_store.h"

namespace platform::policy_store {

// The system's own handles (a wake-up event, notification handles); defined by its file.
struct WatchState;

struct Watcher::Impl {
    Where where;
    std::function<void()> changed;
    std::atomic<bool> watching{false};
    std::unique_ptr<WatchState, void (*)(WatchState*)> os{nullptr, nullptr};
    std::thread thread;
};

namespace policy_store_os {

// Null when the system gives no wake-up.
std::unique_ptr<WatchState, void (*)(WatchState*)> prepare();
// Watches until woken; sets `watching` once the watch is in place.
void run(Watcher::Impl& impl);
void wake(WatchState& state);

}  // namespace policy_store_os

}  // namespace platform::policy_store
