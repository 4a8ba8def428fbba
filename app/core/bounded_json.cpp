/*
 * Reads a file in chunks up to a byte limit and parses JSON text while a callback enforces the
 * depth and text limits. parse_file() passes what read_file() returns to parse(), and both parsers
 * answer with a Result whose value is discarded on failure, so callers test ok() before using it.
 */
#include "core/bounded_json.h"

#include <fstream>

namespace bounded_json {

namespace {

std::string_view skip_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

}  // namespace

Result parse(std::string_view text, const Limits& limits) {
    Result result;
    // A byte-order mark counts towards max_bytes, because the size is checked before the mark is
    // skipped.
    if (text.size() > limits.max_bytes) {
        result.failure = Failure::TooLarge;
        result.value = Json(Json::value_t::discarded);
        return result;
    }
    text = skip_bom(text);
    Failure failure = Failure::None;
    // Once a limit is hit nothing more is kept: the parser reads on (iteratively, bounded by the
    // size check) but builds no value.
    auto guard = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (failure != Failure::None) return false;
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // The outermost container comes with depth 0, so a max_depth of 32 accepts 32 nested
        // levels and refuses the 33rd.
        if (opens && static_cast<std::size_t>(depth) >= limits.max_depth) {
            failure = Failure::TooDeep;
            return false;
        }
        if ((event == Json::parse_event_t::value || event == Json::parse_event_t::key) &&
            parsed.is_string() &&
            parsed.get_ref<const std::string&>().size() > limits.max_text_bytes) {
            failure = Failure::TextTooLong;
            return false;
        }
        return true;
    };
    Json parsed;
    try {
        // The last argument turns parse exceptions off: a syntax error gives a discarded value
        // instead of a throw.
        parsed = Json::parse(text.begin(), text.end(), guard, false);
    } catch (...) {  // allocation failure
        parsed = Json(Json::value_t::discarded);
    }
    // A stop at a limit can leave a discarded value too, so the reason set by the guard is kept
    // and only the rest becomes Invalid.
    if (failure == Failure::None && parsed.is_discarded()) failure = Failure::Invalid;
    result.failure = failure;
    result.value = failure == Failure::None ? std::move(parsed) : Json(Json::value_t::discarded);
    return result;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                     bool* too_large) {
    if (too_large) *too_large = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content;
    constexpr std::size_t CHUNK_BYTES = 64 * 1024;
    char buffer[CHUNK_BYTES];
    while (in) {
        in.read(buffer, static_cast<std::streamsize>(CHUNK_BYTES));
        // The last read usually comes up short and sets the fail bit, yet gcount() still tells how
        // many bytes arrived; they are appended before the loop ends.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (content.size() + got > max_bytes) {
            if (too_large) *too_large = true;
            return std::nullopt;
        }
        content.append(buffer, got);
    }
    if (in.bad()) return std::nullopt;
    return content;
}

Result parse_file(const std::filesystem::path& path, const Limits& limits) {
    bool too_large = false;
    std::optional<std::string> text;
    try {
        text = read_file(path, limits.max_bytes, &too_large);
    } catch (...) {  // allocation failure
    }
    // An allocation failure while reading also lands here and is reported as Unreadable.
    if (!text) {
        Result result;
        result.failure = too_large ? Failure::TooLarge : Failure::Unreadable;
        result.value = Json(Json::value_t::discarded);
        return result;
    }
    return parse(*text, limits);
}

std::string describe(Failure failure) {
    switch (failure) {
        case Failure::None:
            return "lisible";
        case Failure::TooLarge:
            return "trop volumineuse";
        case Failure::TooDeep:
            return "trop imbriquée";
        case Failure::TextTooLong:
            return "texte trop long";
        case Failure::Invalid:
            return "JSON invalide";
        case Failure::Unreadable:
            return "illisible";
    }
    return "illisible";
}

}  // namespace bounded_json
