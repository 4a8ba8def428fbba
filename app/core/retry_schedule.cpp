/*
 * Keeps one due time and one count of failures, which move as the owner reports outcomes.
 * after_failure() and after_success() set the next time from the rule and a random draw; the owner
 * asks is_due() or remaining() and reports again after the attempt. Reaching the due time clears
 * nothing: it stays set until a further call replaces or resets it.
 */
#include "core/retry_schedule.h"

#include <QRandomGenerator>

#include <algorithm>

RetrySchedule::RetrySchedule(Rule rule, Clock clock, Random random)
    : rule_(rule), clock_(std::move(clock)), random_(std::move(random)) {}

RetrySchedule::TimePoint RetrySchedule::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

double RetrySchedule::draw() const {
    const double value = random_ ? random_() : QRandomGenerator::global()->generateDouble();
    return std::clamp(value, 0.0, 1.0);
}

RetrySchedule::Millis RetrySchedule::backoff_bound(const Rule& rule, int failures) {
    const Millis cap = std::max(rule.cap, Millis(0));
    Millis bound = std::max(rule.base, Millis(1));
    // Doubling stops at the cap, so a large failure count cannot overflow. With base 60000 and cap
    // 1800000, 4 failures give 960000; 5 reach 1920000, cut to 1800000.
    for (int i = 0; i < failures && bound < cap; ++i) bound *= 2;
    return std::min(bound, cap);
}

RetrySchedule::TimePoint RetrySchedule::after_failure(std::optional<TimePoint> not_before) {
    const Millis bound = backoff_bound(rule_, failures_);
    // Counted after the bound is taken, so the first failure draws within base, not twice base.
    ++failures_;
    const auto wait = Millis(static_cast<Millis::rep>(draw() * static_cast<double>(bound.count())));
    TimePoint when = now() + wait;
    // The cap limits only the drawn wait: a later not_before is taken whole.
    if (not_before && *not_before > when) when = *not_before;
    due_ = when;
    return when;
}

std::optional<RetrySchedule::TimePoint> RetrySchedule::after_success() {
    failures_ = 0;
    if (rule_.period <= Millis(0)) {
        due_.reset();
        return due_;
    }
    // period · (1 − j + 2j · u): evenly spread over period ± j.
    const double factor = 1.0 - rule_.period_jitter + 2.0 * rule_.period_jitter * draw();
    due_ = now() +
           Millis(static_cast<Millis::rep>(static_cast<double>(rule_.period.count()) * factor));
    return due_;
}

void RetrySchedule::due_now() {
    due_ = now();
}

void RetrySchedule::due_at(TimePoint when) {
    failures_ = 0;
    due_ = when;
}

void RetrySchedule::raise_due_to(TimePoint floor) {
    if (due_ && *due_ < floor) due_ = floor;
}

void RetrySchedule::clear() {
    failures_ = 0;
    due_.reset();
}

bool RetrySchedule::is_due() const {
    return due_ && now() >= *due_;
}

std::optional<RetrySchedule::Millis> RetrySchedule::remaining() const {
    if (!due_) return std::nullopt;
    // Fractions of a millisecond are dropped, so this can give 0 just before is_due() turns true.
    const auto left = std::chrono::duration_cast<Millis>(*due_ - now());
    return std::max(left, Millis(0));
}

bool RetrySchedule::spread_if_overslept(Millis late_after, Millis spread) {
    if (!due_ || now() - *due_ <= late_after) return false;
    due_ = now() + Millis(static_cast<Millis::rep>(draw() * static_cast<double>(spread.count())));
    return true;
}
