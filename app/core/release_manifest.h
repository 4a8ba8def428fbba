#pragma once
// The release description in an answer of the version endpoint: the object itself, or its
// `data`, `release` or `production` object, whichever first has a non-empty `version`.
#include <optional>

#include <nlohmann/json.hpp>

namespace release_manifest {

using Json = nlohmann::ordered_json;

// `version` and `download_url` as trimmed text, other fields as received (exactly the listed
// fields plus the enclosing `channel` for a `production` object); nullopt when none fits.
std::optional<Json> normalise(const Json& answer);

}  // namespace release_manifest
