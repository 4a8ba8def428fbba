#pragma once
// JSON from outside the program (service answers, files on disk, the share) read with limits:
// the text's size, the nesting depth and the length of each text value are checked while
// parsing, so a hostile or broken document is refused before anything deep or huge is built.
// Copying, comparing and writing a JSON value recurse once per level; the depth limit keeps
// every later use of an accepted value shallow.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bounded_json {

using Json = nlohmann::ordered_json;

// Far above any record of ours (the deepest, the animation file, has 11 levels).
inline constexpr std::size_t MAX_DEPTH = 32;
// Each text value and each object key.
inline constexpr std::size_t MAX_TEXT_BYTES = 64 * 1024;

struct Limits {
    std::size_t max_bytes;
    std::size_t max_depth = MAX_DEPTH;
    std::size_t max_text_bytes = MAX_TEXT_BYTES;
};

// Per kind of document. Each is far above what the service or the program really produces.
inline constexpr Limits DISTRIBUTOR_LIST{1024 * 1024};
inline constexpr Limits CLIENT_CONFIG{1024 * 1024};
inline constexpr Limits MESSAGES{512 * 1024};
inline constexpr Limits TICKET_ANSWER{256 * 1024};
inline constexpr Limits SMALL_ANSWER{64 * 1024};  // answers that are not read ("/device")
inline constexpr Limits VERSION_MANIFEST{256 * 1024};
// The configuration files hold what a client configuration answer brought, written with two
// spaces of indentation per level: with kMaxDepth levels that is at most ~33 times the answer.
// Their texts are those of the answers, and the SMTP password in its protected (longer) form.
inline constexpr Limits CONFIG_FILE{64 * 1024 * 1024, MAX_DEPTH, 4 * MAX_TEXT_BYTES};
inline constexpr Limits LEGACY_CONFIG{1024 * 1024};
inline constexpr Limits PENDING_BOOTSTRAP{64 * 1024};  // the installer writes a few fields
inline constexpr Limits ANIMATION{1024 * 1024};

enum class Failure { None, TooLarge, TooDeep, TextTooLong, Invalid, Unreadable };

struct Result {
    Json value;  // discarded unless ok()
    Failure failure = Failure::None;
    bool ok() const { return failure == Failure::None; }
};

// Parses `text` (a leading UTF-8 byte-order mark is skipped).
Result parse(std::string_view text, const Limits& limits);
// Reads a file of at most `limits.max_bytes` bytes, then parses it. Never throws.
Result parse_file(const std::filesystem::path& path, const Limits& limits);
// A short reason for logs ("trop imbriquée", ...).
std::string describe(Failure failure);

// The whole content of a file, or nullopt when it cannot be read or is larger than `max_bytes`
// (set *too_large then). Reads at most max_bytes + 1 bytes, whatever the file's size.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                     bool* too_large = nullptr);

}  // namespace bounded_json
