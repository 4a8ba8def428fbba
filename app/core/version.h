#pragma once
// Release-number parsing and ordering for the updater: epoch, release, pre-, post- and
// development releases and a local label, compared without regard to case.
#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace version {

// A whole number kept as its digits (no leading zeros), so huge numbers still compare right.
struct Number {
    std::string digits;  // "0" for zero
    std::strong_ordering operator<=>(const Number& other) const;
    bool operator==(const Number& other) const = default;
};

struct Version {
    Number epoch;
    std::vector<Number> release;                // trailing zeros removed for comparison
    std::optional<std::pair<int, Number>> pre;  // rank 0 = a, 1 = b, 2 = rc
    std::optional<Number> post;
    std::optional<Number> dev;
    std::vector<std::string> local;  // lower case segments
};

// The parsed version, or nullopt when the text does not fit the version form. A leading
// "v"/"V" followed by a digit is dropped.
std::optional<Version> parse(const std::string& text);

// <0, 0 or >0.
int compare(const Version& a, const Version& b);

// Convenience for callers holding texts: nullopt when either text is invalid.
std::optional<int> compare_texts(const std::string& a, const std::string& b);

}  // namespace version
