// The rules of the keyboard hook that are the same on both systems.
#include "platform/keyboard_hook.h"
#include "platform/keyboard_hook_os.h"

namespace platform {

bool KeyRepeatFilter::press(long key_code, std::uint32_t time_ms) {
    auto it = held_.find(key_code);
    // Unsigned difference: right across the clock's wrap-around.
    const bool repeat = it != held_.end() && time_ms - it->second < REPEAT_GAP_MS;
    held_[key_code] = time_ms;
    return !repeat;
}

void KeyboardHook::set_rearm_notice(RearmNotice notice) {
    rearm_notice_ = std::move(notice);
}

void join_hook_thread(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

}  // namespace platform
