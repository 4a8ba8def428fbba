#pragma once
// What both keyboard hooks share. Inside platform/ only.
#include <cstdint>
#include <map>
#include <thread>

namespace platform {

// Tells a new press from the key-downs a held key repeats. A key-down of a held key later than
// REPEAT_GAP_MS after the previous one is a new press again, so a key-up that never arrived
// (hook removed meanwhile) cannot silence the key for good. Times are the system's millisecond
// event clock, which wraps around.
class KeyRepeatFilter {
  public:
    static constexpr std::uint32_t REPEAT_GAP_MS = 1500;

    // True for a new press; either way the key counts as held from `time_ms`.
    bool press(long key_code, std::uint32_t time_ms);
    void release(long key_code) { held_.erase(key_code); }
    // Forgets every held key (key-ups may have been missed).
    void clear() { held_.clear(); }

  private:
    std::map<long, std::uint32_t> held_;  // key code -> time of its last key-down
};

// Joins the hook's thread, or lets it go when the hook is destroyed on that very thread.
void join_hook_thread(std::thread& thread);

}  // namespace platform
