/*
 * Runs one piece of work again and again at the times a RetrySchedule gives. loop() sleeps on the
 * condition variable until the schedule is due; run_if_due() does the work without the lock, then
 * feeds the outcome back to set the next due time. State is shared with the detached thread, so it
 * outlives the owner while a check is still running.
 */
#include "controller/repeating_check.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "platform/thread_name.h"

struct RepeatingCheck::State {
    State(Timing t, Work w)
        : timing(std::move(t)),
          work(std::move(w)),
          schedule(timing.rule, timing.clock, timing.random) {}

    Timing timing;
    Work work;
    mutable std::mutex mutex;
    std::condition_variable wake;
    // Declared after timing because members are built in declaration order and this one is built
    // from timing's fields.
    RetrySchedule schedule;  // guarded by mutex
    bool stopped = false;
    bool running = false;
    bool first = true;

    bool run_if_due();
    void loop();
};

bool RepeatingCheck::State::run_if_due() {
    bool is_first = false;
    {
        std::lock_guard lock(mutex);
        if (stopped || running || !schedule.is_due()) return false;
        // Marks the check as taken before the lock is released, so a second caller gets false
        // instead of running the work at the same time.
        running = true;
        is_first = first;
        first = false;
    }
    Outcome outcome;
    try {
        outcome = work(is_first);
    } catch (const std::exception& e) {
        logging::error(logging::Area::Worker,
                       std::string("vérification en arrière-plan : ") + e.what());
        outcome.ok = false;
    }
    std::lock_guard lock(mutex);
    running = false;
    if (outcome.ok) {
        schedule.after_success();
    } else {
        std::optional<RetrySchedule::TimePoint> floor;
        // Counted from the end of the work: a retry_after of 120 seconds puts the floor at now +
        // 120 s.
        if (outcome.retry_after.count() > 0) floor = schedule.now() + outcome.retry_after;
        schedule.after_failure(floor);
    }
    return true;
}

void RepeatingCheck::State::loop() {
    for (;;) {
        {
            std::unique_lock lock(mutex);
            for (;;) {
                if (stopped) return;
                // Asleep far past the due time: a fleet waking together spreads out.
                schedule.spread_if_overslept(2 * timing.poll, timing.wake_spread);
                const auto left = schedule.remaining();
                if (left && left->count() == 0) break;
                // Sleeps one poll at most, so the wall clock is read again: with 10 minutes left
                // and a poll of 60 s, the thread wakes after 60 s.
                const auto wait = left ? std::min(*left, timing.poll) : timing.poll;
                wake.wait_for(lock, wait);
            }
        }
        run_if_due();
    }
}

RepeatingCheck::RepeatingCheck(Timing timing, Work work)
    : state_(std::make_shared<State>(std::move(timing), std::move(work))) {}

RepeatingCheck::~RepeatingCheck() {
    stop();
}

void RepeatingCheck::arm(std::chrono::milliseconds first_delay) {
    std::lock_guard lock(state_->mutex);
    state_->schedule.due_at(state_->schedule.now() + first_delay);
}

void RepeatingCheck::start(const char* thread_name, std::chrono::milliseconds first_delay) {
    arm(first_delay);
    platform::start_detached_thread(thread_name, [state = state_] { state->loop(); });
}

bool RepeatingCheck::run_if_due() {
    return state_->run_if_due();
}

std::optional<RetrySchedule::TimePoint> RepeatingCheck::due() const {
    std::lock_guard lock(state_->mutex);
    return state_->schedule.due();
}

void RepeatingCheck::stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->wake.notify_all();
}
