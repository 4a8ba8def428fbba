/*
 * Finds the release in a version answer and brings it to one shape. normalise() tries the
 * candidates in a fixed order and hands the first usable one to describe(), or to
 * from_production(), which builds a narrower object. Both take the version through version_text(),
 * the same function that decides whether a candidate is usable, so a returned version is never
 * empty.
 */
#include "core/release_manifest.h"

#include "core/json_fields.h"

namespace release_manifest {

namespace {

std::string version_text(const Json& manifest) {
    return json_fields::trim(json_fields::as_text(json_fields::field(manifest, "version")));
}

// The release description built from a candidate object: version and download address as
// trimmed text, every other field as received.
Json describe(const Json& candidate) {
    Json out = candidate;
    out["version"] = version_text(candidate);
    out["download_url"] =
        json_fields::trim(json_fields::as_text(json_fields::field(candidate, "download_url")));
    return out;
}

Json from_production(const Json& production, const Json& enclosing) {
    // Only a missing key takes the default: a key present with null keeps its null, except
    // download_url, which is turned into text.
    auto value_or = [&](const char* key, Json fallback) {
        return production.contains(key) ? production.at(key) : fallback;
    };
    Json out = Json::object();
    out["version"] = version_text(production);
    out["download_url"] = json_fields::trim(json_fields::as_text(value_or("download_url", "")));
    out["changelog"] = value_or("changelog", "");
    out["mandatory"] = value_or("mandatory", false);
    out["released_at"] = value_or("released_at", "");
    out["channel"] = json_fields::field(enclosing, "channel");
    return out;
}

}  // namespace

std::optional<Json> normalise(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    // A version made of blanks trims to nothing and disqualifies the candidate, so the search
    // moves on.
    auto usable = [](const Json& obj) { return obj.is_object() && !version_text(obj).empty(); };
    if (usable(answer)) return describe(answer);
    for (const char* key : {"data", "release"}) {
        const Json& inner = json_fields::field(answer, key);
        if (usable(inner)) return describe(inner);
    }
    const Json& production = json_fields::field(answer, "production");
    if (usable(production)) return from_production(production, answer);
    return std::nullopt;
}

}  // namespace release_manifest
