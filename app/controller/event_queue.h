#pragma once
// The one channel from background threads to the windows: any thread posts (action, data)
// events, the GUI thread takes them without waiting, in posting order.
#include <any>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

struct Event {
    std::string action;
    std::any data;  // empty for "settings", "check_update", "shutdown_for_update"
};

class EventQueue {
  public:
    void post(std::string action, std::any data = {});
    // The oldest event, or nullopt at once when there is none.
    std::optional<Event> try_take();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::deque<Event> events_;
};
