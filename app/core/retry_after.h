#pragma once
// The service's "come back later": the value of a Retry-After header, either whole seconds
// ("120") or an HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT", and the two older forms), read as a
// delay from `now`, at most a day. A value in the past, out of range or unreadable is no
// delay at all: the caller's own back-off decides.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace retry_after {

inline constexpr std::chrono::seconds MAX_DELAY{24 * 3600};

std::optional<std::chrono::seconds> parse(const std::string& value,
                                          std::chrono::system_clock::time_point now);

// Seconds since the epoch of an HTTP date, or nullopt when it is not one.
std::optional<std::int64_t> parse_http_date(const std::string& text);

}  // namespace retry_after
