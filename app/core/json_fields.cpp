/*
 * Turns loosely typed JSON values into booleans, text and 64-bit integers without throwing over a
 * missing field or an unexpected type. A missing member comes back from field as a shared null,
 * which truthy, as_text and as_int accept, so calls chain without checks; first_text does this
 * over a list of keys. Conversions that would lose range or leave unread text give the caller's
 * fallback.
 */
#include "core/json_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace json_fields {

bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0.0;
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        // Binary and discarded values end here and count as empty.
        default:
            return false;
    }
}

const Json& field(const Json& obj, const std::string& key) {
    // Static because the function returns a reference. A found field refers into `obj` itself, so
    // the result must not outlive the object passed in.
    static const Json NULL_VALUE;
    if (!obj.is_object()) return NULL_VALUE;
    auto it = obj.find(key);
    return it == obj.end() ? NULL_VALUE : *it;
}

static std::string float_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    // Shortest text that reads back to the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ec == std::errc() ? end : buf);
    // to_chars writes 2.0 as "2", so ".0" is added to keep it distinct from an integer; "1.5" and
    // "1e+30" already show a point or an exponent and stay as they are.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string as_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::string:
            return v.get<std::string>();
        case Json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return float_text(v.get<double>());
        default:
            return v.dump();
    }
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::int64_t as_int(const Json& v, std::int64_t fallback) {
    switch (v.type()) {
        case Json::value_t::boolean:
            return v.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const std::uint64_t u = v.get<std::uint64_t>();
            // Values above 2^63 - 1 have no signed counterpart; casting them would give a negative
            // number.
            return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? static_cast<std::int64_t>(u)
                       : fallback;
        }
        case Json::value_t::number_float: {
            // Only values whose whole part fits: 2^63 itself does not, -2^63 does.
            const double d = std::trunc(v.get<double>());
            if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
                return fallback;
            return static_cast<std::int64_t>(d);
        }
        case Json::value_t::string: {
            std::string t = trim(v.get<std::string>());
            // from_chars reads a minus sign but refuses a plus, so "+12" becomes "12" first.
            if (!t.empty() && t[0] == '+') t.erase(0, 1);
            std::int64_t out = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
            // The end test refuses partly numeric text: "12abc" and "3.5" stop early and give the
            // fallback, as does a number too large for 64 bits.
            if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return fallback;
            return out;
        }
        default:
            return fallback;
    }
}

std::string to_lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string to_upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string first_text(const Json& obj, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        // Order of keys is priority, and an empty field does not end the search: with {"a": 0,
        // "b": "x"} and keys a, b the result is "x".
        const Json& v = field(obj, k);
        if (truthy(v)) return as_text(v);
    }
    return {};
}

}  // namespace json_fields
