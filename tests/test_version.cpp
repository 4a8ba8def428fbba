/*
 * Checks how version texts are ordered and which ones are accepted. Most tests go through cmp(),
 * which wants both texts to be readable and returns -1, 0 or 1. They cover a complete order,
 * different spellings of one version, and strict pairs tried both ways round. The last test asks
 * version::parse() directly and expects no value for malformed texts.
 */
#include <gtest/gtest.h>

#include "core/version.h"

namespace {

int cmp(const std::string& a, const std::string& b) {
    auto r = version::compare_texts(a, b);
    EXPECT_TRUE(r.has_value()) << a << " vs " << b;
    // 99 is none of the three results, so an unreadable text also fails the caller's comparison
    // instead of throwing.
    return r.value_or(99);
}

}  // namespace

TEST(Version, DocumentedOrderHolds) {
    const std::vector<std::string> ordered = {"2.1.8rc1",   "2.1.8",        "2.1.8.post1",
                                              "2.1.9.dev1", "2.1.9a1",      "2.1.9b2",
                                              "2.1.9",      "2.2.0-beta.1", "2.2.0"};
    // Compares all 9 texts with each other and with themselves, 81 pairs, not just the neighbours.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(cmp(ordered[i], ordered[j]), expected) << ordered[i] << " vs " << ordered[j];
        }
}

TEST(Version, EqualForms) {
    const std::vector<std::pair<std::string, std::string>> equal = {
        {"2.1.9", "2.1.9.0"},      {"2.1", "2.1.0"},
        {"v2.2.0", "2.2.0"},       {"V2.2.0", "2.2.0"},
        {"2.01.8", "2.1.8"},       {" 2.1.8 ", "2.1.8"},
        {"2.1.8RC1", "2.1.8rc1"},  {"2.1.8-rc-1", "2.1.8rc1"},
        {"2.1.8c1", "2.1.8rc1"},   {"2.1.8pre1", "2.1.8preview1"},
        {"2.1.8alpha", "2.1.8a0"}, {"2.1.8-1", "2.1.8.post1"},
        {"2.1.8rev2", "2.1.8_r2"}, {"2.1.8.post", "2.1.8post0"},
        {"0!2.1.8", "2.1.8"},      {"2.1.8dev", "2.1.8.dev0"},
    };
    for (const auto& [a, b] : equal) EXPECT_EQ(cmp(a, b), 0) << a << " vs " << b;
}

TEST(Version, StrictOrderCases) {
    // "1!0.1" beats "9.9.9" because the epoch is compared first. The last pair exceeds 64 bits, so
    // such numbers must not be cut to fit.
    const std::vector<std::pair<std::string, std::string>> less = {
        {"2.1.8a5", "2.1.8b1"},         {"2.1.8b9", "2.1.8rc1"},
        {"2.1.8rc1", "2.1.8rc2"},       {"2.1.8.dev1", "2.1.8a1"},
        {"2.1.8a1.dev1", "2.1.8a1"},    {"2.1.8.post1.dev1", "2.1.8.post1"},
        {"2.1.8", "2.1.8+local"},       {"2.1.8+abc", "2.1.8+1"},
        {"2.1.8+1", "2.1.8+1.a"},       {"9.9.9", "1!0.1"},
        {"2.1.10", "2.1.100"},          {"2.9", "2.10"},
        {"2.1.8.post1", "2.1.8.post2"}, {"2.1.8.dev1", "2.1.8.dev2"},
        {"2.1.8", "2.1.8.0.1"},         {"99999999999999999999998", "99999999999999999999999"},
    };
    for (const auto& [a, b] : less) {
        EXPECT_EQ(cmp(a, b), -1) << a << " < " << b;
        EXPECT_EQ(cmp(b, a), 1) << b << " > " << a;
    }
}

TEST(Version, InvalidTextsAreRefused) {
    // A space inside is refused, although spaces around a version are accepted above.
    for (const std::string bad : {"latest", "2.x", "", "v", "2.1.8 beta", "2..1", ".2", "2.1.",
                                  "2.1.8+", "2.1.8+a..b", "2.1.8-", "x2.1", "2.1.8gamma", "!2"}) {
        EXPECT_FALSE(version::parse(bad).has_value()) << bad;
    }
}
