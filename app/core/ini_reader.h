#pragma once
// The INI dialect shared by the legacy client file and the site's server-share file:
//   [Section] headers (names keep their letter case), "key = value" or "key: value",
//   keys trimmed and compared without regard to letter case, values trimmed, whole-line
//   comments starting with "#" or ";" (no inline comments), an indented line continues the
//   previous value, keys of "DEFAULT" are inherited by every section.
//   A key before the first header, a line without delimiter, an empty key, or a section or key
//   given twice in the same scope is a syntax error.
// A UTF-8 byte-order mark at the start of the text is skipped.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ini {

inline constexpr const char* DEFAULT_SECTION = "DEFAULT";

struct Section {
    std::string name;
    // Keys lower-cased, in file order; multi-line values joined with "\n".
    std::vector<std::pair<std::string, std::string>> items;

    // Own value of a key (case-insensitive), without inheritance.
    std::optional<std::string> own(std::string_view key) const;
};

class Document {
  public:
    // Keys of "DEFAULT", in file order.
    const Section& defaults() const { return defaults_; }
    // Named sections other than "DEFAULT", in file order.
    const std::vector<Section>& sections() const { return sections_; }
    // Section by exact name; nullptr when absent ("DEFAULT" is never returned here).
    const Section* find_section(std::string_view name) const;
    bool has_section(std::string_view name) const { return find_section(name) != nullptr; }
    // Value of a key in a section, falling back to "DEFAULT"; nullopt when neither has it or
    // the section does not exist (the section "DEFAULT" may be named to read the defaults).
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    Section& defaults_mut() { return defaults_; }
    std::vector<Section>& sections_mut() { return sections_; }

  private:
    Section defaults_{DEFAULT_SECTION, {}};
    std::vector<Section> sections_;
};

struct ParseResult {
    bool ok = false;
    Document doc;
    std::string error;  // the reason of a syntax error, with its line number
};

// Parses UTF-8 text (a leading byte-order mark is skipped).
ParseResult parse(std::string_view text);

enum class Encoding {
    Utf8,              // text that is not valid UTF-8 is refused
    Utf8OrWindows1252  // text that is not valid UTF-8 is decoded as Windows-1252 (ANSI)
};

enum class ReadStatus { Ok, CannotOpen, NotUtf8, SyntaxError };

struct FileResult {
    ReadStatus status = ReadStatus::CannotOpen;
    Document doc;
    std::string error;
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads and parses a file. The file is read whole; nothing is kept open.
FileResult read_file(const std::filesystem::path& path, Encoding encoding = Encoding::Utf8);

// Raw bytes of a file; nullopt when it cannot be opened or read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
bool is_valid_utf8(std::string_view bytes);
// Windows-1252 bytes to UTF-8 (the five unassigned bytes map to the C1 controls).
std::string windows1252_to_utf8(std::string_view bytes);
// UTF-8 with each invalid byte replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);
// Drops a leading UTF-8 byte-order mark.
std::string_view skip_bom(std::string_view text);
// Key comparison form: Unicode lower case.
std::string key_lower(std::string_view key);

}  // namespace ini
