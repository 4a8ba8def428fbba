// The one rule for "when next": full-jitter back-off with its cap, the service's Retry-After as
// a floor, periodic repeats with their jitter, a due time slept past; Retry-After in both of its
// forms; the staged-release formula against independently computed SHA-256 values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/retry_after.h"
#include "core/retry_schedule.h"
#include "core/staged_rollout.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;
using Json = nlohmann::ordered_json;

// 2026-10-21 07:28:00 UTC
const TimePoint T0 = TimePoint(std::chrono::seconds(1792567680));

// The clock and the random draw handed to a schedule. Both lambdas capture this, so changing now
// or draw affects schedules already made, and the object must outlive them and stay where it is.
struct VirtualTime {
    TimePoint now = T0;
    double draw = 0.5;
    RetrySchedule make(RetrySchedule::Rule rule) {
        return RetrySchedule(
            rule, [this] { return now; }, [this] { return draw; });
    }
};

// A period left at 0 makes a one-off task, for which after_success() returns nothing.
RetrySchedule::Rule rule(std::chrono::milliseconds base, std::chrono::milliseconds cap,
                         std::chrono::milliseconds period = 0ms) {
    RetrySchedule::Rule r;
    r.base = base;
    r.cap = cap;
    r.period = period;
    return r;
}

}  // namespace

TEST(RetrySchedule, FailuresWaitARandomShareOfADoublingBoundUpToTheCap) {
    VirtualTime t;
    t.draw = 0.999999;  // the top of each bound
    RetrySchedule s = t.make(rule(60s, 16min));
    // The bound doubles from the 60 s base, 60, 120, 240, 480, 960, and then stays at the 16 min
    // cap, which is 960 s.
    const std::vector<std::chrono::seconds> bounds = {60s, 120s, 240s, 480s, 960s, 960s, 960s};
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const auto wait = s.after_failure() - t.now;
        EXPECT_LE(wait, bounds[i]) << "failure " << i;
        // With this draw the longest wait is about 959.999 s, so a margin of 1 s proves the wait
        // sits at the top of its bound.
        EXPECT_GT(wait, bounds[i] - 1s) << "failure " << i;
    }
    t.draw = 0.0;  // the bottom: at once
    EXPECT_EQ(s.after_failure(), t.now);
    t.draw = 0.25;
    // After eight failures the bound is still the cap: 0.25 × 960 s = 240 s.
    EXPECT_EQ(s.after_failure() - t.now, 240s);
}

TEST(RetrySchedule, RetryAfterIsAFloorNeverACeiling) {
    VirtualTime t;
    t.draw = 0.0;
    RetrySchedule s = t.make(rule(60s, 16min));
    // A draw of 0 would retry at once, so the whole 120 s comes from the service's floor.
    EXPECT_EQ(s.after_failure(t.now + 120s), t.now + 120s);
    t.draw = 0.999999;  // the back-off is longer than the service asked: it stands
    const TimePoint later = s.after_failure(t.now + 10s);
    // The second failure has a bound of 120 s, so the back-off gives almost 120 s and the 10 s
    // floor changes nothing.
    EXPECT_GT(later - t.now, 119s);
    EXPECT_EQ(s.failures(), 2);
}

TEST(RetrySchedule, DueOnTheWallClockAndForgottenAfterASuccess) {
    VirtualTime t;
    t.draw = 0.5;
    RetrySchedule s = t.make(rule(60s, 16min));
    s.after_failure();
    s.after_failure();
    EXPECT_FALSE(s.is_due());
    // The second failure's bound is 120 s, and half of it is 60 s.
    EXPECT_EQ(s.remaining(), std::optional<std::chrono::milliseconds>(60s));
    t.now += 60s;
    EXPECT_TRUE(s.is_due());
    EXPECT_EQ(s.remaining(), std::optional<std::chrono::milliseconds>(0ms));
    EXPECT_EQ(s.after_success(), std::nullopt) << "a one-off task has nothing more to do";
    EXPECT_EQ(s.failures(), 0);
    // Back to the first bound: 0.5 × 60 s = 30 s. Had the failures been kept, the third bound of
    // 240 s would give 120 s.
    EXPECT_EQ(s.after_failure() - t.now, 30s) << "the back-off starts over";
}

TEST(RetrySchedule, RepeatsComeEveryPeriodWithinTenPercent) {
    VirtualTime t;
    RetrySchedule s = t.make(rule(5min, 6h, 6h));
    const std::vector<std::pair<double, std::chrono::minutes>> cases = {
        {0.0, 324min}, {0.5, 360min}, {0.999999, 396min}};
    for (const auto& [draw, expected] : cases) {
        t.draw = draw;
        const auto wait = *s.after_success() - t.now;
        EXPECT_NEAR(std::chrono::duration<double>(wait).count(),
                    std::chrono::duration<double>(expected).count(), 1.0)
            << draw;
    }
}

TEST(RetrySchedule, ADueTimeSleptPastSpreadsOverTheNextMinutes) {
    VirtualTime t;
    RetrySchedule s = t.make(rule(5min, 6h, 6h));
    s.due_at(t.now + 1h);
    t.now += 1h + 90s;  // only just late: runs now
    // 90 s late is within the 2 min tolerance, so the due time is left alone.
    EXPECT_FALSE(s.spread_if_overslept(2min, 5min));
    EXPECT_TRUE(s.is_due());
    t.now += 10h;  // the laptop slept through the evening
    t.draw = 0.4;
    EXPECT_TRUE(s.spread_if_overslept(2min, 5min));
    // The new due time is now plus the draw's share of the 5 min spread: 0.4 × 5 min = 2 min. It
    // equals the tolerance only by the choice of draw.
    EXPECT_EQ(*s.due(), t.now + 2min);
    t.now += 2min;
    EXPECT_TRUE(s.is_due());
}

TEST(RetryAfter, ReadsSecondsAndHttpDatesCappedAtADay) {
    struct Case {
        const char* value;
        // The wait counted from T0, 07:28:00, so a date at 07:30:00 gives 120 s. Longer waits are
        // cut to 86400 s, even when the digits overflow an integer. Zero, a past date and
        // unreadable text all give nullopt, never a zero delay.
        std::optional<std::chrono::seconds> delay;
    };
    const std::vector<Case> cases = {
        {"120", 120s},
        {" 7 ", 7s},
        {"86400", 86400s},
        {"90000", 86400s},
        {"99999999999999999999", 86400s},
        {"Wed, 21 Oct 2026 07:30:00 GMT", 120s},
        {"Wednesday, 21-Oct-26 07:29:00 GMT", 60s},
        {"Wed Oct 21 07:28:30 2026", 30s},
        {"Thu, 22 Oct 2026 09:00:00 GMT", 86400s},
        {"0", std::nullopt},
        {"Wed, 21 Oct 2026 07:00:00 GMT", std::nullopt},  // in the past
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"Wed, 32 Oct 2026 07:30:00 GMT", std::nullopt},
        {"Wed, 21 Foo 2026 07:30:00 GMT", std::nullopt},
        {"Wed, 21 Oct 2026 25:30:00 GMT", std::nullopt},
        {"Wed, 21 Oct 2026 07:30:00 CET", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retry_after::parse(c.value, T0), c.delay) << '"' << c.value << '"';
}

// Expected buckets: Python's hashlib, int.from_bytes(sha256(id + version), "big") % 100.
TEST(StagedRollout, TwoInstallsAtFiftyPercentDecideByTheirIdAndCriticalOverrides) {
    // The same id and version always give the same bucket, from 0 to 99, so an install does not
    // change its mind between checks.
    EXPECT_EQ(staged_rollout::bucket("poste-a-0001", "2.2.0"), 11);
    EXPECT_EQ(staged_rollout::bucket("poste-b-0002", "2.2.0"), 86);
    EXPECT_EQ(staged_rollout::bucket("3f2a9c1e5b7d4e60a1b2c3d4e5f60718", "2.2.0"), 24);
    EXPECT_EQ(staged_rollout::bucket("9b8c7d6e5f4a3b2c1d0e0f1a2b3c4d5e", "2.2.0"), 6);

    Json release = {{"version", "2.2.0"}, {"rollout_percent", 50}};
    // Buckets 11 and 86 fall on either side of 50.
    EXPECT_TRUE(staged_rollout::takes_release("poste-a-0001", release));
    EXPECT_FALSE(staged_rollout::takes_release("poste-b-0002", release));
    release["critical"] = true;
    EXPECT_TRUE(staged_rollout::takes_release("poste-b-0002", release));

    struct Case {
        Json percent;
        bool a, b;
    };
    // An install takes the release when its bucket is strictly below the percentage: bucket 11 is
    // out at 11 and in at 12, bucket 86 is out at 86 and in at 87. Values beyond 100 or below 0
    // act as everybody and nobody.
    const std::vector<Case> cases = {
        {nullptr, true, true},  // absent: everybody, as before
        {0, false, false},     {11, false, false}, {12, true, false}, {86, true, false},
        {87, true, true},      {100, true, true},  {250, true, true}, {-3, false, false},
        {"50", true, true},  // not a number: as if absent
    };
    for (const Case& c : cases) {
        Json r = {{"version", "2.2.0"}};
        // A null row leaves the key out, so it tests a missing percentage and not a null one.
        if (!c.percent.is_null()) r["rollout_percent"] = c.percent;
        EXPECT_EQ(staged_rollout::takes_release("poste-a-0001", r), c.a) << r.dump();
        EXPECT_EQ(staged_rollout::takes_release("poste-b-0002", r), c.b) << r.dump();
    }
}
