#pragma once
// "When next" for every loop that talks to the service: after a failure, capped exponential
// back-off with full jitter (a random wait between 0 and min(cap, base · 2^failures)), never
// shorter than what the service asked for with Retry-After; after a success, the next periodic
// repeat (period ± jitter), or nothing for a one-off task. Times are on the wall clock, so a
// machine that slept past a due time finds it due on waking. Clock and random source are
// injectable so that tests and the fleet benchmark are exact. Not thread-safe: one owner.
#include <chrono>
#include <functional>
#include <optional>

class RetrySchedule {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // A uniform draw in [0, 1).
    using Random = std::function<double()>;
    using TimePoint = std::chrono::system_clock::time_point;
    using Millis = std::chrono::milliseconds;

    struct Rule {
        Millis base{60000};
        Millis cap{30 * 60000};
        Millis period{0};  // 0: nothing after a success
        double period_jitter = 0.10;
    };

    explicit RetrySchedule(Rule rule, Clock clock = {}, Random random = {});

    // After a failure: the next attempt, at least `not_before` (the service's Retry-After).
    TimePoint after_failure(std::optional<TimePoint> not_before = std::nullopt);
    // After a success: back-off forgotten; the next periodic repeat, or none.
    std::optional<TimePoint> after_success();
    // Due now (a forced attempt); back-off kept.
    void due_now();
    // A fixed first time (a start-up delay); back-off forgotten.
    void due_at(TimePoint when);
    // Moves the due time to `floor` when it is earlier; back-off kept.
    void raise_due_to(TimePoint floor);
    // Nothing scheduled (a one-off task with nothing left to do).
    void clear();

    std::optional<TimePoint> due() const { return due_; }
    bool is_due() const;
    // How long until due (0 when due; nullopt when nothing is scheduled).
    std::optional<Millis> remaining() const;
    int failures() const { return failures_; }
    TimePoint now() const;
    const Rule& rule() const { return rule_; }

    // A due time left far behind (the machine slept, the process was frozen) moves to a random
    // point of the next `spread`, so that a fleet waking together does not ask at once.
    // True when it moved.
    bool spread_if_overslept(Millis late_after, Millis spread);

    // The capped exponential bound for `failures` earlier failures.
    static Millis backoff_bound(const Rule& rule, int failures);

  private:
    double draw() const;

    Rule rule_;
    Clock clock_;
    Random random_;
    int failures_ = 0;
    std::optional<TimePoint> due_;
};
