#pragma once
// The value rules that records from the service are read with: what counts as empty, and
// lenient conversions, so every module reads a field the same way.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace json_fields {

using Json = nlohmann::ordered_json;

// False for null, false, 0, 0.0, "", [] and {}; true otherwise.
bool truthy(const Json& v);
// "Non-empty": neither absent, null, false, 0 nor empty text (same rule as truthy).
inline bool non_empty(const Json& v) {
    return truthy(v);
}
// The field of an object, or null when the object is not one or lacks the field.
const Json& field(const Json& obj, const std::string& key);
// Text form: a string as is, null as "", integers in decimal, floats in their shortest exact
// form with a decimal point ("2.0", "1.5"), booleans as "True"/"False", containers as
// compact JSON.
std::string as_text(const Json& v);
// Whole number: integers as is, floats truncated, booleans 0/1, text parsed after trimming
// (an optional sign and digits only); anything else (numbers out of range too) gives `fallback`.
std::int64_t as_int(const Json& v, std::int64_t fallback = 0);
// ASCII whitespace (space, tab, line breaks, vertical tab, form feed) trimmed on both ends.
std::string trim(const std::string& s);
std::string to_lower(std::string s);
std::string to_upper(std::string s);
// First non-empty of the given fields, as text ("" when none).
std::string first_text(const Json& obj, std::initializer_list<const char*> keys);

}  // namespace json_fields
