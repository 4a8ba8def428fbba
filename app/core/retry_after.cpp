/*
 * Turns a Retry-After value into a bounded wait. parse() trims the text and reads it as seconds if
 * it is all digits, otherwise as a date through parse_http_date(), from which it subtracts the
 * caller's clock. The date reader splits the text into words, picks the form by their number and
 * punctuation, and passes the fields to to_epoch(), which checks the time of day and counts the
 * seconds. Malformed text comes back as nullopt from each step.
 */
#include "core/retry_after.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <vector>

namespace retry_after {
namespace {

constexpr std::size_t MAX_TEXT = 64;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The length limits enforce the fixed width of a field and, as callers here ask for four digits at
// most, keep std::stoi within int. A sign fails the digit test, so "-1" is nullopt.
std::optional<int> number(const std::string& text, std::size_t min_len, std::size_t max_len) {
    if (text.size() < min_len || text.size() > max_len || !all_digits(text)) return std::nullopt;
    return std::stoi(text);
}

// The match is exact, case included: "Nov" gives 11, "nov" gives nullopt.
std::optional<int> month_of(const std::string& name) {
    static const std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < MONTHS.size(); ++i)
        if (name == MONTHS[i]) return static_cast<int>(i) + 1;
    return std::nullopt;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy =
        (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> to_epoch(int year, int month, int day, const std::string& clock) {
    if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return std::nullopt;
    const auto h = number(clock.substr(0, 2), 2, 2);
    const auto mi = number(clock.substr(3, 2), 2, 2);
    const auto s = number(clock.substr(6, 2), 2, 2);
    // Second 60 is let through for a leap second; it counts as the first second of the next
    // minute.
    if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    if (year < 1970 || day < 1 || day > 31) return std::nullopt;
    return days_from_civil(year, month, day) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// A run of spaces is one separator, so asctime's padded day still gives five words. No word is
// ever empty, which the back() calls in parse_http_date() rely on.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(const std::string& raw) {
    const std::string text = trimmed(raw);
    if (text.size() > MAX_TEXT) return std::nullopt;
    const std::vector<std::string> w = words(text);
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (w.size() == 6 && w[0].size() == 4 && w[0].back() == ',' && w[5] == "GMT") {
        const auto day = number(w[1], 2, 2);
        const auto month = month_of(w[2]);
        const auto year = number(w[3], 4, 4);
        if (day && month && year) return to_epoch(*year, *month, *day, w[4]);
        return std::nullopt;
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT" (two-digit years: 70–99 → 19xx).
    if (w.size() == 4 && w[0].back() == ',' && w[3] == "GMT" && w[1].size() == 9 &&
        w[1][2] == '-' && w[1][6] == '-') {
        const auto day = number(w[1].substr(0, 2), 2, 2);
        const auto month = month_of(w[1].substr(3, 3));
        const auto yy = number(w[1].substr(7, 2), 2, 2);
        if (day && month && yy)
            return to_epoch(*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day, w[2]);
        return std::nullopt;
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    if (w.size() == 5) {
        const auto month = month_of(w[1]);
        const auto day = number(w[2], 1, 2);
        const auto year = number(w[4], 4, 4);
        if (month && day && year) return to_epoch(*year, *month, *day, w[3]);
    }
    return std::nullopt;
}

std::optional<std::chrono::seconds> parse(const std::string& raw,
                                          std::chrono::system_clock::time_point now) {
    const std::string text = trimmed(raw);
    if (text.empty() || text.size() > MAX_TEXT) return std::nullopt;
    std::int64_t delay = 0;
    if (all_digits(text)) {
        // More digits than a day needs can only be capped: no overflow on the way.
        if (text.size() > 9) return MAX_DELAY;
        delay = std::stoll(text);
    } else {
        const auto when = parse_http_date(text);
        if (!when) return std::nullopt;
        // The clock is cut to whole seconds, so the delay to a date rounds up by less than a
        // second rather than falling short.
        const auto now_s =
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        delay = *when - now_s;
    }
    // Catches "0" as well as a date equal to or before now.
    if (delay <= 0) return std::nullopt;
    return std::min(std::chrono::seconds(delay), MAX_DELAY);
}

}  // namespace retry_after
