/*
 * Turns INI text into a Document of named sections plus a defaults section. The file path goes
 * from bytes through a UTF-8 check, with conversion from Windows-1252 where the caller's encoding
 * permits it, to a single pass over the lines, and stops at the first stage that fails. Keys are
 * folded to lower case both when stored and when looked up, so the two sides must keep using the
 * same folding. Section names are compared exactly as written.
 */
#include "core/ini_reader.h"

#include <unordered_set>

#include <QString>

#include "core/bounded_json.h"

namespace ini {

namespace {

// A fixed ASCII set keeps parsing independent of the C locale, and bytes above 0x7F, which are
// negative where char is signed, simply fail to match.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string rstrip(std::string s) {
    while (!s.empty() && is_space(s.back())) s.pop_back();
    return s;
}

// Splits at "\r\n", "\n" or "\r", as text-mode reading does.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Skipping the '\n' of a "\r\n" pair keeps it one line break; otherwise each such ending
        // would add an empty line and shift the reported line numbers.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text that ends in a line break gets no extra empty line: "a\n" gives one line, while
    // "a\n\nb" gives three.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string quoted_line(std::string_view line) {
    constexpr std::size_t MAX_SHOWN = 120;
    std::string s(line.substr(0, MAX_SHOWN));
    if (line.size() > MAX_SHOWN) s += "...";
    return "'" + s + "'";
}

// Values are collected as lists of lines and joined at the end.
struct RawSection {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> items;
    std::unordered_set<std::string> keys;  // duplicate checks in constant time
};

// Malformed lines quoted in the error text; the others are only counted.
constexpr int MAX_QUOTED_ERRORS = 10;

// Line-by-line state machine for one text: nothing resets its state, so each parse needs a new
// instance, and `document` is meant to follow a `run` that returned true. The state is the current
// section, the option still open for continuation lines, and the indentation of the last line that
// was not a continuation.
class Parser {
  public:
    bool run(std::string_view text, std::string& error) {
        const auto lines = split_lines(skip_bom(text));
        // Two kinds of error: a repeated section or option, or content before the first header,
        // ends the run at once, while lines without a usable key are gathered and fail it only
        // after the last line. An immediate error therefore hides those gathered before it.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!line(lines[i], i + 1, error)) return false;
        }
        if (!pending_error_.empty()) {
            error = "Source contains parsing errors:" + pending_error_;
            // The count is the total, not the remainder: with 12 bad lines, ten are quoted and the
            // last line reads "... (12 lines)".
            if (bad_lines_ > MAX_QUOTED_ERRORS)
                error += "\n\t... (" + std::to_string(bad_lines_) + " lines)";
            return false;
        }
        return true;
    }

    Document document() const {
        Document doc;
        doc.defaults_mut() = join(defaults_);
        for (const auto& s : sections_) doc.sections_mut().push_back(join(s));
        return doc;
    }

  private:
    // Joins the lines of each value with '\n' and trims only the end. Blank lines that merely
    // separate an option from the next one vanish here, while inner ones stay: "1", "", "2", ""
    // becomes "1\n\n2". A value that starts on the line after its key keeps its leading '\n'.
    static Section join(const RawSection& raw) {
        Section out{raw.name, {}};
        for (const auto& [key, parts] : raw.items) {
            std::string value;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i) value += '\n';
                value += parts[i];
            }
            out.items.emplace_back(key, rstrip(std::move(value)));
        }
        return out;
    }

    // Looked up from an index each time because `sections_` may reallocate when a section is
    // added, which would leave a stored pointer dangling. Null until the first header.
    RawSection* current() {
        if (cur_ == NO_INDEX) return nullptr;
        return cur_ == DEFAULTS ? &defaults_ : &sections_[static_cast<std::size_t>(cur_)];
    }

    bool line(std::string_view raw, std::size_t lineno, std::string& error) {
        const std::string_view value = strip(raw);
        // Comments are recognised only at the start of a line, so "a = 1 ; x" stores "1 ; x".
        const bool comment = !value.empty() && (value.front() == '#' || value.front() == ';');
        if (value.empty() || comment) {
            // A blank line inside a value stays part of it; a comment line is dropped.
            if (!comment && current() && has_opt_) current()->items[opt_].second.emplace_back();
            return true;
        }
        std::size_t indent = 0;
        while (indent < raw.size() && is_space(raw[indent])) ++indent;
        // Tested before headers and options, so a deeper-indented "[b]" or "x = 1" under an open
        // option is text of its value. The comparison is with the option's own indentation: after
        // "  x = 1", a line "  y = 2" starts a new option, and "    y = 2" continues x.
        if (current() && has_opt_ && indent > indent_level_) {
            current()->items[opt_].second.emplace_back(value);
            return true;
        }
        indent_level_ = indent;
        if (value.front() == '[') {
            // The last ']' closes the name and whatever follows it is ignored: "[a] note" names
            // section "a". "[]" and a line without ']' are not headers and go on to be read as
            // options.
            const auto close = value.rfind(']');
            if (close != std::string_view::npos && close > 1) {
                return header(std::string(value.substr(1, close - 1)), lineno, error);
            }
        }
        if (!current()) {
            error = "File contains no section headers. line " + std::to_string(lineno) + ": " +
                    quoted_line(raw);
            return false;
        }
        return option(value, lineno, raw, error);
    }

    bool header(std::string name, std::size_t lineno, std::string& error) {
        // Closes the open option, so an indented line right after a header starts an option
        // instead of extending a value of the previous section.
        has_opt_ = false;
        const bool is_default = name == DEFAULT_SECTION;
        // The default section needs its own flag because its entry exists from the start and its
        // name never enters `section_names_`.
        if ((is_default && seen_default_) || (!is_default && section_names_.count(name))) {
            error = "Section '" + name + "' already exists (line " + std::to_string(lineno) + ")";
            return false;
        }
        if (is_default) {
            seen_default_ = true;
            cur_ = DEFAULTS;
        } else {
            section_names_.insert(name);
            sections_.push_back(RawSection{std::move(name), {}, {}});
            cur_ = static_cast<long>(sections_.size()) - 1;
        }
        return true;
    }

    bool option(std::string_view value, std::size_t lineno, std::string_view raw,
                std::string& error) {
        // The first of either delimiter splits the line, so "url: a=b" gives key "url" and value
        // "a=b". A line with no delimiter, or with nothing before it, ends up with an empty key.
        const auto delim = value.find_first_of("=:");
        const std::string key = delim == std::string_view::npos
                                    ? std::string()
                                    : key_lower(strip(value.substr(0, delim)));
        if (key.empty()) {
            // Reported at the end, like every malformed line of the file.
            if (++bad_lines_ <= MAX_QUOTED_ERRORS)
                pending_error_ += "\n\t[line " + std::to_string(lineno) + "]: " + quoted_line(raw);
            // With no option open, indented lines below a malformed one are judged on their own
            // and not appended to the option before it.
            has_opt_ = false;
            return true;
        }
        RawSection* sec = current();
        // The key is already folded, so "Name" and "name" in one section count as duplicates. The
        // same key may appear in different sections, including the defaults.
        if (!sec->keys.insert(key).second) {
            error = "Option '" + key + "' in section '" + sec->name + "' already exists (line " +
                    std::to_string(lineno) + ")";
            return false;
        }
        sec->items.push_back({key, {std::string(strip(value.substr(delim + 1)))}});
        opt_ = sec->items.size() - 1;
        has_opt_ = true;
        return true;
    }

    // Both markers are negative so that they cannot collide with an index into `sections_`.
    static constexpr long NO_INDEX = -1;
    static constexpr long DEFAULTS = -2;
    RawSection defaults_{DEFAULT_SECTION, {}, {}};
    std::vector<RawSection> sections_;
    std::unordered_set<std::string> section_names_;
    int bad_lines_ = 0;
    bool seen_default_ = false;
    long cur_ = NO_INDEX;
    std::size_t opt_ = 0;
    bool has_opt_ = false;
    std::size_t indent_level_ = 0;
    std::string pending_error_;
};

// Encodes one code point in one to four bytes, the lead byte taking the high bits and each
// following byte six more: 0x20AC becomes E2 82 AC. The value is not checked, so callers must pass
// a valid code point.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    // Limits for the second byte, narrowed for some lead bytes: after E0 and F0 they exclude
    // overlong forms, after F4 anything above U+10FFFF. Lead bytes C0 and C1 could only start
    // overlong forms and are refused outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this check must precede the reads of
    // the following bytes.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    }
    return len;
}

}  // namespace

std::optional<std::string> Section::own(std::string_view key) const {
    // The stored names are already folded and stripped, so the requested key gets the same
    // treatment before the scan.
    const std::string k = key_lower(strip(key));
    for (const auto& [name, value] : items) {
        if (name == k) return value;
    }
    return std::nullopt;
}

const Section* Document::find_section(std::string_view name) const {
    for (const auto& s : sections_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// A named section falls back to the defaults for a key it lacks, but an unknown section gives
// nothing, even when the defaults hold the key. An empty value in the section still counts as
// found.
std::optional<std::string> Document::get(std::string_view section, std::string_view key) const {
    if (section != DEFAULT_SECTION) {
        const Section* s = find_section(section);
        if (!s) return std::nullopt;
        if (auto v = s->own(key)) return v;
    }
    return defaults_.own(key);
}

ParseResult parse(std::string_view text) {
    ParseResult result;
    Parser parser;
    result.ok = parser.run(text, result.error);
    // The document is filled only on success; after a failure `error` tells why and no partial
    // content is handed out.
    if (result.ok) result.doc = parser.document();
    return result;
}

std::optional<std::string> read_bytes(const std::filesystem::path& path, std::size_t max_bytes,
                                      bool* too_large) {
    return bounded_json::read_file(path, max_bytes, too_large);
}

FileResult read_file(const std::filesystem::path& path, Encoding encoding) {
    FileResult result;
    std::error_code ec;
    // The error_code overload does not throw; if the path cannot be examined the test is false and
    // the read below reports the failure.
    if (std::filesystem::is_directory(path, ec)) {
        result.error = "Is a directory: " + path.string();
        return result;
    }
    bool too_large = false;
    auto bytes = read_bytes(path, MAX_FILE_BYTES, &too_large);
    if (!bytes) {
        result.status = too_large ? ReadStatus::TooLarge : ReadStatus::CannotOpen;
        result.error = (too_large ? "File too large: " : "Cannot open ") + path.string();
        return result;
    }
    std::string text = std::move(*bytes);
    // Valid UTF-8 is taken as such whatever `encoding` says; the conversion is only a fallback for
    // bytes that cannot be UTF-8.
    if (!is_valid_utf8(text)) {
        if (encoding == Encoding::Utf8) {
            result.status = ReadStatus::NotUtf8;
            result.error = "Not valid UTF-8 text: " + path.string();
            return result;
        }
        text = windows1252_to_utf8(text);
    }
    ParseResult parsed = parse(text);
    if (!parsed.ok) {
        result.status = ReadStatus::SyntaxError;
        result.error = std::move(parsed.error);
        return result;
    }
    result.status = ReadStatus::Ok;
    result.doc = std::move(parsed.doc);
    return result;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (!len) return false;
        i += len;
    }
    return true;
}

std::string windows1252_to_utf8(std::string_view bytes) {
    // 0x80..0x9F differ from Latin-1; the rest of the upper half is Latin-1.
    static constexpr char16_t HIGH_HALF[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // The unsigned loop variable matters: with a signed char, bytes from 0x80 up would be negative
    // and miss the range test. Each byte yields one code point, so the conversion cannot fail:
    // 0x80 becomes U+20AC through the table, 0xE9 becomes U+00E9 directly.
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c < 0xA0) {
            append_utf8(out, HIGH_HALF[c - 0x80]);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

std::string utf8_replace_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            append_utf8(out, 0xFFFD);
            // Advancing a single byte lets decoding resume at the next valid character: E2 82 41
            // gives two replacement characters and then "A".
            ++i;
        }
    }
    return out;
}

std::string_view skip_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// Pure ASCII keys take a short path without a QString. Others need Unicode case rules, which can
// change the byte length, so the result is built anew and not in place.
std::string key_lower(std::string_view key) {
    bool ascii = true;
    for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(key);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    const auto q = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    return q.toLower().toStdString();
}

}  // namespace ini
