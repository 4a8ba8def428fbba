/*
 * Decodes the bytes of a configuration file to UTF-8 and looks for a client code in it, in two
 * independent ways. from_keys works on a parsed ini::Document and judges keys by their normalised
 * form, while from_text scans raw text and so needs no valid INI syntax. Both return the first
 * acceptable code, or nullopt when there is none.
 */
#include "core/legacy_client_code.h"

#include <QString>

#include "core/json_fields.h"

namespace legacy_client_code {

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

std::string decode_utf16(const std::string& bytes, bool little_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Starts at 2 to step over the byte-order mark, which decode_text has checked. An odd last
    // byte has no partner and is dropped. In little-endian order the bytes 41 00 give the unit
    // 0x0041.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
        units.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Case-insensitive (ASCII) match of `word` at `pos`; the position after it, or npos.
std::size_t word_at(std::string_view text, std::size_t pos, std::string_view word) {
    // `pos` must not exceed the text size, or the unsigned subtraction wraps and the loop reads
    // out of bounds. `word` must be lower case, since folding is applied to the text alone.
    if (text.size() - pos < word.size()) return std::string_view::npos;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[pos + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return std::string_view::npos;
    }
    return pos + word.size();
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    return pos;
}

// The code of a match starting at `pos`, if one starts there.
std::optional<std::string> match_at(std::string_view text, std::size_t pos) {
    static constexpr std::string_view PAIRS[][2] = {
        {"client", "code"}, {"code", "client"}, {"numero", "client"}};
    // A pair that fails at one step gives way to the next. For "Client Code = AB12" at 0, "client"
    // ends at 6, "code" at 11, "=" is at 12, and the run from 14 to 18 gives "AB12".
    for (const auto& pair : PAIRS) {
        std::size_t p = word_at(text, pos, pair[0]);
        if (p == std::string_view::npos) continue;
        p = word_at(text, skip_blanks(text, p), pair[1]);
        if (p == std::string_view::npos) continue;
        p = skip_blanks(text, p);
        if (p >= text.size() || (text[p] != '=' && text[p] != ':')) continue;
        p = skip_blanks(text, p + 1);
        std::size_t end = p;
        while (end < text.size() && is_alnum(text[end])) ++end;
        // An empty run is no match, so a label with nothing usable after its delimiter does not
        // hide a later one.
        if (end > p) return std::string(text.substr(p, end - p));
    }
    return std::nullopt;
}

}  // namespace

const std::set<std::string>& client_key_normals() {
    static const std::set<std::string> KEYS = {"code",         "client",       "noclient",
                                               "numclient",    "clientcode",   "codeclient",
                                               "clientnumber", "numeroclient", "codeclientwin"};
    return KEYS;
}

std::string key_normal(std::string_view key) {
    const std::string lower = ini::key_lower(key);
    std::string out;
    // Bytes of accented letters are dropped, not replaced by a base letter: "Numéro client"
    // becomes "numroclient".
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

std::string decode_text(const std::string& bytes) {
    // The UTF-16 marks are tested first because FF and FE cannot occur in valid UTF-8; the file
    // would otherwise be decoded as Windows-1252.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        return decode_utf16(bytes, true);
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        return decode_utf16(bytes, false);
    }
    const std::string_view text = ini::skip_bom(bytes);
    if (ini::is_valid_utf8(text)) return std::string(text);
    return ini::windows1252_to_utf8(text);
}

std::optional<std::string> from_keys(const ini::Document& doc) {
    std::vector<const ini::Section*> scopes{&doc.defaults()};
    for (const auto& s : doc.sections()) scopes.push_back(&s);
    for (const ini::Section* scope : scopes) {
        for (const auto& [key, value] : scope->items) {
            const std::string normal = key_normal(key);
            // The substring rule catches spellings the set lacks, such as "numroclient", while
            // "mail" keeps out keys like "emailclient". Of the keys in the set, "code" is the one
            // that needs it, as the others contain "client".
            const bool holds_code = client_key_normals().count(normal) > 0 ||
                                    (contains(normal, "client") && !contains(normal, "mail"));
            if (!holds_code) continue;
            const std::string v = json_fields::trim(value);
            // An empty value or one starting with "#" does not count as a code, and the search
            // goes on with the next key.
            if (!v.empty() && v.front() != '#') return v;
        }
    }
    return std::nullopt;
}

std::optional<std::string> from_text(std::string_view text) {
    // Leftmost match first, as a search would find it; no backtracking, so no recursion.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // A match may start inside a word: "myclient code=7" matches from its "c" and gives "7".
        if (auto code = match_at(text, pos)) return code;
    }
    return std::nullopt;
}

}  // namespace legacy_client_code
