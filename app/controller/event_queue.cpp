/*
 * Guards one deque with a mutex: posts from different threads line up at the back, and the taker
 * empties the front without waiting for an event.
 */
#include "controller/event_queue.h"

void EventQueue::post(std::string action, std::any data) {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{std::move(action), std::move(data)});
}

std::optional<Event> EventQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}
