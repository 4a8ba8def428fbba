/*
 * Checks how loosely typed JSON values become a boolean, a text or an integer, and how the first
 * filled field of a record is picked. The conversions are driven by tables of value and expected
 * result, and a failing row prints its value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/json_fields.h"

using json_fields::Json;

TEST(Values, TruthyIsFalseOnlyForEmptyValues) {
    // Strings count by length, not content: "0" is true although the number 0 is false.
    const std::vector<std::pair<Json, bool>> cases = {
        {nullptr, false},
        {false, false},
        {true, true},
        {0, false},
        {0.0, false},
        {2, true},
        {-1, true},
        {"", false},
        {"0", true},
        {Json::array(), false},
        {Json::array({1}), true},
        {Json::object(), false},
        {Json{{"a", 1}}, true},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(json_fields::truthy(value), expected) << value;
}

TEST(Values, AsTextGivesTheFieldsTextForm) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {nullptr, ""}, {"abc", "abc"}, {42, "42"},     {-7, "-7"},
        {2.0, "2.0"},  {1.5, "1.5"},   {true, "True"}, {false, "False"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(json_fields::as_text(value), expected) << value;
}

TEST(Values, AsIntIsLenient) {
    // Text must be a whole integer once blanks are trimmed, so "1.5" gives 0, while the number 7.9
    // is cut to 7.
    const std::vector<std::pair<Json, std::int64_t>> cases = {
        {nullptr, 0}, {"", 0}, {" 12 ", 12}, {"+3", 3}, {"-4", -4},         {"1.5", 0},
        {"abc", 0},   {7, 7},  {7.9, 7},     {true, 1}, {Json::array(), 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(json_fields::as_int(value), expected) << value;
    EXPECT_EQ(json_fields::as_int("x", -1), -1);
}

TEST(Values, AsIntOutsideTheRangeGivesTheFallback) {
    // The fallback is -1 so that a refused value cannot pass for a genuine 0, as -0.5 gives. A
    // double of 2^63 is one above INT64_MAX and is refused, while -2^63 is exactly INT64_MIN and
    // fits.
    const std::vector<std::pair<Json, std::int64_t>> cases = {
        {1e308, -1},
        {-1e308, -1},
        {9223372036854775808.0, -1},  // 2^63
        {-9223372036854775808.0, INT64_MIN},
        {Json::parse("99999999999999999999"), -1},
        {Json::parse("18446744073709551615"), -1},
        {Json::parse("9223372036854775807"), INT64_MAX},
        {"99999999999999999999", -1},
        {std::numeric_limits<double>::quiet_NaN(), -1},
        {-0.5, 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(json_fields::as_int(value, -1), expected) << value;
}

TEST(Values, FirstTextSkipsEmptyFields) {
    Json rec = {{"label", ""}, {"name", "Imprimante"}};
    EXPECT_EQ(json_fields::first_text(rec, {"label", "name"}), "Imprimante");
    // An array has no named fields and yields empty text.
    EXPECT_EQ(json_fields::first_text(Json::array(), {"label"}), "");
}
