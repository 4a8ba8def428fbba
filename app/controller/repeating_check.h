#pragma once
// A background check that runs after a start-up delay, then again and again by the common
// schedule (core/retry_schedule.h): its period with jitter after a success, the back-off with the
// service's Retry-After as a floor after a failure. Due times are on the wall clock: the thread
// looks at it at least every `poll`, so a machine that slept past a due check runs it soon after
// waking (spread over a few minutes). The thread owns what it uses; stop() (or the destructor)
// ends its wait without waiting for a check in flight.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/retry_schedule.h"

class RepeatingCheck {
  public:
    struct Outcome {
        bool ok = true;
        std::chrono::seconds retry_after{0};  // failure: the service asked to wait this long
    };
    // One check; `first` is true for the start-up one.
    using Work = std::function<Outcome(bool first)>;

    struct Timing {
        RetrySchedule::Rule rule;
        RetrySchedule::Clock clock;    // empty: the system clock
        RetrySchedule::Random random;  // empty: a random generator
        std::chrono::milliseconds poll{60000};
        // A due time missed by more than this (sleep) moves to a random point of `wake_spread`.
        std::chrono::milliseconds wake_spread{5 * 60000};
    };

    RepeatingCheck(Timing timing, Work work);
    ~RepeatingCheck();
    RepeatingCheck(const RepeatingCheck&) = delete;
    RepeatingCheck& operator=(const RepeatingCheck&) = delete;

    // The first check `first_delay` from now; no thread (tests drive run_if_due themselves).
    void arm(std::chrono::milliseconds first_delay);
    // arm(), then a detached thread of that name runs each check when it is due.
    void start(const char* thread_name, std::chrono::milliseconds first_delay);
    // Runs the check when it is due (and none runs); true when it ran.
    bool run_if_due();
    std::optional<RetrySchedule::TimePoint> due() const;
    void stop();

  private:
    struct State;
    std::shared_ptr<State> state_;
};
